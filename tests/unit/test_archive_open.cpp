// Opening whole files: the signature first, then the trailer in front of the file's
// own block, then the packed directory. One table of crafted, really signed files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "archive/sfx_archive.h"
#include "sfx_key_dirs.h"
#include "signature/key_sets.h"
#include "signature/keys.h"
#include "signature/sign.h"
#include "test_archive_support.h"

namespace {
using namespace archive_test;

// The tests sign with the build's test keys; OpenArchive checks against the compiled-in
// sets, which in the test program are always those keys (tests/CMakeLists.txt compiles
// the test keys in when the build was given a vendor's public keys).
class KeysFixture {
public:
    KeysFixture() {
        std::string error;
        loaded = LoadPrivateKeySet(SFX_TEST_KEY_DIR, 0, set0, error) &&
                 LoadPrivateKeySet(SFX_TEST_KEY_DIR, 1, set1, error);
        DsaKeySet compiled1;
        matches = loaded && ToKeySet(set1.pub, compiled1, error) &&
                  std::memcmp(&compiled1, &kCompiledKeySets[1], sizeof compiled1) == 0;
    }
    bool loaded = false;
    bool matches = false;
    DsaPrivateKey set0, set1;
};

KeysFixture& Keys() {
    static KeysFixture keys;
    return keys;
}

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

struct OpenCase {
    const char* name;
    std::function<Bytes()> make;
    SfxResult expected;
    size_t entries;  // entries stored, also after a failure
};

// Test names and failure messages show the row's name, not its bytes.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenTable : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenTable, ResultAndEntries) {
    if (!Keys().loaded) GTEST_FAIL() << "test keys missing in " << SFX_TEST_KEY_DIR;
    if (!Keys().matches) GTEST_FAIL() << "the test program's compiled-in keys are not the test keys";
    const OpenCase& c = GetParam();
    ScratchFolder dir;
    WriteAll(dir.Path() / "installer.exe", c.make());
    CSfxArchive a;
    EXPECT_EQ(a.OpenArchive(dir.Wide("installer.exe").c_str()), c.expected);
    EXPECT_EQ(a.Entries().size(), c.entries);
}

Bytes Directory(std::initializer_list<Bytes> records) { return Cat(records); }

