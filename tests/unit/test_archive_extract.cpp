// Extraction: the main program unpacked, entries written raw with their times, the
// progress calls, and the refusals that keep bad directories from writing anything.
#include <gtest/gtest.h>

#include <csignal>
#include <system_error>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "archive/sfx_archive.h"
#include "progress/progress_record.h"
#include "progress/progress_session.h"
#include "test_archive_support.h"

namespace {
using namespace archive_test;

constexpr int64_t kRecordedTime = 1322504364;  // 2011-11-28 18:19:24 UTC

// The file is declared before the archive: the archive borrows it and goes first.
struct Opened {
    ScratchFolder work;
    ScratchFolder out;
    CUFile file;
    CSfxArchive archive;
    ProgressRecorder window{true};       // a window that is up, recording the bar's calls
    ProgressSession progress{window};    // the run's bar, as extraction is given it
    SfxResult open_result = 1;
    explicit Opened(ArchiveImage& image, const Bytes& directory_override = {}) {
        const Bytes bytes = image.Finish(directory_override);
        WriteAll(work.Path() / "installer.exe", bytes);
        open_result = file.OpenRead(work.Wide("installer.exe").c_str())
                          ? archive.OpenArchiveTrusted(file, image.TrailerEnd()).code()
                          : file.GetError();
    }
};

// The main program is decoded a piece at a time: one piece, and more than two.
TEST(ArchiveExtract, MainProgramUnpackedForEachMethod) {
    const uint32_t sizes[] = {70000, kUnpackPieceSize * 2 + 5};
    for (uint32_t size : sizes) {
        for (PackerKind kind : {PackerKind::kZlib, PackerKind::kLzma}) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", method " << static_cast<int>(kind));
            const Bytes program = Pattern(size, size == 70000 ? 5 : 7);
            ArchiveImage image;
            image.AddMain("setup.pkg", program, kind);
            Opened o(image);
            ASSERT_EQ(o.open_result, 0u);
            ASSERT_EQ(o.archive.ExtractMainProgram(o.out.Wide("setup.ovr").c_str()), 0u);
            EXPECT_EQ(ReadAll(o.out.Path() / "setup.ovr"), program);
        }
    }
}

