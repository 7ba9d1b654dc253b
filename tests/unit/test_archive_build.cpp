// The builder's layout read back by the program's own code: a built installer opens,
// verifies, and extracts to what was put in.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/sfx_archive.h"
#include "archive/sfx_builder.h"
#include "common/path_text.h"
#include "sfx_key_dirs.h"
#include "signature/key_sets.h"
#include "signature/sign.h"
#include "signature/verify.h"
#include "test_archive_keys.h"
#include "test_archive_support.h"

namespace {
using namespace archive_test;

// Every entry built without an explicit time gets 1322504364. The round trip relies on this: it
// expects that value as the access time of servers.ini. Only setup.exe in SamplePlan overrides it.
BuildEntry Entry(const std::string& name, EntryKind kind, Bytes data, uint32_t time = 1322504364u) {
    BuildEntry e;
    e.name = name;
    e.kind = kind;
    e.data = std::move(data);
    e.time = time;
    return e;
}

// The text ends with a line end. It serves both as a text entry and as raw input to PackPackage.
// After extraction the round trip only checks it as a prefix, because signing appends a text block
// after these bytes.
const Bytes kIni = Text("[servers]\r\nmain=update.example.com\r\nbackup=mirror.example.com\r\n");

// Four entries cover a large patterned file, a run of one repeated byte, a text file and an empty
// package. The last two check that a zero-length record and a text list survive packing, signing
// and extraction. main_index 0 makes setup.exe the main program. The stub is an image whose
// binding slot is still empty.
InstallerPlan SamplePlan(FileBlockKind block, PackerKind method) {
    InstallerPlan plan;
    plan.stub = bind_image::StandInImage(false, Pattern(3000, 9));
    plan.entries.push_back(Entry("setup.exe", EntryKind::kPackage, Pattern(150000, 1), 1000000000u));
    plan.entries.push_back(Entry("data.bin", EntryKind::kPackage, Bytes(40000, 'x')));
    plan.entries.push_back(Entry("servers.ini", EntryKind::kText, kIni));
    plan.entries.push_back(Entry("empty.bin", EntryKind::kPackage, {}));
    plan.main_index = 0;
    plan.sfx_name = "velmo_setup.exe";
    plan.cmd_template = "/lang en %CMDLINE%";
    plan.method = method;
    plan.file_block = block;
    return plan;
}

// The view is opened on a copy, whose data() gives a non-const pointer. UnpackPackage hands back a
// buffer that this helper releases with delete[]. The caller therefore only ever sees a Bytes
// value.
Bytes Unpacked(const Bytes& record) {
    Bytes copy = record;
    CMFile view;
    EXPECT_TRUE(view.Open(copy.data(), static_cast<uint32_t>(copy.size())));
    uint8_t* out = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(UnpackPackage(view, &out, &n), 0u);
    Bytes b(out, out + n);
    delete[] out;
    return b;
}

// Missing key files count as a failure, not a skip. A skip happens only when the compiled-in key
// sets differ from the test keys, because opening and verifying check against kCompiledKeySets.
TEST(ArchiveBuild, RoundTripThroughOpenAndExtract) {
    if (!Keys().loaded) GTEST_FAIL() << "test keys missing in " << SFX_TEST_KEY_DIR;
    if (!Keys().compiled_in) GTEST_SKIP() << "the compiled-in keys are not the test keys";
    const struct {
        const char* name;
        FileBlockKind block;
        PackerKind method;
    } cases[] = {{"BinaryLzma", FileBlockKind::kBinary, PackerKind::kLzma}, {"Md5Zlib", FileBlockKind::kMd5, PackerKind::kZlib}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerPlan plan = SamplePlan(c.block, c.method);
        // The expected file contents come from this untouched copy, never from plan, which is
        // handed to BuildInstaller.
        const InstallerPlan original = plan;
        Bytes file;
        InstallerMap map;
        ASSERT_EQ(BuildInstaller(plan, Keys().Build(), file, &map), 0u);
        ScratchFolder work, out;
        WriteAll(work.Path() / "installer.exe", file);
        const std::wstring path = work.Wide("installer.exe");

        CUFile opened;
        ASSERT_TRUE(opened.OpenRead(path.c_str()));
        // MD5-ended files open only under the rule that accepts them.
        CSfxArchive by_default;
        // With the default policy, an installer whose own block is MD5 is refused as
        // kErrFileInvalid. A binary-block installer opens with 0 under either call.
        EXPECT_EQ(by_default.OpenArchive(opened), c.block == FileBlockKind::kMd5 ? kErrFileInvalid : 0u);
        CSfxArchive a;
        ASSERT_EQ(a.OpenArchive(opened, c.block == FileBlockKind::kMd5 ? OwnBlockPolicy::kAlsoMd5 : OwnBlockPolicy::kSignedOnly),
                  0u);
        EXPECT_EQ(a.SfxName(), L"velmo_setup.exe");
        EXPECT_EQ(a.CommandLineTemplate(), L"/lang en %CMDLINE%");
        ASSERT_EQ(a.Entries().size(), 4u);
        // The first entry starts exactly at map.image_size. The archive data begins right after
        // the image and its own block, so the main program's offset is the first entry's offset.
        EXPECT_EQ(a.Entries()[0].offset, map.image_size);
        EXPECT_EQ(a.MainProgramOffset(), a.Entries()[0].offset);
        EXPECT_EQ(a.MainProgramSize(), a.Entries()[0].size);

        // ExtractMainProgram writes setup.ovr already unpacked; it is compared with the raw input.
        // ExtractFiles writes setup.exe as the stored package record, which has to go through
        // Unpacked first.
        ASSERT_EQ(a.ExtractMainProgram(out.Wide("setup.ovr").c_str()), 0u);
        ASSERT_EQ(a.ExtractFiles(out.Wide().c_str()), 0u);
        EXPECT_EQ(TimesOf(out.Path() / "setup.exe").modification, 1000000000);
        EXPECT_EQ(TimesOf(out.Path() / "servers.ini").access, 1322504364);
        EXPECT_EQ(ReadAll(out.Path() / "setup.ovr"), original.entries[0].data);
        EXPECT_EQ(Unpacked(ReadAll(out.Path() / "setup.exe")), original.entries[0].data);
        EXPECT_EQ(Unpacked(ReadAll(out.Path() / "data.bin")), original.entries[1].data);
        EXPECT_TRUE(Unpacked(ReadAll(out.Path() / "empty.bin")).empty());
        const Bytes ini = ReadAll(out.Path() / "servers.ini");
        // The extracted ini is strictly longer than kIni because the stored text still carries its
        // appended signature block. Only the leading kIni.size() bytes are compared.
        ASSERT_GT(ini.size(), kIni.size());
        EXPECT_TRUE(std::equal(kIni.begin(), kIni.end(), ini.begin()));

        // Each entry carries its own block: binary for records, text for the list.
        for (const char* name : {"setup.exe", "data.bin", "servers.ini", "empty.bin"}) {
            // Each extracted file must verify against the compiled key sets. The kind reported
            // tells which block it carries: text for servers.ini, binary for the three package
            // records.
            VerifyOutcome v;
            EXPECT_EQ(VerifyFileWithKeys(VerifyMode::kSigned, out.Wide(name).c_str(), kCompiledKeySets, &v), 0u) << name;
            EXPECT_EQ(v.kind, std::string(name) == "servers.ini" ? SignatureKind::kText : SignatureKind::kBinary) << name;
        }
        // The image keeps a binary block of its own right before the first entry.
        EXPECT_EQ(std::memcmp(file.data() + map.image_size - 8, "VLMSignd", 8), 0);
    }
}

// PackEntry and SignEntry must leave existing work in place. A record that is already packed is
// not repacked, even though the method asked for is LZMA and the record is zlib. A block is
// appended only when none is present. The sizes show this: an unsigned record grows by 48 bytes.
// The text "[s]\r\na=b" grows from 8 to 8 + 2 + 96 bytes. In every case the input stays a prefix
// of the stored data.
TEST(ArchiveBuild, InputsAlreadyPackedOrSignedGoInAsTheyAre) {
    if (!Keys().loaded) GTEST_FAIL() << "test keys missing";
    Bytes record;
    ASSERT_EQ(PackPackage(PackerKind::kZlib, kIni.data(), static_cast<uint32_t>(kIni.size()), record), 0u);
    Bytes signed_record = record;
    ASSERT_EQ(AppendBinaryBlock(signed_record, Keys().set0), 0u);
    Bytes signed_text = kIni;
    ASSERT_EQ(AppendTextBlock(signed_text, Keys().set0), 0u);
    const struct {
        const char* name;
        EntryKind kind;
        Bytes input;
        size_t stored_size;
    } cases[] = {
        {"RecordGetsOnlyABlock", EntryKind::kPackage, record, record.size() + 48},
        {"SignedRecordUnchanged", EntryKind::kPackage, signed_record, signed_record.size()},
        {"SignedTextUnchanged", EntryKind::kText, signed_text, signed_text.size()},
        {"TextWithoutLastLineEnd", EntryKind::kText, Text("[s]\r\na=b"), 8 + 2 + 96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuildEntry e = Entry("x", c.kind, c.input);
        ASSERT_EQ(PackEntry(e, PackerKind::kLzma), 0u);
        ASSERT_EQ(SignEntry(e, Keys().set0), 0u);
        EXPECT_EQ(e.data.size(), c.stored_size);
        EXPECT_TRUE(std::equal(c.input.begin(), c.input.end(), e.data.begin()));
    }
}

// Each of the three cases returns kErrInvalidParameter. A text entry whose data is already a
// package record is refused by PackEntry. main_index 4 lies past the four entries. Index 2 names
// the text entry, which cannot be the main program.
TEST(ArchiveBuild, RefusedPlans) {
    if (!Keys().loaded) GTEST_FAIL() << "test keys missing";
    Bytes record;
    ASSERT_EQ(PackPackage(PackerKind::kZlib, kIni.data(), 3, record), 0u);
    BuildEntry text_as_record = Entry("a.ini", EntryKind::kText, record);
    EXPECT_EQ(PackEntry(text_as_record, PackerKind::kZlib), kErrInvalidParameter);

    InstallerPlan plan = SamplePlan(FileBlockKind::kBinary, PackerKind::kZlib);
    Bytes out;
    plan.main_index = 4;
    EXPECT_EQ(BuildInstaller(plan, Keys().Build(), out), kErrInvalidParameter);
    plan = SamplePlan(FileBlockKind::kBinary, PackerKind::kZlib);
    plan.main_index = 2;  // the text file is no package record
    EXPECT_EQ(BuildInstaller(plan, Keys().Build(), out), kErrInvalidParameter);
}

// The rows cover both builder checks on names. Unsafe names give kErrInvalidName, repeats give
// kErrAlreadyExists, and the comparison of repeats ignores case, including Latin-1 letters. An
// unsafe name is reported before it can count as a duplicate.
TEST(ArchiveBuild, EntryNamesChecked) {
    // bad: the entry whose name the detail borrows, -1 for none.
    const struct {
        const char* name;
        std::vector<std::string> names;
        SfxResult expected;
        int bad;
    } cases[] = {
        {"Plain", {"setup.exe", "data.bin", "sub\\x.bin"}, 0, -1},
        {"Parent", {"setup.exe", "..\\x"}, kErrInvalidName, 1},
        {"Absolute", {"/etc/passwd"}, kErrInvalidName, 0},
        {"Drive", {"C:x"}, kErrInvalidName, 0},
        {"DeviceName", {"setup.exe", "aux.dat"}, kErrInvalidName, 1},
        {"ZeroByte", {"a.bin", std::string("a\0b", 3)}, kErrInvalidName, 1},
        {"Duplicate", {"a.bin", "b.bin", "a.bin"}, kErrAlreadyExists, 2},
        {"DuplicateIgnoringCase", {"Setup.EXE", "setup.exe"}, kErrAlreadyExists, 1},
        {"DuplicateLatin1Case", {"\xE9.bin", "\xC9.BIN"}, kErrAlreadyExists, 1},
        // An unsafe name is refused as such even when it repeats an earlier one.
        {"UnsafeRepeated", {"con", "CON"}, kErrInvalidName, 0},
        // Names Windows trims, COM0/LPT0, and the files the program writes itself.
        {"TrailingDot", {"a.bin", "setup.ovr."}, kErrInvalidName, 1},
        {"TrailingBlank", {"velmo.setup "}, kErrInvalidName, 0},
        {"Com0", {"COM0.txt"}, kErrInvalidName, 0},
        {"OwnMainProgramFile", {"a.bin", "Setup.Ovr"}, kErrInvalidName, 1},
        {"OwnLaunchFile", {"VELMO.SETUP"}, kErrInvalidName, 0},
        {"OwnUiLibrary", {"setupui.dll"}, kErrInvalidName, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BuildEntry> entries;
        std::vector<SfxEntry> wide;
        for (const std::string& n : c.names) {
            entries.push_back(Entry(n, EntryKind::kPackage, {}));
            wide.emplace_back();
            // The program-side list gets its names through NarrowToWide from the same raw bytes.
            // Single bytes such as 0xE9 and 0xC9 thus reach CheckEntryNameList as the wide
            // characters the program itself would see.
            wide.back().name = NarrowToWide(reinterpret_cast<const uint8_t*>(n.data()), static_cast<uint32_t>(n.size()));
        }
        // Comparing two char pointers with EXPECT_EQ compares addresses. The check at the else
        // branch therefore holds only if detail() points into the offending entry's own name
        // string, so entries must outlive r.
        const Status r = CheckEntryNames(entries);
        EXPECT_EQ(r, c.expected);
        if (c.bad < 0)
            EXPECT_STREQ(r.detail(), "");
        else
            EXPECT_EQ(r.detail(), entries[static_cast<size_t>(c.bad)].name.c_str()) << r.detail();
        // The program's own check refuses every one of them alike, as 123 (a zero byte
        // cannot reach it: the stored name ends there).
        if (std::string(c.name) != "ZeroByte")
            EXPECT_EQ(CheckEntryNameList(wide), c.expected == kOk ? kOk : kErrInvalidName);
    }
}
}  // namespace