INSTANTIATE_TEST_SUITE_P(
    Files, OpenTable,
    ::testing::Values(
        OpenCase{"BinaryBlockAtTrailerEnd", [] { ArchiveImage i; return Binary(Body(i)); }, 0, 1},
        OpenCase{"Md5BlockTwoBytesAfterTrailer", [] { ArchiveImage i; return Md5(Body(i)); }, 0, 1},
        OpenCase{"Md5BlockRightAfterTrailer", [] { ArchiveImage i; return Md5(Body(i), ""); }, kErrFileInvalid, 0},
        OpenCase{"BinaryBlockTwoBytesAfterTrailer",
                 [] { ArchiveImage i; Bytes b = Body(i); b.push_back('\r'); b.push_back('\n'); return Binary(b); },
                 kErrFileInvalid, 0},
        OpenCase{"TextBlockRefused",
                 [] {
                     ArchiveImage i;
                     Bytes b = Body(i);
                     EXPECT_EQ(AppendTextBlock(b, Keys().set1), 0u);
                     return b;
                 },
                 kErrFileInvalid, 0},
        OpenCase{"NoBlock", [] { ArchiveImage i; return Body(i); }, kErrFileInvalid, 0},
        OpenCase{"ChangedAfterSigning",
                 [] { ArchiveImage i; Bytes b = Binary(Body(i)); b[10] ^= 1; return b; }, kErrFileInvalid, 0},
        OpenCase{"MagicLastByteWrong",
                 [] { ArchiveImage i; Bytes b = Body(i); b.back() ^= 1; return Binary(b); }, kErrFileInvalid, 0},
        OpenCase{"DirectoryOffsetBeyondTrailer",
                 [] {
                     ArchiveImage i;
                     Bytes b = Body(i);
                     const Bytes d = Dw(static_cast<uint32_t>(b.size()));
                     std::copy(d.begin(), d.end(), b.end() - kTrailerSize);
                     return Binary(b);
                 },
                 kErrFileInvalid, 0},
        OpenCase{"DirectoryPackageDamaged",
                 [] {
                     ArchiveImage i;
                     Bytes b = Body(i);
                     const uint32_t d = b[b.size() - 20] | b[b.size() - 19] << 8 | b[b.size() - 18] << 16 |
                                        static_cast<uint32_t>(b[b.size() - 17]) << 24;
                     b[d + 30] ^= 0xFF;  // inside the zlib stream
                     return Binary(b);
                 },
                 kErrFileInvalid, 0},
        OpenCase{"ModeWithZeroByte",
                 [] { ArchiveImage i; return Binary(Body(i, Directory({R("MODE", Text(std::string("extract\0", 8))), ListOfOne()}))); },
                 kErrInvalidParameter, 1},
        OpenCase{"ModeCapitalE",
                 [] { ArchiveImage i; return Binary(Body(i, Directory({R("MODE", Text("Extract")), ListOfOne()}))); },
                 kErrInvalidParameter, 1},
        OpenCase{"ModeMissing", [] { ArchiveImage i; return Binary(Body(i, Directory({ListOfOne()}))); },
                 kErrInvalidParameter, 1},
        OpenCase{"CmdpOfTwelve",
                 [] {
                     ArchiveImage i;
                     return Binary(Body(i, Directory({kMode, R("CMDP", Dw(1) + Dw(2) + Dw(3)), ListOfOne()})));
                 },
                 kErrBadMainProgramRecord, 0},
        OpenCase{"LastPtrlShort",
                 [] {
                     ArchiveImage i;
                     return Binary(Body(i, Directory({kMode, R("LIST", R("FILE", R("PTRL", Bytes(10, 0))))})));
                 },
                 kErrFileInvalid, 0}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST(ArchiveOpen, FieldsOfASignedFile) {
    if (!Keys().matches) GTEST_FAIL() << "the test program's compiled-in keys are not the test keys";
    ArchiveImage image;
    image.Directory().sfx_name = "velmo_setup.exe";
    image.Directory().cmd_template = "/x %TMPPATH%";
    ScratchFolder dir;
    WriteAll(dir.Path() / "i.exe", Binary(Body(image)));
    CSfxArchive a;
    ASSERT_EQ(a.OpenArchive(dir.Wide("i.exe").c_str()), 0u);
    EXPECT_EQ(a.SfxName(), L"velmo_setup.exe");
    EXPECT_EQ(a.CommandLineTemplate(), L"/x %TMPPATH%");
    ASSERT_EQ(a.Entries().size(), 1u);
    EXPECT_EQ(a.Entries()[0].name, L"setup.pkg");
    EXPECT_EQ(a.Entries()[0].time, 1322504364);
    EXPECT_EQ(a.MainProgramOffset(), a.Entries()[0].offset);
}

TEST(ArchiveOpen, MissingFileIsNoArchive) {
    ScratchFolder dir;
    CSfxArchive a;
    EXPECT_EQ(a.OpenArchive(dir.Wide("absent.exe").c_str()), kErrFileInvalid);
}

// Positions that a trusted open must refuse without reading outside the file.
TEST(ArchiveOpen, TrustedTrailerBounds) {
    ArchiveImage image;
    image.AddMain("setup.pkg", Text("main"));
    ScratchFolder dir;
    WriteAll(dir.Path() / "i.exe", image.Finish());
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
        CSfxArchive a;
        EXPECT_EQ(a.OpenArchiveTrusted(dir.Wide("i.exe").c_str(), c.trailer_end), c.expected);
    }
    CSfxArchive missing;
    EXPECT_EQ(missing.OpenArchiveTrusted(dir.Wide("absent.exe").c_str(), end), kErrFileNotFound);
}
}  // namespace
