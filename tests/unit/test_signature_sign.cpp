// Signing: blocks appended to buffers, files signed on disk, and the PE case where the
// block goes in front of a certificate table that moves back behind it.
#include "test_signature_fixtures.h"

namespace sigtest {
namespace {

TEST(SignatureSign, AppendedBlocksAreFoundOverTheOldBytes) {
    SIGTEST_REQUIRE_KEYS();
    const Bytes content = Text("line one\r\nline two\r\n");
    struct Case {
        const char* name;
        SignatureKind kind;
        Status (*search)(CGenFile&, uint8_t*, uint32_t*);
        uint32_t block_size;
    };
    const std::vector<Case> cases = {
        {"Binary", SignatureKind::kBinary, FindBinarySignature, kBinaryBlockSize},
        {"Text", SignatureKind::kText, FindTextSignature, kTextBlockSize},
        {"Md5", SignatureKind::kMd5, FindMd5Block, kMd5BlockSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = content;
        const Status r = c.kind == SignatureKind::kBinary ? AppendBinaryBlock(data, Keys().priv[0])
                            : c.kind == SignatureKind::kText ? AppendTextBlock(data, Keys().priv[0])
                                                     : AppendMd5Block(data);
        ASSERT_EQ(r, 0u);
        ASSERT_EQ(data.size(), content.size() + c.block_size);
        EXPECT_TRUE(std::equal(content.begin(), content.end(), data.begin()));
        const Found f = Search(c.search, data);
        EXPECT_EQ(f.result, 0u);
        EXPECT_EQ(f.length, content.size());
    }
}

// Text that already ends with a tag of its own would make the search pick that tag:
// the block is refused rather than appended where it would never be found.
TEST(SignatureSign, TextBlockThatWouldNotBeFoundIsRefused) {
    SIGTEST_REQUIRE_KEYS();
    const Bytes content = Text("notes ") + Text(kTextTag) + Text("abc");
    Bytes data = content;
    EXPECT_EQ(AppendTextBlock(data, Keys().priv[0]), kSfxSignatureInvalid);
    EXPECT_EQ(data, content);
}

struct PeFile {
    Bytes bytes;
    uint32_t table_offset;
    Bytes table;
};

// A PE head and body of image bytes, then padding and a certificate table, as a code
// signer leaves it.
PeFile MakeSignedPe(size_t image, size_t padding, const Bytes& trailer = {}) {
    Bytes body = MakePeHead();
    body.resize(image, 0x33);
    const Bytes table = Pattern(72, 9);
    PeFile pe;
    pe.bytes = WithCertificateTable(body, Repeat(padding, 0), table) + trailer;
    pe.table_offset = static_cast<uint32_t>(image + padding);
    pe.table = table;
    return pe;
}

TEST(SignatureSign, PeBlockGoesBeforeTheCertificateTable) {
    SIGTEST_REQUIRE_KEYS();
    Scratch dir;
    const uint32_t entry = CertificateEntryOffset(PeSpec());
    struct Case {
        const char* name;
        size_t image, padding;
        Bytes trailer;
        uint32_t padding_after_block;
    };
    const std::vector<Case> cases = {
        {"Aligned", 0x400, 0, {}, 0},
        {"AlignedAfterSignerPadding", 0x3FB, 5, {}, 0},
        {"UnalignedTable", 0x403, 0, {}, 5},
        {"DataAfterTable", 0x400, 0, Text("overlay"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PeFile pe = MakeSignedPe(c.image, c.padding, c.trailer);
        const std::wstring in = dir.Write("in.exe", pe.bytes);
        const std::wstring out = dir.Wide("out.exe");
        SignFileReport report;
        ASSERT_EQ(SignFile(in.c_str(), out.c_str(), SignatureKind::kBinary, &Keys().priv[1], &report), 0u);
        const Bytes got = dir.Read("out.exe");

        const uint32_t moved = pe.table_offset + kBinaryBlockSize + c.padding_after_block;
        EXPECT_TRUE(report.certificate_table_moved);
        EXPECT_EQ(report.certificate_table_offset, moved);
        EXPECT_EQ(report.signed_length, pe.table_offset);
        EXPECT_EQ(moved % 8, 0u);
        EXPECT_EQ(ReadLe32(&got[entry]), moved) << "the header entry names the table's new place";
        EXPECT_EQ(ReadLe32(&got[entry + 4]), pe.table.size()) << "its size is unchanged";
        ASSERT_EQ(got.size(), pe.bytes.size() + kBinaryBlockSize + c.padding_after_block);
        EXPECT_EQ(Bytes(got.begin() + moved, got.end()), pe.table + c.trailer);
        EXPECT_EQ(Bytes(got.begin() + moved - c.padding_after_block - 8, got.begin() + moved - c.padding_after_block),
                  Text(kBinaryTag));

        VerifyOutcome outcome;
        EXPECT_EQ(VerifyFileWithKeys(VerifyMode::kSigned, out.c_str(), Keys().sets, &outcome), 0u);
        EXPECT_EQ(outcome.signed_length, pe.table_offset);
        EXPECT_EQ(outcome.key_set, 1);

        // The table lies outside the signed region; the header entry does not.
        Bytes table_changed = got;
        table_changed[moved + 3] ^= 0xFF;
        table_changed.back() ^= 0xFF;
        EXPECT_EQ(VerifyFileWithKeys(VerifyMode::kSigned, dir.Write("t.exe", table_changed).c_str(), Keys().sets), 0u);
        Bytes entry_size_changed = got;
        entry_size_changed[entry + 4] ^= 0x01;
        EXPECT_EQ(VerifyFileWithKeys(VerifyMode::kSigned, dir.Write("e.exe", entry_size_changed).c_str(), Keys().sets),
                  kSfxSignatureInvalid);
    }
}

TEST(SignatureSign, FilesOfEveryKind) {
    SIGTEST_REQUIRE_KEYS();
    Scratch dir;
    const Bytes text = Text("[list]\r\na=1\r\n");
    struct Case {
        const char* name;
        Bytes content;
        SignatureKind kind;
        VerifyMode mode;
    };
    const std::vector<Case> cases = {
        {"PlainBinary", Pattern(10000), SignatureKind::kBinary, VerifyMode::kSigned},
        {"EmptyBinary", {}, SignatureKind::kBinary, VerifyMode::kSigned},
        {"Text", text, SignatureKind::kText, VerifyMode::kSigned},
        {"Md5", text, SignatureKind::kMd5, VerifyMode::kMd5Only},
        // A PE head without a certificate table is signed at the end like any file.
        {"PeWithoutTable", MakePeHead() + Pattern(100), SignatureKind::kBinary, VerifyMode::kSigned},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring in = dir.Write("in", c.content);
        const std::wstring out = dir.Wide("out");
        SignFileReport report;
        ASSERT_EQ(SignFile(in.c_str(), out.c_str(), c.kind, c.kind == SignatureKind::kMd5 ? nullptr : &Keys().priv[0],
                           &report),
                  0u);
        EXPECT_FALSE(report.certificate_table_moved);
        EXPECT_EQ(report.signed_length, c.content.size());
        const Bytes got = dir.Read("out");
        EXPECT_TRUE(std::equal(c.content.begin(), c.content.end(), got.begin()));
        EXPECT_EQ(VerifyFileWithKeys(c.mode, out.c_str(), Keys().sets), 0u);
    }
}

TEST(SignatureSign, FileRefusals) {
    SIGTEST_REQUIRE_KEYS();
    Scratch dir;
    PeFile pe = MakeSignedPe(0x400, 0);
    WriteLe32(&pe.bytes[CertificateEntryOffset(PeSpec()) + 4], 0x10000);  // table longer than the file
    const std::wstring out = dir.Wide("out");
    EXPECT_EQ(SignFile(dir.Write("bad.exe", pe.bytes).c_str(), out.c_str(), SignatureKind::kBinary, &Keys().priv[1]),
              kErrFileInvalid);
    EXPECT_EQ(SignFile(dir.Wide("missing").c_str(), out.c_str(), SignatureKind::kBinary, &Keys().priv[1]), kErrFileNotFound);
    EXPECT_EQ(SignFile(dir.Write("t", Text("x")).c_str(), out.c_str(), SignatureKind::kText, nullptr), kErrInvalidParameter);
    DsaPrivateKey no_key;
    EXPECT_EQ(SignFile(dir.Write("t", Text("x")).c_str(), out.c_str(), SignatureKind::kBinary, &no_key), kErrInvalidParameter);
}

}  // namespace
}  // namespace sigtest