TEST(ArchiveExtract, MainProgramRefusalsCreateNoTarget) {
    struct Case {
        const char* name;
        uint32_t offset_delta;  // added to the real offset
        uint32_t size;          // 0: the real size
        bool spoil_magic;
        SfxResult expected;
    };
    const Case cases[] = {
        {"UnknownMagic", 0, 0, true, kErrFileInvalid},
        {"RegionPastEndOfFile", 0, 0x7FFFFFF0u, false, kErrFileInvalid},
        {"OffsetPlusSizeWraps", 0xFFFFFF00u, 0x200, false, kErrFileInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveImage image;
        Bytes record;
        const Bytes program = Text("the program");
        ASSERT_EQ(PackPackage(PackerKind::kZlib, program.data(), static_cast<uint32_t>(program.size()), record), 0u);
        if (c.spoil_magic) record[15] ^= 1;
        const size_t i = image.Add("setup.pkg", record);
        image.Directory().main_offset = image.Directory().files[i].offset + c.offset_delta;
        image.Directory().main_size = c.size ? c.size : image.Directory().files[i].size;
        Opened o(image);
        ASSERT_EQ(o.open_result, 0u);
        EXPECT_EQ(o.archive.ExtractMainProgram(o.out.Wide("setup.ovr").c_str()), c.expected);
        EXPECT_TRUE(o.out.Listing().empty());
    }
}

TEST(ArchiveExtract, MainProgramTargetThatCannotBeMade) {
    ArchiveImage image;
    image.AddMain("setup.pkg", Text("abc"));
    Opened o(image);
    ASSERT_EQ(o.open_result, 0u);
    EXPECT_EQ(o.archive.ExtractMainProgram(o.out.Wide("missing/setup.ovr").c_str()), kErrCannotMake);
}

TEST(ArchiveExtract, EntriesWrittenRawWithTimesAndProgress) {
    const Bytes a = Pattern(5000, 1), b = Text("[servers]\r\nmain=example\r\n"), c;
    ArchiveImage image;
    image.Add("a.pkg", a);
    image.Add("servers.ini", b, 1322504364u);
    image.Add("empty.bin", c, 7);
    Opened o(image);
    ASSERT_EQ(o.open_result, 0u);
    // An existing file of an entry's name is truncated and overwritten.
    WriteAll(o.out.Path() / "a.pkg", Pattern(9000, 2));
    ASSERT_EQ(o.archive.ExtractFiles(o.out.Wide().c_str(), &o.progress), 0u);

    const Times tb = TimesOf(o.out.Path() / "servers.ini");
    EXPECT_EQ(tb.access, kRecordedTime);
    EXPECT_EQ(tb.modification, kRecordedTime);
    EXPECT_EQ(TimesOf(o.out.Path() / "empty.bin").modification, 7);
    EXPECT_EQ(ReadAll(o.out.Path() / "a.pkg"), a);
    EXPECT_EQ(ReadAll(o.out.Path() / "servers.ini"), b);
    EXPECT_TRUE(ReadAll(o.out.Path() / "empty.bin").empty());
    EXPECT_EQ(o.out.Listing(), (std::vector<std::string>{"a.pkg", "empty.bin", "servers.ini"}));
    const ProgressRecord& p = o.window.record();
    EXPECT_EQ(p.set_total_calls, 1);
    EXPECT_EQ(p.total, static_cast<int32_t>(a.size() + b.size()));
    EXPECT_EQ(p.advances, (std::vector<int32_t>{static_cast<int32_t>(a.size()), static_cast<int32_t>(b.size()), 0}));
}

TEST(ArchiveExtract, EmptyDirectoryCreatesNothing) {
    ArchiveImage image;
    Opened o(image);
    ASSERT_EQ(o.open_result, 0u);
    EXPECT_EQ(o.archive.ExtractFiles(o.out.Wide().c_str(), &o.progress), 0u);
    EXPECT_TRUE(o.out.Listing().empty());
    EXPECT_EQ(o.window.record().set_total_calls, 1);
    EXPECT_EQ(o.window.record().total, 0);
}

TEST(ArchiveExtract, DuplicateNamesLaterWinsBothCount) {
    ArchiveImage image;
    image.Add("same.bin", Pattern(300, 1));
    image.Add("same.bin", Pattern(100, 2));
    Opened o(image);
    ASSERT_EQ(o.open_result, 0u);
    ASSERT_EQ(o.archive.ExtractFiles(o.out.Wide().c_str(), &o.progress), 0u);
    EXPECT_EQ(ReadAll(o.out.Path() / "same.bin"), Pattern(100, 2));
    EXPECT_EQ(o.window.record().total, 400);
}

TEST(ArchiveExtract, FolderPartsOfNames) {
    ArchiveImage image;
    image.Add("sub\\inner.bin", Text("inside"));
    image.Add("sub/other.bin", Text("other"));
    Opened o(image);
    ASSERT_EQ(o.open_result, 0u);
    std::filesystem::create_directory(o.out.Path() / "sub");
    ASSERT_EQ(o.archive.ExtractFiles(o.out.Wide().c_str(), &o.progress), 0u);
    EXPECT_EQ(ReadAll(o.out.Path() / "sub" / "inner.bin"), Text("inside"));
    EXPECT_EQ(ReadAll(o.out.Path() / "sub" / "other.bin"), Text("other"));
}

// The third of five entries names a folder that does not exist: the first two stay,
// the rest are not written, and the progress counts the first two only.
TEST(ArchiveExtract, ThirdOfFiveFailingStopsThere) {
    ArchiveImage image;
    const char* names[] = {"one", "two", "nofolder\\three", "four", "five"};
    for (int i = 0; i < 5; ++i) image.Add(names[i], Pattern(10 + i, i));
    Opened o(image);
    ASSERT_EQ(o.open_result, 0u);
    EXPECT_EQ(o.archive.ExtractFiles(o.out.Wide().c_str(), &o.progress), kErrFileNotFound);
    EXPECT_EQ(o.out.Listing(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(o.window.record().total, 10 + 11 + 12 + 13 + 14);
    EXPECT_EQ(o.window.record().advances, (std::vector<int32_t>{10, 11}));
}

// Names that would leave the working folder are refused before anything is written,
// and so are regions that run past the end of the file.
TEST(ArchiveExtract, UnsafeEntriesRefusedBeforeWriting) {
    struct Case {
        const char* name;
        std::string entry_name;
        uint32_t offset;  // 0: where the bytes really are
        uint32_t size;    // 0: their real size
        SfxResult expected;
    };
    const Case cases[] = {
        {"ParentFolder", "..\\escaped.bin", 0, 0, kErrInvalidName},
        {"ParentFolderSlash", "../escaped.bin", 0, 0, kErrInvalidName},
        {"ParentInside", "sub\\..\\..\\escaped.bin", 0, 0, kErrInvalidName},
        {"ParentWithBlank", ".. \\escaped.bin", 0, 0, kErrInvalidName},
        {"LeadingBackslash", "\\escaped.bin", 0, 0, kErrInvalidName},
        {"LeadingSlash", "/tmp/escaped.bin", 0, 0, kErrInvalidName},
        {"DriveRelative", "C:escaped.bin", 0, 0, kErrInvalidName},
        {"DriveAbsolute", "C:\\escaped.bin", 0, 0, kErrInvalidName},
        {"Stream", "a.bin:hidden", 0, 0, kErrInvalidName},
        {"Empty", "", 0, 0, kErrInvalidName},
        {"FolderOnly", "sub\\", 0, 0, kErrInvalidName},
        {"DeviceName", "NUL.txt", 0, 0, kErrInvalidName},
        {"DeviceFolder", "sub\\con\\a.bin", 0, 0, kErrInvalidName},
        {"PastEndOfFile", "past.bin", 0, 0x100000, kErrFileInvalid},
        {"OffsetPastEnd", "past.bin", 0x7FFFFFF0u, 1, kErrFileInvalid},
        {"OffsetPlusSizeWraps", "wrap.bin", 0xFFFFFFF0u, 0x20, kErrFileInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveImage image;
        const size_t i = image.Add(c.entry_name, Text("payload"));
        if (c.offset) image.Directory().files[i].offset = c.offset;
        if (c.size) image.Directory().files[i].size = c.size;
        Opened o(image);
        ASSERT_EQ(o.open_result, 0u);
        std::filesystem::create_directory(o.out.Path() / "sub");
        EXPECT_EQ(o.archive.ExtractFiles(o.out.Wide("sub").c_str(), &o.progress), c.expected);
        EXPECT_EQ(o.out.Listing(), std::vector<std::string>{"sub"});
        EXPECT_TRUE(std::filesystem::is_empty(o.out.Path() / "sub"));
    }
}

// Entries are copied a piece at a time: sizes on both sides of a piece boundary come
// out whole.
TEST(ArchiveExtract, SizesAroundThePieceBoundary) {
    const uint32_t sizes[] = {kExtractPieceSize - 1, kExtractPieceSize, kExtractPieceSize + 1,
                              kExtractPieceSize * 5 / 2 + 3};
    for (uint32_t size : sizes) {
        SCOPED_TRACE(size);
        const Bytes entry = Pattern(size, 3);
        ArchiveImage image;
        image.AddMain("setup.pkg", Text(std::string(size / 40 + 1, 'x') + "tail"), PackerKind::kLzma);
        image.Add("big.bin", entry);
        image.Add("after.bin", Text("after"));
        Opened o(image);
        ASSERT_EQ(o.open_result, 0u);
        ASSERT_EQ(o.archive.ExtractFiles(o.out.Wide().c_str(), &o.progress), 0u);
        EXPECT_EQ(ReadAll(o.out.Path() / "big.bin"), entry);
        EXPECT_EQ(ReadAll(o.out.Path() / "after.bin"), Text("after"));
        ASSERT_EQ(o.window.record().advances.size(), 3u) << "one advance per entry, the main program's too";
        EXPECT_EQ(o.window.record().advances[1], static_cast<int32_t>(size)) << "one advance per entry";
    }
}

// The archive's file ends inside an entry's second piece (it shrank after it was
// opened): the entry fails, its partly written file is deleted, the entries before
// it stay.
TEST(ArchiveExtract, SourceEndingInTheSecondPieceDeletesThePartialFile) {
    ArchiveImage image;
    image.Add("first.bin", Text("first"));
    const size_t i = image.Add("big.bin", Pattern(kExtractPieceSize * 3, 4));
    Opened o(image);
    ASSERT_EQ(o.open_result, 0u);
    const uint32_t cut = image.Directory().files[i].offset + kExtractPieceSize + kExtractPieceSize / 2;
    std::error_code ec;
    std::filesystem::resize_file(o.work.Path() / "installer.exe", cut, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(o.archive.ExtractFiles(o.out.Wide().c_str(), &o.progress), kErrFileInvalid);
    EXPECT_EQ(o.out.Listing(), std::vector<std::string>{"first.bin"});
}

// A record that does not unpack is reported as such even when its target cannot be
// made, and a stream that breaks after its first pieces leaves no target behind.
TEST(ArchiveExtract, MainProgramBrokenLateLeavesNoTarget) {
    for (PackerKind kind : {PackerKind::kZlib, PackerKind::kLzma}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const Bytes program = Pattern(kUnpackPieceSize * 3, 9);
        Bytes record;
        ASSERT_EQ(PackPackage(kind, program.data(), static_cast<uint32_t>(program.size()), record), 0u);
        record[record.size() - 100] ^= 0x55;  // damage near the end: the first pieces decode
        record[record.size() - 3000] ^= 0x55;
        ArchiveImage image;
        const size_t i = image.Add("setup.pkg", record);
        image.Directory().main_offset = image.Directory().files[i].offset;
        image.Directory().main_size = image.Directory().files[i].size;
        Opened o(image);
        ASSERT_EQ(o.open_result, 0u);
        EXPECT_EQ(o.archive.ExtractMainProgram(o.out.Wide("setup.ovr").c_str()), kErrFileInvalid);
        EXPECT_TRUE(o.out.Listing().empty());
        EXPECT_EQ(o.archive.ExtractMainProgram(o.out.Wide("missing/setup.ovr").c_str()), kErrFileInvalid);
    }
}

#if !defined(_WIN32)
// Writes fail once a file would pass a size limit (the signal that would end the
// process is ignored meanwhile); restored on every path.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

// The disk refuses the second piece: the partly written entry or program is deleted
// and the error of the write is returned (the program's as 82).
TEST(ArchiveExtract, WriteFailingInTheSecondPieceDeletesThePartialFile) {
    ArchiveImage image;
    image.Add("small.bin", Text("small"));
    image.AddMain("setup.pkg", Pattern(kUnpackPieceSize * 2, 5), PackerKind::kZlib);  // also the second entry
    Opened o(image);
    ASSERT_EQ(o.open_result, 0u);
    SfxResult files = kOk, program = kOk;
    {
        const FileSizeLimit limit(kExtractPieceSize + kExtractPieceSize / 4);
        files = o.archive.ExtractFiles(o.out.Wide().c_str(), &o.progress).code();
        program = o.archive.ExtractMainProgram(o.out.Wide("setup.ovr").c_str()).code();
    }
    EXPECT_NE(files, kOk);
    EXPECT_NE(files, kErrFileInvalid) << "the output's error, not the archive's";
    EXPECT_EQ(program, kErrCannotMake);
    EXPECT_EQ(o.out.Listing(), std::vector<std::string>{"small.bin"});
}
#endif

TEST(ArchiveEntryName, SafeNames) {
    const struct {
        const wchar_t* name;
        bool safe;
    } cases[] = {
        {L"setup.pkg", true},      {L"sub\\a.txt", true}, {L"sub/a.txt", true},   {L"a..b", true},
        {L"..a", true},            {L"..", false},        {L"...", false},        {L"a\\..", false},
        {L"a/../b", false},        {L"\\\\server\\x", false}, {L"D:", false},   {L"x:y", false},
        {L"", false},              {L"a\\", false},       {L"a\\\\b", false},
        // Parts Windows trims: trailing dots and blanks ("." itself among them).
        {L"a.", false},            {L"setup.ovr.", false}, {L"velmo.setup ", false}, {L".\\a", false},
        {L"sub.\\a", false},       {L"sub \\a", false},   {L"a. .", false},
        // Names Windows takes for devices, in any folder part, with any extension or case,
        // and with the blanks it trims before the extension.
        {L"CON", false},           {L"prn", false},       {L"Aux.txt", false},    {L"nul.tar.gz", false},
        {L"COM1", false},          {L"com9.log", false},  {L"LPT1", false},       {L"lpt9", false},
        {L"COM0", false},          {L"lpt0.txt", false},  {L"con .txt", false},   {L"sub\\NUL", false},
        {L"prn\\a.txt", false},    {L"sub/com3/x", false}, {L"COM\u00B9", false},   {L"conin$", false},
        // Names that only begin or end like a device are ordinary files.
        {L"LPT10", true},          {L"COM", true},        {L"console", true},     {L"nullable.txt", true},
        {L"xcon", true},           {L"a.con", true},      {L"com1x.txt", true},   {L"aux_data.bin", true},
        {L"sub\\prn1", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSafeEntryName(c.name), c.safe) << "row " << (&c - cases);
}
}  // namespace
