// Digests of the signed region: MD5 itself, the printable-byte filter, and the
// streamed file region with lengths counted from either end.
#include "test_signature_fixtures.h"

namespace sigtest {
namespace {

// Digests the whole buffer in one call and returns the 16 bytes as hex text, which is the
// reference that the filter and file-region digests below are compared against.
std::string Md5Hex(const Bytes& b) {
    uint8_t d[16];
    Md5Buffer(b.data(), static_cast<int32_t>(b.size()), d);
    return HexText(d, 16);
}

// The last input is 80 bytes, longer than one 64-byte MD5 block, so it also checks that the block
// after the first is carried on.
TEST(SignatureDigest, Md5MatchesRfc1321Vectors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Md5Hex(Text(c.first)), c.second) << '"' << c.first << '"';
    uint8_t d[16];
    // With a count of -3 the three bytes are ignored, and the result must equal the digest of the
    // empty string.
    Md5Buffer(reinterpret_cast<const uint8_t*>("abc"), -3, d);
    EXPECT_EQ(HexText(d, 16), "d41d8cd98f00b204e9800998ecf8427e") << "a negative count digests nothing";
}

// Each case passes if the filtered digest equals plain MD5 of the bytes kept. For example, {0x1F,
// 0x20, 0x7F, 0x80, 0xFF, 0x00} keeps only 0x20 and 0x7F, so 0x7F counts as printable and 0x80
// does not.
TEST(SignatureDigest, PrintableFilterKeeps0x20To0x7F) {
    struct Case {
        const char* name;
        Bytes input;
        Bytes same_as;
    };
    const std::vector<Case> cases = {
        {"LineEndsDropped", {'a', '\r', '\n', 'b'}, {'a', 'b'}},
        {"HighBytesDropped0x7FKept", {0xE9, 0x7F}, {0x7F}},
        {"EdgesOfTheRange", {0x1F, 0x20, 0x7F, 0x80, 0xFF, 0x00}, {0x20, 0x7F}},
        {"Empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t got[16];
        // An empty input must still report success and give the MD5 of nothing.
        ASSERT_TRUE(DigestPrintable(c.input.data(), static_cast<uint32_t>(c.input.size()), got));
        EXPECT_EQ(HexText(got, 16), Md5Hex(c.same_as));
    }
}

TEST(SignatureDigest, FileRegionLengths) {
    Scratch dir;
    const Bytes data = Pattern(5000);  // more than two 2048-byte reads
    const std::wstring path = dir.Write("data.bin", data);
    const int32_t size = static_cast<int32_t>(data.size());
    struct Case {
        const char* name;
        int32_t length;
        SfxResult result;
        size_t digested;  // leading bytes the digest covers
    };
    // A positive length counts bytes from the start, zero means the whole file, and a negative one
    // drops that many bytes from the end: -1 over 5000 bytes covers 4999. Any length past either
    // end, up to INT32_MIN and INT32_MAX, fails with kSfxPackageInvalid.
    const std::vector<Case> cases = {
        {"ZeroIsWholeFile", 0, 0, 5000},
        {"MinusOneDropsLastByte", -1, 0, 4999},
        {"ExactSize", size, 0, 5000},
        {"ChunkBoundary", 2048, 0, 2048},
        {"OneByte", 1, 0, 1},
        {"MinusSizeIsEmpty", -size, 0, 0},
        {"OnePastEnd", size + 1, kSfxPackageInvalid, 0},
        {"NegativeBeyondStart", -size - 1, kSfxPackageInvalid, 0},
        {"MostNegative", INT32_MIN, kSfxPackageInvalid, 0},
        {"Largest", INT32_MAX, kSfxPackageInvalid, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t digest[16];
        // The 0xAB fill shows that a failed call writes zeros rather than leaving the buffer
        // untouched.
        std::memset(digest, 0xAB, sizeof digest);
        ASSERT_EQ(DigestFileRegion(path.c_str(), digest, c.length), c.result);
        if (c.result == 0)
            EXPECT_EQ(HexText(digest, 16), Md5Hex(Bytes(data.begin(), data.begin() + c.digested)));
        else
            EXPECT_EQ(HexText(digest, 16), std::string(32, '0')) << "the digest is zeroed first";
    }
    uint8_t digest[16];
    // An empty file with length 0 succeeds with the empty digest, while a path that does not exist
    // fails with kErrFileNotFound.
    EXPECT_EQ(DigestFileRegion(dir.Write("empty", {}).c_str(), digest, 0), 0u);
    EXPECT_EQ(HexText(digest, 16), Md5Hex({}));
    EXPECT_EQ(DigestFileRegion(dir.Wide("missing").c_str(), digest, 0), kErrFileNotFound);
}

// The open-file form streams in pieces of kDigestChunkSize: regions that end just
// before, on and after a piece boundary, read over a memory file from its start.
TEST(SignatureDigest, OpenFileRegionAcrossPieceBoundaries) {
    // Three bytes past two full pieces means length 0 reads two whole pieces and then a short
    // third one.
    Bytes data = Pattern(2 * kDigestChunkSize + 3);
    const int32_t chunk = static_cast<int32_t>(kDigestChunkSize);
    const struct {
        const char* name;
        int32_t length;
    } cases[] = {
        {"OneShort", chunk - 1},
        {"Exactly", chunk},
        {"OnePast", chunk + 1},
        {"TwoPiecesAndABit", 0},
        {"Empty", -static_cast<int32_t>(data.size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMFile file;
        ASSERT_TRUE(file.Open(data.data(), static_cast<uint32_t>(data.size())));
        file.Seek(17, FileOrigin::kFromStart);  // the digest starts from the file's first byte wherever it stood
        uint8_t digest[16];
        ASSERT_EQ(DigestFileRegion(file, digest, c.length), 0u);
        // This mirrors the rule for lengths: 0 gives the full 2·chunk+3 bytes and -size gives 0
        // bytes.
        const size_t covered = c.length > 0 ? static_cast<size_t>(c.length) : data.size() + c.length;
        EXPECT_EQ(HexText(digest, 16), Md5Hex(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(covered))));
    }
}

}  // namespace
}  // namespace sigtest
