// Opening whole files: the signature first, the rule on the kind of own block, then the
// trailer in front of that block, then the packed directory, all through one open file
// object. One table of crafted, really signed files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "archive/open_checked.h"
#include "archive/sfx_archive.h"
#include "common/byte_order.h"
#include "sfx_key_dirs.h"
#include "signature/key_sets.h"
#include "signature/keys.h"
#include "signature/sign.h"
#include "test_archive_keys.h"
#include "test_archive_support.h"

namespace {
using namespace archive_test;

Bytes R(const char* tag, const Bytes& value) {
    Bytes out;
    AppendRecord(out, MakeTag(tag[0], tag[1], tag[2], tag[3]), value);
    return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Dw(uint32_t v) {
    Bytes b;
    AppendDword(b, v);
    return b;
}

// The body of a small archive (one entry with the recorded time) over a directory.
Bytes Body(ArchiveImage& image, const Bytes& directory = {}) {
    image.AddMain("setup.pkg", Text("main program"));
    image.Directory().files.back().time = 1322504364u;
    return image.FinishBody(directory);
}

Bytes Binary(Bytes body) {
    EXPECT_EQ(AppendBinaryBlock(body, Keys().set1), 0u);
    return body;
}
Bytes Md5(Bytes body, const std::string& gap = "\r\n") {
    body.insert(body.end(), gap.begin(), gap.end());
    EXPECT_EQ(AppendMd5Block(body), 0u);
    return body;
}

const Bytes kMode = R("MODE", Text("extract"));
Bytes ListOfOne() { return R("LIST", R("FILE", R("NAME", Text("one")) + R("PTRL", Dw(0) + Dw(1) + Dw(2)))); }
Bytes ListOf(std::initializer_list<std::string> names) {
    Bytes files;
    for (const std::string& n : names) files = files + R("FILE", R("NAME", Text(n)) + R("PTRL", Dw(0) + Dw(1) + Dw(2)));
    return R("LIST", files);
}
// A signed file whose directory lists names; the names decide.
Bytes Named(std::initializer_list<std::string> names) {
    ArchiveImage i;
    return Binary(Body(i, Cat({kMode, ListOf(names)})));
}
// A signed file whose image's slot was changed before signing (the signer made it so).
Bytes SlotChanged(size_t at, uint8_t value) {
    ArchiveImage i;
    Bytes b = Body(i);
    b[at] = value;
    return Binary(b);
}
constexpr size_t kSectionName = 64 + 4 + 20;  // the stand-in's one section header

struct OpenCase {
    const char* name;
    std::function<Bytes()> make;
    SfxResult expected;
    size_t entries;  // entries stored, also after a failure
    OpenStage stage;  // how far the open got
    OwnBlockPolicy policy = OwnBlockPolicy::kSignedOnly;
};
constexpr OpenStage kBlock = OpenStage::kBlock;
constexpr OpenStage kPolicy = OpenStage::kPolicy;
constexpr OpenStage kVerify = OpenStage::kVerify;
constexpr OpenStage kArchive = OpenStage::kArchive;
constexpr OpenStage kBinding = OpenStage::kBinding;
constexpr OwnBlockPolicy kAlsoMd5 = OwnBlockPolicy::kAlsoMd5;

// Test names and failure messages show the row's name, not its bytes.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenTable : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenTable, ResultAndEntries) {
    if (!Keys().loaded) GTEST_FAIL() << "test keys missing in " << SFX_TEST_KEY_DIR;
    if (!Keys().compiled_in) GTEST_FAIL() << "the test program's compiled-in keys are not the test keys";
    const OpenCase& c = GetParam();
    ScratchFolder dir;
    WriteAll(dir.Path() / "installer.exe", c.make());
    CUFile file;
    ASSERT_TRUE(file.OpenRead(dir.Wide("installer.exe").c_str()));
    CSfxArchive a;
    OpenReport report;
    EXPECT_EQ(OpenCheckedArchive(a, file, kCompiledKeySets, c.policy, true, &report), c.expected);
    EXPECT_EQ(a.Entries().size(), c.entries);
    EXPECT_EQ(static_cast<int>(report.stage), static_cast<int>(c.stage));
    // The program's own entry point gives the same answer under the same rule.
    CSfxArchive b;
    EXPECT_EQ(b.OpenArchive(file, c.policy), c.expected);
}

Bytes Directory(std::initializer_list<Bytes> records) { return Cat(records); }

INSTANTIATE_TEST_SUITE_P(
    Files, OpenTable,
    ::testing::Values(
        OpenCase{"BinaryBlockAtTrailerEnd", [] { ArchiveImage i; return Binary(Body(i)); }, 0, 1, kArchive},
        // A keyless MD5 block: anyone can make one, so only a build that accepts it opens it.
        OpenCase{"Md5BlockRefusedByDefault", [] { ArchiveImage i; return Md5(Body(i)); }, kErrFileInvalid, 0, kPolicy},
        OpenCase{"Md5BlockTwoBytesAfterTrailer", [] { ArchiveImage i; return Md5(Body(i)); }, 0, 1, kArchive,
                 kAlsoMd5},
        OpenCase{"Md5BlockRightAfterTrailer", [] { ArchiveImage i; return Md5(Body(i), ""); }, kErrFileInvalid, 0,
                 kArchive, kAlsoMd5},
        OpenCase{"Md5BlockDigestDiffers",
                 [] { ArchiveImage i; Bytes b = Md5(Body(i)); b[bind_image::kSlotOffset] ^= 1; return b; }, kErrFileInvalid, 0, kVerify,
                 kAlsoMd5},
        // Bytes outside 0x20..0x7F are not covered by the MD5 block: a build that accepts
        // it opens a file changed there (here inside the main program's packed bytes).
        OpenCase{"Md5BlockMissesHighBytes",
                 [] {
                     ArchiveImage i;
                     Bytes b = Md5(Body(i));
                     const auto high = std::find_if(b.begin(), b.end(), [](uint8_t v) { return v >= 0x80; });
                     EXPECT_NE(high, b.end());
                     if (high != b.end()) *high ^= 0x01;
                     return b;
                 },
                 0, 1, kArchive, kAlsoMd5},
        OpenCase{"BinaryBlockTwoBytesAfterTrailer",
                 [] { ArchiveImage i; Bytes b = Body(i); b.push_back('\r'); b.push_back('\n'); return Binary(b); },
                 kErrFileInvalid, 0, kArchive},
        OpenCase{"TextBlockRefused",
                 [] {
                     ArchiveImage i;
                     Bytes b = Body(i);
                     EXPECT_EQ(AppendTextBlock(b, Keys().set1), 0u);
                     return b;
                 },
                 kErrFileInvalid, 0, kPolicy, kAlsoMd5},
        OpenCase{"NoBlock", [] { ArchiveImage i; return Body(i); }, kErrFileInvalid, 0, kBlock},
        OpenCase{"ChangedAfterSigning",
                 [] { ArchiveImage i; Bytes b = Binary(Body(i)); b[10] ^= 1; return b; }, kErrFileInvalid, 0, kVerify},
        OpenCase{"MagicLastByteWrong",
                 [] { ArchiveImage i; Bytes b = Body(i); b.back() ^= 1; return Binary(b); }, kErrFileInvalid, 0,
                 kArchive},
        OpenCase{"DirectoryOffsetBeyondTrailer",
                 [] {
                     ArchiveImage i;
                     Bytes b = Body(i);
                     const Bytes d = Dw(static_cast<uint32_t>(b.size()));
                     std::copy(d.begin(), d.end(), b.end() - kTrailerSize);
                     return Binary(b);
                 },
                 kErrFileInvalid, 0, kArchive},
        OpenCase{"DirectoryPackageDamaged",
                 [] {
                     ArchiveImage i;
                     Bytes b = Body(i);
                     const uint32_t d = ReadLe32(&b[b.size() - 20]);
                     b[d + 30] ^= 0xFF;  // inside the zlib stream
                     return Binary(b);
                 },
                 kErrFileInvalid, 0, kArchive},
        OpenCase{"ModeWithZeroByte",
                 [] { ArchiveImage i; return Binary(Body(i, Directory({R("MODE", Text(std::string("extract\0", 8))), ListOfOne()}))); },
                 kErrInvalidParameter, 1, kArchive},
        OpenCase{"ModeCapitalE",
                 [] { ArchiveImage i; return Binary(Body(i, Directory({R("MODE", Text("Extract")), ListOfOne()}))); },
                 kErrInvalidParameter, 1, kArchive},
        OpenCase{"ModeMissing", [] { ArchiveImage i; return Binary(Body(i, Directory({ListOfOne()}))); },
                 kErrInvalidParameter, 1, kArchive},
        OpenCase{"CmdpOfTwelve",
                 [] {
                     ArchiveImage i;
                     return Binary(Body(i, Directory({kMode, R("CMDP", Dw(1) + Dw(2) + Dw(3)), ListOfOne()})));
                 },
                 kErrBadMainProgramRecord, 0, kArchive},
        // A whole file whose image has no filled binding slot proves nothing about which
        // file a running image came from: the bare stub, or one assembled by other means.
        OpenCase{"BindSlotEmpty",
                 [] {
                     ArchiveImage i;
                     Bytes b = Body(i);
                     std::fill(b.begin() + bind_image::kSlotOffset + 16, b.begin() + bind_image::kSlotOffset + 48, 0);
                     return Binary(b);
                 },
                 kErrFileInvalid, 0, kBinding},
        OpenCase{"BindSectionMissing", [] { return SlotChanged(kSectionName + 1, 'X'); }, kErrFileInvalid, 0,
                 kBinding},
        OpenCase{"BindSlotOtherVersion", [] { return SlotChanged(bind_image::kSlotOffset + 8, 2); }, kErrFileInvalid,
                 0, kBinding},
        OpenCase{"BindSlotOtherMarker", [] { return SlotChanged(bind_image::kSlotOffset, 'v'); }, kErrFileInvalid, 0,
                 kBinding},
        OpenCase{"BindSlotEmptyMd5Accepted",
                 [] {
                     ArchiveImage i;
                     Bytes b = Body(i);
                     std::fill(b.begin() + bind_image::kSlotOffset + 16, b.begin() + bind_image::kSlotOffset + 48, 0);
                     return Md5(b);
                 },
                 kErrFileInvalid, 0, kBinding, kAlsoMd5},
        // Names Windows would trim, devices, repeats after folding, the run's own files:
        // refused after the directory is read, before anything could be written.
        OpenCase{"NamesPlain", [] { return Named({"a.bin", "sub\\b.bin", "COM10", "\xE9t\xE9.txt"}); }, 0, 4, kArchive},
        OpenCase{"NameTrailingDot", [] { return Named({"a.bin", "setup.ovr."}); }, kErrInvalidName, 2, kArchive},
        OpenCase{"NameTrailingBlank", [] { return Named({"velmo.setup ", "a.bin"}); }, kErrInvalidName, 2, kArchive},
        OpenCase{"NameCom0", [] { return Named({"com0.txt"}); }, kErrInvalidName, 1, kArchive},
        OpenCase{"NameLpt0", [] { return Named({"LPT0"}); }, kErrInvalidName, 1, kArchive},
        OpenCase{"NameRepeatedInOtherCase", [] { return Named({"Data.bin", "x", "dATA.BIN"}); }, kErrInvalidName, 3,
                 kArchive},
        OpenCase{"NameRepeatedLatin1Case", [] { return Named({"\xE9t\xE9.txt", "\xC9T\xC9.TXT"}); }, kErrInvalidName, 2,
                 kArchive},
        OpenCase{"NameRepeatedOtherSeparator", [] { return Named({"sub\\a", "SUB/A"}); }, kErrInvalidName, 2, kArchive},
        OpenCase{"NameOwnFileSetupOvr", [] { return Named({"SETUP.OVR"}); }, kErrInvalidName, 1, kArchive},
        OpenCase{"NameOwnFileVelmoSetup", [] { return Named({"Velmo.Setup"}); }, kErrInvalidName, 1, kArchive},
        OpenCase{"NameOwnFileUiLibrary", [] { return Named({"setupui.dll"}); }, kErrInvalidName, 1, kArchive},
        OpenCase{"LastPtrlShort",
                 [] {
                     ArchiveImage i;
                     return Binary(Body(i, Directory({kMode, R("LIST", R("FILE", R("PTRL", Bytes(10, 0))))})));
                 },
                 kErrFileInvalid, 0, kArchive}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// Opened over a memory file: no path is involved at all, so the check, the directory
// and the extracted bytes can only have come through the file object given.
TEST(ArchiveOpen, FieldsOfASignedFileThroughAMemoryFile) {
    if (!Keys().compiled_in) GTEST_FAIL() << "the test program's compiled-in keys are not the test keys";
    ArchiveImage image;
    image.Directory().sfx_name = "velmo_setup.exe";
    image.Directory().cmd_template = "/x %TMPPATH%";
    Bytes installer = Binary(Body(image));
    CMFile file;
    ASSERT_TRUE(file.Open(installer.data(), static_cast<uint32_t>(installer.size())));
    CSfxArchive a;
    ASSERT_EQ(a.OpenArchive(file), 0u);
    EXPECT_EQ(&a.File(), &file);
    EXPECT_EQ(a.SfxName(), L"velmo_setup.exe");
    EXPECT_EQ(a.CommandLineTemplate(), L"/x %TMPPATH%");
    ASSERT_EQ(a.Entries().size(), 1u);
    EXPECT_EQ(a.Entries()[0].name, L"setup.pkg");
    EXPECT_EQ(a.Entries()[0].time, 1322504364);
    EXPECT_EQ(a.MainProgramOffset(), a.Entries()[0].offset);
    ScratchFolder out;
    ASSERT_EQ(a.ExtractMainProgram(out.Wide("setup.ovr").c_str()), 0u);
    EXPECT_EQ(ReadAll(out.Path() / "setup.ovr"), Text("main program"));
}

// A file object that cannot be read (a run whose own file did not open) is no archive,
// and an archive never opened extracts nothing.
TEST(ArchiveOpen, UnopenedFileIsNoArchive) {
    CUFile closed;
    CSfxArchive a;
    EXPECT_EQ(a.OpenArchive(closed), kErrFileInvalid);
    EXPECT_EQ(a.OpenArchive(closed, OwnBlockPolicy::kAlsoMd5), kErrFileInvalid);
    CSfxArchive never;
    ScratchFolder out;
    EXPECT_EQ(never.ExtractMainProgram(out.Wide("setup.ovr").c_str()), kErrFileInvalid);
    EXPECT_FALSE(fs::exists(out.Path() / "setup.ovr"));
}

// Positions that a trusted open must refuse without reading outside the file.
TEST(ArchiveOpen, TrustedTrailerBounds) {
    ArchiveImage image;
    image.AddMain("setup.pkg", Text("main"));
    Bytes installer = image.Finish();
    const uint32_t end = image.TrailerEnd();
    const struct {
        const char* name;
        uint32_t trailer_end;
        SfxResult expected;
    } cases[] = {
        {"Good", end, 0},
        {"BelowTrailerSize", 19, kErrFileInvalid},
        {"PastEndOfFile", end + 49, kErrFileInvalid},
        {"OneByteEarly", end - 1, kErrFileInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMFile file;
        ASSERT_TRUE(file.Open(installer.data(), static_cast<uint32_t>(installer.size())));
        CSfxArchive a;
        EXPECT_EQ(a.OpenArchiveTrusted(file, c.trailer_end), c.expected);
    }
}
}  // namespace
