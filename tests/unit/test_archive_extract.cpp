// Extraction: the main program unpacked, entries written raw with their times, the
// progress calls, and the refusals that keep bad directories from writing anything.
#include <gtest/gtest.h>

#include "archive/sfx_archive.h"
#include "progress/progress.h"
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
    SfxResult open_result = 1;
    explicit Opened(ArchiveImage& image, const Bytes& directory_override = {}) {
        const Bytes bytes = image.Finish(directory_override);
        WriteAll(work.Path() / "installer.exe", bytes);
        open_result = file.OpenRead(work.Wide("installer.exe").c_str())
                          ? archive.OpenArchiveTrusted(file, image.TrailerEnd())
                          : file.GetError();
    }
};

void ResetProgress() {
#if !defined(_WIN32)
    ResetProgressRecord(true);
#endif
}

TEST(ArchiveExtract, MainProgramUnpackedForEachMethod) {
    for (PackerKind kind : {kPackerZlib, kPackerLzma}) {
        SCOPED_TRACE(kind);
        const Bytes program = Pattern(70000, 5);
        ArchiveImage image;
        image.AddMain("setup.pkg", program, kind);
        Opened o(image);
        ASSERT_EQ(o.open_result, 0u);
        ASSERT_EQ(o.archive.ExtractMainProgram(o.out.Wide("setup.ovr").c_str()), 0u);
        EXPECT_EQ(ReadAll(o.out.Path() / "setup.ovr"), program);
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
        ASSERT_EQ(PackPackage(kPackerZlib, program.data(), static_cast<uint32_t>(program.size()), record), 0u);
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
    ResetProgress();
    ASSERT_EQ(o.archive.ExtractFiles(o.out.Wide().c_str()), 0u);

    const Times tb = TimesOf(o.out.Path() / "servers.ini");
    EXPECT_EQ(tb.access, kRecordedTime);
    EXPECT_EQ(tb.modification, kRecordedTime);
    EXPECT_EQ(TimesOf(o.out.Path() / "empty.bin").modification, 7);
    EXPECT_EQ(ReadAll(o.out.Path() / "a.pkg"), a);
    EXPECT_EQ(ReadAll(o.out.Path() / "servers.ini"), b);
    EXPECT_TRUE(ReadAll(o.out.Path() / "empty.bin").empty());
    EXPECT_EQ(o.out.Listing(), (std::vector<std::string>{"a.pkg", "empty.bin", "servers.ini"}));
#if !defined(_WIN32)
    const ProgressRecord& p = GetProgressRecord();
    EXPECT_EQ(p.set_total_calls, 1);
    EXPECT_EQ(p.total, static_cast<int32_t>(a.size() + b.size()));
    EXPECT_EQ(p.advances, (std::vector<int32_t>{static_cast<int32_t>(a.size()), static_cast<int32_t>(b.size()), 0}));
#endif
}

TEST(ArchiveExtract, EmptyDirectoryCreatesNothing) {
    ArchiveImage image;
    Opened o(image);
    ASSERT_EQ(o.open_result, 0u);
    ResetProgress();
    EXPECT_EQ(o.archive.ExtractFiles(o.out.Wide().c_str()), 0u);
    EXPECT_TRUE(o.out.Listing().empty());
#if !defined(_WIN32)
    EXPECT_EQ(GetProgressRecord().set_total_calls, 1);
    EXPECT_EQ(GetProgressRecord().total, 0);
#endif
}

TEST(ArchiveExtract, DuplicateNamesLaterWinsBothCount) {
    ArchiveImage image;
    image.Add("same.bin", Pattern(300, 1));
    image.Add("same.bin", Pattern(100, 2));
    Opened o(image);
    ASSERT_EQ(o.open_result, 0u);
    ResetProgress();
    ASSERT_EQ(o.archive.ExtractFiles(o.out.Wide().c_str()), 0u);
    EXPECT_EQ(ReadAll(o.out.Path() / "same.bin"), Pattern(100, 2));
#if !defined(_WIN32)
    EXPECT_EQ(GetProgressRecord().total, 400);
#endif
}

TEST(ArchiveExtract, FolderPartsOfNames) {
    ArchiveImage image;
    image.Add("sub\\inner.bin", Text("inside"));
    image.Add("sub/other.bin", Text("other"));
    Opened o(image);
    ASSERT_EQ(o.open_result, 0u);
    std::filesystem::create_directory(o.out.Path() / "sub");
    ASSERT_EQ(o.archive.ExtractFiles(o.out.Wide().c_str()), 0u);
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
    ResetProgress();
    EXPECT_EQ(o.archive.ExtractFiles(o.out.Wide().c_str()), kErrFileNotFound);
    EXPECT_EQ(o.out.Listing(), (std::vector<std::string>{"one", "two"}));
#if !defined(_WIN32)
    EXPECT_EQ(GetProgressRecord().total, 10 + 11 + 12 + 13 + 14);
    EXPECT_EQ(GetProgressRecord().advances, (std::vector<int32_t>{10, 11}));
#endif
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
        ResetProgress();
        EXPECT_EQ(o.archive.ExtractFiles(o.out.Wide("sub").c_str()), c.expected);
        EXPECT_EQ(o.out.Listing(), std::vector<std::string>{"sub"});
        EXPECT_TRUE(std::filesystem::is_empty(o.out.Path() / "sub"));
    }
}

TEST(ArchiveEntryName, SafeNames) {
    const struct {
        const wchar_t* name;
        bool safe;
    } cases[] = {
        {L"setup.pkg", true},      {L"sub\\a.txt", true}, {L"sub/a.txt", true},   {L".\\a", true},
        {L"a..b", true},           {L"..a", true},        {L"a.", true},          {L"..", false},
        {L"...", false},           {L"a\\..", false},     {L"a/../b", false},     {L"\\\\server\\x", false},
        {L"D:", false},            {L"x:y", false},       {L"", false},           {L"a\\", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSafeEntryName(c.name), c.safe) << std::wstring(c.name).size();
}
}  // namespace
