// A PE image made ready for a certificate table that a code signer appends afterwards:
// the header fields set before the block, the block over exactly the content, the
// padding that puts the table on an 8-byte boundary, and the search through the entry.
#include "test_signature_fixtures.h"

namespace sigtest {
namespace {

constexpr uint32_t kChecksumFromHeader = 4 + 20 + 64;
constexpr uint32_t kTableSize = 1480;

TEST(SignatureTableToCome, HeaderFieldsBlockAndPadding) {
    SIGTEST_REQUIRE_KEYS();
    Scratch dir;
    struct Case {
        const char* name;
        PeSpec spec;
        size_t content;       // image bytes in front of any block or table
        const char* before;   // what follows the content in the input: "", "block", "table", "block+table"
        uint32_t padding;     // zero bytes expected between the new block and the table
    };
    PeSpec wide;
    wide.machine = 0x8664;
    wide.optional_size = 240;
    wide.wide_layout = true;
    const std::vector<Case> cases = {
        {"PlainAligned", PeSpec(), 0x400, "", 0},
        {"PlainOneOver", PeSpec(), 0x401, "", 7},
        {"PlainFiveOver", PeSpec(), 0x405, "", 3},
        {"EndsInItsBlock", PeSpec(), 0x403, "block", 5},
        {"CodeSignedBefore", PeSpec(), 0x400, "table", 0},
        {"BothSignaturesBefore", PeSpec(), 0x402, "block+table", 6},
        {"WideLayout", wide, 0x406, "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t checksum_at = c.spec.header + kChecksumFromHeader;
        const uint32_t entry = CertificateEntryOffset(c.spec);
        Bytes content = MakePeHead(c.spec);
        content.resize(c.content, 0x33);
        WriteLe32(&content[checksum_at], 0x0001145E);  // as a linker leaves it
        Bytes input = content;
        const std::string before = c.before;
        if (before == "block" || before == "block+table") {
            Bytes old = content;
            ASSERT_EQ(AppendBinaryBlock(old, Keys().priv[1]), 0u);
            input = old;
        }
        if (before == "table" || before == "block+table")
            input = WithCertificateTable(input, Repeat((8 - input.size() % 8) % 8, 0), Pattern(64, 5), c.spec);

        const std::wstring out = dir.Wide("out.exe");
        SignFileReport report;
        ASSERT_EQ(SignFileForCertificateTable(dir.Write("in.exe", input).c_str(), out.c_str(), kTableSize,
                                              Keys().priv[1], &report),
                  0u);
        const Bytes got = dir.Read("out.exe");
        const uint32_t table = static_cast<uint32_t>(c.content + kBinaryBlockSize + c.padding);
        EXPECT_EQ(report.signed_length, c.content);
        EXPECT_EQ(report.certificate_table_offset, table);
        EXPECT_EQ(report.checksum_at, checksum_at);
        EXPECT_EQ(report.certificate_entry_at, entry);
        ASSERT_EQ(got.size(), table) << "the file ends where the table is to start";
        EXPECT_EQ(table % 8, 0u);

        EXPECT_EQ(ReadLe32(&got[checksum_at]), 0u) << "no checksum: it would have to cover the block";
        EXPECT_EQ(ReadLe32(&got[entry]), table);
        EXPECT_EQ(ReadLe32(&got[entry + 4]), kTableSize);
        Bytes expected = content;
        WriteLe32(&expected[checksum_at], 0);
        WriteLe32(&expected[entry], table);
        WriteLe32(&expected[entry + 4], kTableSize);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + c.content), expected) << "only the two fields change";
        EXPECT_EQ(Bytes(got.begin() + c.content + kDsaSignatureSize, got.begin() + c.content + kBinaryBlockSize),
                  Text(kBinaryTag));
        EXPECT_EQ(Bytes(got.begin() + c.content + kBinaryBlockSize, got.end()), Repeat(c.padding, 0));

        // Once the table is appended, the block is found through the entry and holds
        // whatever the table holds.
        VerifyOutcome outcome;
        for (uint8_t fill : {0x11, 0xEE}) {
            const Bytes complete = got + Pattern(kTableSize, fill);
            EXPECT_EQ(VerifyFileWithKeys(VerifyMode::kSigned, dir.Write("c.exe", complete).c_str(), Keys().sets, &outcome),
                      0u);
            EXPECT_EQ(outcome.signed_length, c.content);
            EXPECT_EQ(outcome.key_set, 1);
        }
        // The fields are signed: a code signer's checksum left in place breaks the block.
        Bytes with_checksum = got + Pattern(kTableSize, 1);
        WriteLe32(&with_checksum[checksum_at], 0x0001D01F);
        EXPECT_EQ(VerifyFileWithKeys(VerifyMode::kSigned, dir.Write("k.exe", with_checksum).c_str(), Keys().sets),
                  kSfxSignatureInvalid);
    }
}

TEST(SignatureTableToCome, Refusals) {
    SIGTEST_REQUIRE_KEYS();
    Scratch dir;
    PeSpec few;
    few.directory_count = 4;
    Bytes short_directory = MakePeHead(few);
    short_directory.resize(0x400, 1);
    Bytes table_outside = MakePeHead();
    table_outside.resize(0x400, 1);
    WriteLe32(&table_outside[CertificateEntryOffset(PeSpec())], 0x3F0);
    WriteLe32(&table_outside[CertificateEntryOffset(PeSpec()) + 4], 0x100);
    struct Case {
        const char* name;
        Bytes input;
        SfxResult expected;
    };
    const std::vector<Case> cases = {
        {"NotAPeImage", Text("[servers]\r\nmain=x\r\n"), kErrFileInvalid},
        {"NoCertificateEntry", short_directory, kErrFileInvalid},
        {"TableOutsideTheFile", table_outside, kErrFileInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SignFileForCertificateTable(dir.Write("in", c.input).c_str(), dir.Wide("out").c_str(), kTableSize,
                                              Keys().priv[1]),
                  c.expected);
    }
    EXPECT_EQ(SignFileForCertificateTable(dir.Wide("missing").c_str(), dir.Wide("out").c_str(), kTableSize,
                                          Keys().priv[1]),
              kErrFileNotFound);
}

}  // namespace
}  // namespace sigtest
