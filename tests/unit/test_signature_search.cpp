// Finding signature blocks: where each kind may stand, the PE certificate-table case,
// the text window and occurrence rule, and header values that point anywhere.
#include "test_signature_fixtures.h"

namespace sigtest {
namespace {

const Bytes kSig = Pattern(40, 99);  // stands in for r||s

Bytes Tail(const Bytes& b, size_t from) { return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.end()); }

struct BinaryCase {
    const char* name;
    Bytes file;
    SfxResult result;
    uint32_t length;  // signed length when found
};

Bytes PeWithBlock(const Bytes& padding, const PeSpec& spec = PeSpec(), size_t image = kPeHeadSize) {
    Bytes body = MakePeHead(spec);
    body.resize(image, 0x5A);
    return WithCertificateTable(body + BinaryBlock(kSig), padding, Pattern(64, 5), spec);
}

PeSpec Spec(uint16_t machine, bool wide) {
    PeSpec s;
    s.machine = machine;
    s.wide_layout = wide;
    return s;
}

std::vector<BinaryCase> BinaryCases() {
    const uint32_t pe_length = kPeHeadSize;  // the block follows the head directly
    std::vector<BinaryCase> cases = {
        {"TagAtEnd", Pattern(100) + BinaryBlock(kSig), 0, 100},
        {"Exactly48Bytes", BinaryBlock(kSig), 0, 0},
        {"Only47Bytes", Tail(BinaryBlock(kSig), 1), kSfxSignatureInvalid, 0},
        {"TagInsideNonPe", Pattern(100) + BinaryBlock(kSig) + Pattern(30), kSfxSignatureInvalid, 0},
        {"EndWinsOverTable", PeWithBlock({}) + BinaryBlock(kSig), 0,
         static_cast<uint32_t>(PeWithBlock({}).size())},
        {"PeNoPadding", PeWithBlock({}), 0, pe_length},
        {"PeEightZeros", PeWithBlock(Repeat(8, 0)), kSfxSignatureInvalid, 0},
        {"PeNonZeroPadding", PeWithBlock({0, 0, 1}), kSfxSignatureInvalid, 0},
        {"PeZmMagic", [] { PeSpec s; s.dos_magic = 0x4D5A; return PeWithBlock({}, s); }(), 0, pe_length},
        {"PeWrongMagic", [] { PeSpec s; s.dos_magic = 0x4D4D; return PeWithBlock({}, s); }(), kSfxSignatureInvalid, 0},
        {"Pe64BitX64", PeWithBlock({}, Spec(0x8664, true)), 0, pe_length},
        {"Pe64BitItanium", PeWithBlock({}, Spec(0x0200, true)), 0, pe_length},
        // The machine alone picks the layout: a 32-bit machine does not read the
        // 64-bit places, and x64 does not read the 32-bit ones.
        {"Pe32BitMachineWideHeader", PeWithBlock({}, Spec(0x014C, true)), kSfxSignatureInvalid, 0},
        {"PeX64Narrow", PeWithBlock({}, Spec(0x8664, false)), kSfxSignatureInvalid, 0},
        {"PeOptionalHeaderTooSmall", [] { PeSpec s; s.optional_size = 95; return PeWithBlock({}, s); }(),
         kSfxSignatureInvalid, 0},
        {"PeFourDirectories", [] { PeSpec s; s.directory_count = 4; return PeWithBlock({}, s); }(),
         kSfxSignatureInvalid, 0},
        {"PeNoTable", MakePeHead() + Pattern(64), kSfxSignatureInvalid, 0},
    };
    for (uint8_t pad = 1; pad <= 7; ++pad) {
        static const char* names[] = {"", "PePad1", "PePad2", "PePad3", "PePad4", "PePad5", "PePad6", "PePad7"};
        cases.push_back({names[pad], PeWithBlock(Repeat(pad, 0)), 0, pe_length});
    }
    return cases;
}

TEST(SignatureSearch, BinaryBlockPlaces) {
    for (const auto& c : BinaryCases()) {
        SCOPED_TRACE(c.name);
        const Found f = Search(FindBinarySignature, c.file);
        EXPECT_EQ(f.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(f.length, c.length);
            EXPECT_EQ(Bytes(f.stored.begin(), f.stored.begin() + 40), kSig);
        } else {
            EXPECT_EQ(f.length, 0xDEADBEEFu) << "a failed search must leave the outputs alone";
            EXPECT_EQ(f.stored, Bytes(kStoredBytesSize, 0xCC));
        }
    }
}

// Header values that point past the end, wrap 32 bits or lie about the directory
// count must fail cleanly (no read outside the file; the fuzzer checks that with ASan).
TEST(SignatureSearch, HostileHeadersFailCleanly) {
    struct Case {
        const char* name;
        Bytes file;
    };
    auto with = [](uint32_t at, uint32_t value, Bytes b) {
        WriteLe32(&b[at], value);
        return b;
    };
    const Bytes good = PeWithBlock({});
    const uint32_t entry = CertificateEntryOffset(PeSpec());
    Bytes short_count = MakePeHead();
    short_count.resize(PeSpec().header + 116 + 4 + 8);  // the count says 16, the file ends after entry 0
    const std::vector<Case> cases = {
        {"HeaderPointerPastEnd", with(60, 0x7FFFFFF0u, good)},
        {"HeaderPointerWraps", with(60, 0xFFFFFFFEu, good)},
        {"HeaderPointerAtLastBytes", with(60, static_cast<uint32_t>(good.size() - 2), good)},
        {"TableBelow48", with(entry, 40, good)},
        {"TableAt47", with(entry, 47, good)},
        {"TableOnePastEnd", with(entry, static_cast<uint32_t>(good.size() + 1), good)},
        {"TableNearFourGiB", with(entry, 0xFFFFFFF8u, good)},
        {"TableAtSeven", with(entry, 7, good)},
        {"CountLiesAboutEntries", short_count + Bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Search(FindBinarySignature, c.file).result, kSfxSignatureInvalid);
    }
}

// A text block: opening tag, 80 hex digits, closing tag.
Bytes TextBlock(const Bytes& sig, bool lower = false) {
    std::string hex = HexText(sig.data(), sig.size());
    if (!lower)
        for (char& c : hex) c = static_cast<char>(toupper(c));
    return Text(kTextTag) + Text(hex) + Text(kTextTag);
}

Bytes Md5Block(const Bytes& digest, bool lower = false) {
    std::string hex = HexText(digest.data(), digest.size());
    if (!lower)
        for (char& c : hex) c = static_cast<char>(toupper(c));
    return Text(kMd5Tag) + Text(hex) + Text(kMd5Tag);
}

TEST(SignatureSearch, TextBlockWindowAndOccurrenceRule) {
    const Bytes content = Text("[servers]\r\nmain=update.example\r\n");
    const Bytes other = Pattern(40, 7);
    const uint32_t n = static_cast<uint32_t>(content.size());
    const uint32_t second = n + kTextBlockSize;
    struct Case {
        const char* name;
        Bytes file;
        SfxResult result;
        uint32_t length;
        Bytes stored;
    };
    const std::vector<Case> cases = {
        {"AtEnd", content + TextBlock(kSig), 0, n, kSig},
        {"LowerCaseDigits", content + TextBlock(kSig, true), 0, n, kSig},
        {"Trailing99Bytes", content + TextBlock(kSig) + Repeat(99, '\n'), 0, n, kSig},
        {"Trailing100Bytes", content + TextBlock(kSig) + Repeat(100, '\n'), kSfxSignatureInvalid, 0, {}},
        {"BlockAtOffsetZero", TextBlock(kSig), 0, 0, kSig},
        {"OnlyATag", Text(kTextTag), kSfxSignatureInvalid, 0, {}},
        {"MissingOpeningTag", content + Text("XXXXXXXX") + Tail(TextBlock(kSig), 8),
         kSfxSignatureInvalid, 0, {}},
        // Signed twice in a row: the third tag met going back is the first block's.
        {"TwoBlocksUsesFirst", content + TextBlock(kSig) + TextBlock(other), 0, n, kSig},
        {"TwoBlocksThreeTrailing", content + TextBlock(kSig) + TextBlock(other) + Text("\r\n\r"), 0, n, kSig},
        {"TwoBlocksFourTrailing", content + TextBlock(kSig) + TextBlock(other) + Text("\r\n\r\n"), 0, second, other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Found f = Search(FindTextSignature, c.file);
        ASSERT_EQ(f.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(f.length, c.length);
            EXPECT_EQ(Bytes(f.stored.begin(), f.stored.begin() + 40), c.stored);
        }
    }
}

// The digits are read as the runtime's strtoul reads a two-character string.
TEST(SignatureSearch, HexPairsReadLikeStrtoul) {
    struct Case {
        const char* pair;
        uint8_t value;
    };
    const std::vector<Case> cases = {{"A5", 0xA5}, {"a5", 0xA5}, {"0F", 0x0F}, {"G1", 0x00}, {"1G", 0x01},
                                     {" 7", 0x07}, {"+9", 0x09}, {"-1", 0xFF}, {"0x", 0x00}, {"  ", 0x00}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pair);
        std::string hex;
        for (int i = 0; i < 40; ++i) hex += c.pair;
        const Found f = Search(FindTextSignature, Text("x") + Text(kTextTag) + Text(hex) + Text(kTextTag));
        ASSERT_EQ(f.result, 0u);
        EXPECT_EQ(Bytes(f.stored.begin(), f.stored.begin() + 40), Repeat(40, c.value));
    }
}

TEST(SignatureSearch, Md5Block) {
    const Bytes digest = Pattern(16, 3);
    const Bytes content = Text("some text\n");
    const Bytes block = Md5Block(digest);
    struct Case {
        const char* name;
        Bytes file;
        SfxResult result;
        uint32_t length;
    };
    const std::vector<Case> cases = {
        {"AtEnd", content + block, 0, 10},
        {"LowerCase", content + Md5Block(digest, true), 0, 10},
        {"Trailing99", content + block + Repeat(99, ' '), 0, 10},
        {"Trailing100", content + block + Repeat(100, ' '), kSfxSignatureInvalid, 0},
        // The nearest tag is the closing one; an intact block before it is not looked for.
        {"BrokenLastBlockHidesEarlierOne", content + block + Text("--") + Tail(block, 8),
         kSfxSignatureInvalid, 0},
        {"Short", Text("VLM_MD5a"), kSfxSignatureInvalid, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Found f = Search(FindMd5Block, c.file);
        ASSERT_EQ(f.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(f.length, c.length);
            EXPECT_EQ(Bytes(f.stored.begin(), f.stored.begin() + 16), digest);
        }
    }
}

TEST(SignatureSearch, FindSignatureTriesKindsInOrder) {
    Scratch dir;
    const Bytes text_block = TextBlock(kSig);
    struct Case {
        const char* name;
        Bytes file;
        SfxResult result;
        SignatureKind kind;
        uint32_t length;
    };
    const std::vector<Case> cases = {
        {"Binary", Pattern(60) + BinaryBlock(kSig), 0, SignatureKind::kBinary, 60},
        {"Text", Text("abc\r\n") + text_block, 0, SignatureKind::kText, 5},
        {"Md5", Text("abc\r\n") + Md5Block(Pattern(16)), 0, SignatureKind::kMd5, 5},
        // A binary tag that is not at the end falls through to the text search.
        {"BrokenBinaryFallsThroughToText", Text("abc") + text_block + BinaryBlock(kSig) + Repeat(8, 0), 0, SignatureKind::kText, 3},
        {"Nothing", Pattern(300), kSfxSignatureInvalid, SignatureKind::kText, 0},
        {"Empty", {}, kSfxSignatureInvalid, SignatureKind::kText, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = dir.Write(c.name, c.file);
        SignatureKind kind = static_cast<SignatureKind>(77);
        uint32_t length = 0xDEADBEEF;
        ASSERT_EQ(FindSignature(path.c_str(), nullptr, &kind, &length), c.result);
        if (c.result == 0) {
            EXPECT_EQ(kind, c.kind);
            EXPECT_EQ(length, c.length);
        } else {
            EXPECT_EQ(kind, static_cast<SignatureKind>(77));
            EXPECT_EQ(length, 0xDEADBEEFu);
        }
    }
    EXPECT_EQ(FindSignature(dir.Wide("missing").c_str(), nullptr, nullptr, nullptr), kErrFileNotFound);
}

}  // namespace
}  // namespace sigtest
