// Verification: the DSA equation and its range checks, the modes, the order in which
// the key sets are tried, and what tampering does to each kind of block.
#include "test_signature_fixtures.h"

namespace sigtest {
namespace {

// Appends one block of the given kind to a copy of data and returns it. The MD5 kind takes no key,
// yet Keys().priv[set] is still looked up, so set must be a valid index for every kind. A failed
// append only records an EXPECT failure, and the unsigned or partly built data is still returned.
Bytes Signed(Bytes data, SignatureKind kind, int32_t set) {
    const DsaPrivateKey& key = Keys().priv[set];
    Status r = kind == SignatureKind::kBinary ? AppendBinaryBlock(data, key)
                  : kind == SignatureKind::kText ? AppendTextBlock(data, key)
                                         : AppendMd5Block(data);
    EXPECT_EQ(r, 0u);
    return data;
}

// The content has CRLF line ends and one byte at or above 0x80, which lets the text-signature
// cases change line ends and high bytes. It has exactly three "\r\n" pairs, so turning them into
// "\n" shortens it by 3 bytes.
const Bytes kIni = Text("[servers]\r\nmain=update.example\r\nmirror=m\xE9tro.example\r\n");

TEST(SignatureVerify, DsaDigestHoldsOnlyForItsKeyAndDigest) {
    SIGTEST_REQUIRE_KEYS();
    const Bytes digest = Pattern(16, 11);
    uint8_t sig[40];
    // A signature is 40 bytes: r in the first 20 and s in the last 20, as the split further down
    // shows.
    ASSERT_EQ(SignDigest(Keys().priv[2], digest.data(), sig), 0u);
    EXPECT_EQ(VerifyDsaDigestWithKey(digest.data(), 16, sig, Keys().sets[2]), 0u);
    EXPECT_EQ(VerifyDsaDigestWithKey(digest.data(), 16, sig, Keys().sets[1]), kSfxSignatureInvalid);
    Bytes other = digest;
    other[15] ^= 1;
    EXPECT_EQ(VerifyDsaDigestWithKey(other.data(), 16, sig, Keys().sets[2]), kSfxSignatureInvalid);
    // Byte 39 lies in the s half, so only s is changed here.
    sig[39] ^= 1;
    EXPECT_EQ(VerifyDsaDigestWithKey(digest.data(), 16, sig, Keys().sets[2]), kSfxSignatureInvalid);

    // k derives from the key and the digest: one digest signed twice gives one
    // signature, another digest another, and both hold.
    uint8_t a[40], b[40], c[40];
    // Signing the same digest twice with one key must give the same 40 bytes. A different digest
    // must give a different r, which is the first 20 bytes compared on the line below.
    ASSERT_EQ(SignDigest(Keys().priv[0], digest.data(), a), 0u);
    ASSERT_EQ(SignDigest(Keys().priv[0], digest.data(), b), 0u);
    ASSERT_EQ(SignDigest(Keys().priv[0], other.data(), c), 0u);
    EXPECT_EQ(HexText(a, 40), HexText(b, 40));
    EXPECT_NE(HexText(a, 20), HexText(c, 20));
    EXPECT_EQ(VerifyDsaDigestWithKey(digest.data(), 16, a, Keys().sets[0]), 0u);
    EXPECT_EQ(VerifyDsaDigestWithKey(other.data(), 16, c, Keys().sets[0]), 0u);
}

// Each case puts r or s outside 1..q-1. The exponentiation counter is read before each call and
// must not have moved after it, so the range check has to come before any modular work.
TEST(SignatureVerify, OutOfRangeRAndSRefusedWithoutExponentiation) {
    SIGTEST_REQUIRE_KEYS();
    const DsaKeySet& set = Keys().sets[0];
    const Bytes digest = Pattern(16, 12);
    uint8_t good[40];
    ASSERT_EQ(SignDigest(Keys().priv[0], digest.data(), good), 0u);
    const Bytes r(good, good + 20), s(good + 20, good + 40);
    const Bytes q(set.q, set.q + 20), zero(20, 0);
    Bytes q_plus_one = q;
    // Adds one to q read as a 20-byte big-endian number. The loop starts at the last byte and
    // carries while a byte wraps to zero, so a q ending in 0xFF becomes ...00 with the byte before
    // it raised by one.
    for (int i = 19; i >= 0 && ++q_plus_one[i] == 0; --i) {
    }
    struct Case {
        const char* name;
        Bytes r, s;
    };
    const std::vector<Case> cases = {
        {"RZero", zero, s}, {"SZero", r, zero}, {"REqualsQ", q, s},
        {"SEqualsQ", r, q}, {"RAboveQ", q_plus_one, s}, {"SAboveQ", r, Repeat(20, 0xFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes sig = c.r + c.s;
        const uint64_t before = DsaExponentiationCount();
        EXPECT_EQ(VerifyDsaDigestWithKey(digest.data(), 16, sig.data(), set), kSfxSignatureInvalid);
        EXPECT_EQ(DsaExponentiationCount(), before);
    }
    const uint64_t before = DsaExponentiationCount();
    EXPECT_EQ(VerifyDsaDigestWithKey(digest.data(), 16, good, set), 0u);
    // A valid signature must raise the counter by exactly one, which shows the counter would have
    // caught an exponentiation in the cases above.
    EXPECT_EQ(DsaExponentiationCount(), before + 1) << "the counter must see a real check";
}

TEST(SignatureVerify, KeySetOfWrongSizeIsRefused) {
    SIGTEST_REQUIRE_KEYS();
    DsaKeySet small_q = Keys().sets[0];
    // Clearing the leading byte leaves q with only 19 significant bytes, so its width no longer
    // matches the 40-byte signature and the set is refused.
    small_q.q[0] = 0;  // q of 19 bytes: 2n is not 40
    const Bytes digest = Pattern(16, 13);
    uint8_t sig[40];
    ASSERT_EQ(SignDigest(Keys().priv[0], digest.data(), sig), 0u);
    EXPECT_EQ(VerifyDsaDigestWithKey(digest.data(), 16, sig, small_q), kSfxSignatureInvalid);
    DsaKeySet even_p = Keys().sets[0];
    // p[127] is the last and least significant byte. Clearing its low bit makes p even, and that
    // set must be refused as well.
    even_p.p[127] &= 0xFE;
    EXPECT_EQ(VerifyDsaDigestWithKey(digest.data(), 16, sig, even_p), kSfxSignatureInvalid);
}

// Each row gives one mode's result for a binary-signed, text-signed, MD5-signed, unsigned and
// missing file. kNone accepts all five, even the missing one. Every other mode reports
// kErrFileNotFound for a missing file and refuses the unsigned one. kSigned refuses MD5 blocks,
// kMd5Only refuses both DSA kinds, and an unknown mode value such as 17 behaves like kAny.
TEST(SignatureVerify, ModesAcceptTheirKinds) {
    SIGTEST_REQUIRE_KEYS();
    Scratch dir;
    const std::wstring binary = dir.Write("binary", Signed(Pattern(300), SignatureKind::kBinary, 1));
    const std::wstring text = dir.Write("text", Signed(kIni, SignatureKind::kText, 0));
    const std::wstring md5 = dir.Write("md5", Signed(kIni, SignatureKind::kMd5, 0));
    const std::wstring none = dir.Write("none", Pattern(300));
    const std::wstring missing = dir.Wide("missing");
    const SfxResult bad = kSfxSignatureInvalid;
    struct Case {
        const char* name;
        VerifyMode mode;
        SfxResult binary, text, md5, none, missing;
    };
    const std::vector<Case> cases = {
        {"None", VerifyMode::kNone, 0, 0, 0, 0, 0},
        {"Any", VerifyMode::kAny, 0, 0, 0, bad, kErrFileNotFound},
        {"Signed", VerifyMode::kSigned, 0, 0, bad, bad, kErrFileNotFound},
        {"Md5Only", VerifyMode::kMd5Only, bad, bad, 0, bad, kErrFileNotFound},
        {"UnknownActsAsAny", static_cast<VerifyMode>(17), 0, 0, 0, bad, kErrFileNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VerifyFileWithKeys(c.mode, binary.c_str(), Keys().sets), c.binary);
        EXPECT_EQ(VerifyFileWithKeys(c.mode, text.c_str(), Keys().sets), c.text);
        EXPECT_EQ(VerifyFileWithKeys(c.mode, md5.c_str(), Keys().sets), c.md5);
        EXPECT_EQ(VerifyFileWithKeys(c.mode, none.c_str(), Keys().sets), c.none);
        EXPECT_EQ(VerifyFileWithKeys(c.mode, missing.c_str(), Keys().sets), c.missing);
    }
}

// Binary blocks try sets 1, 0, 2 (never 3); text blocks 1, 3, 0, 2.
TEST(SignatureVerify, KeySetOrder) {
    // The reported key_set is the set that signed the file when it is accepted, and -1 when it is
    // refused. A binary block signed with set 3 is refused because binary blocks never try that
    // set.
    SIGTEST_REQUIRE_KEYS();
    Scratch dir;
    struct Case {
        const char* name;
        SignatureKind kind;
        int32_t signed_with;
        SfxResult result;
    };
    const std::vector<Case> cases = {
        {"BinarySet1", SignatureKind::kBinary, 1, 0}, {"BinarySet0", SignatureKind::kBinary, 0, 0},
        {"BinarySet2", SignatureKind::kBinary, 2, 0}, {"BinarySet3Never", SignatureKind::kBinary, 3, kSfxSignatureInvalid},
        {"TextSet1", SignatureKind::kText, 1, 0},     {"TextSet3", SignatureKind::kText, 3, 0},
        {"TextSet0", SignatureKind::kText, 0, 0},     {"TextSet2", SignatureKind::kText, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = c.kind == SignatureKind::kBinary ? Pattern(200) : kIni;
        const std::wstring path = dir.Write(c.name, Signed(data, c.kind, c.signed_with));
        VerifyOutcome outcome;
        EXPECT_EQ(VerifyFileWithKeys(VerifyMode::kSigned, path.c_str(), Keys().sets, &outcome), c.result);
        EXPECT_EQ(outcome.key_set, c.result == 0 ? c.signed_with : -1);
    }
}

// With the signing key placed in several slots, the first slot tried wins: the slot
// reported shows the order itself.
TEST(SignatureVerify, KeySetOrderBySlots) {
    // Worked example, "ZeroTwoThree", with k in slots 0, 2 and 3: binary blocks try slot 1 (x),
    // then slot 0 (k), and report 0. Text blocks try 1 (x), then 3 (k), and report 3. In
    // "OnlyThree" the binary block runs out of slots and reports -1.
    SIGTEST_REQUIRE_KEYS();
    Scratch dir;
    const DsaKeySet& k = Keys().sets[0];  // the signing key
    const DsaKeySet& x = Keys().sets[1];  // any other key
    const std::wstring binary = dir.Write("b", Signed(Pattern(100), SignatureKind::kBinary, 0));
    const std::wstring text = dir.Write("t", Signed(kIni, SignatureKind::kText, 0));
    struct Case {
        const char* name;
        std::vector<const DsaKeySet*> slots;
        int32_t binary_set, text_set;  // -1: refused
    };
    const std::vector<Case> cases = {
        {"Everywhere", {&k, &k, &k, &k}, 1, 1},
        {"ZeroTwoThree", {&k, &x, &k, &k}, 0, 3},
        {"ZeroAndTwo", {&k, &x, &k, &x}, 0, 0},
        {"TwoAndThree", {&x, &x, &k, &k}, 2, 3},
        {"OnlyTwo", {&x, &x, &k, &x}, 2, 2},
        {"OnlyThree", {&x, &x, &x, &k}, -1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The chosen keys are copied into a local array of kKeySetCount sets, so the same key can
        // sit in several slots at once.
        DsaKeySet sets[kKeySetCount];
        for (int i = 0; i < kKeySetCount; ++i) sets[i] = *c.slots[i];
        VerifyOutcome b, t;
        EXPECT_EQ(VerifyFileWithKeys(VerifyMode::kAny, binary.c_str(), sets, &b), c.binary_set < 0 ? kSfxSignatureInvalid : 0u);
        EXPECT_EQ(VerifyFileWithKeys(VerifyMode::kAny, text.c_str(), sets, &t), c.text_set < 0 ? kSfxSignatureInvalid : 0u);
        EXPECT_EQ(b.key_set, c.binary_set);
        EXPECT_EQ(t.key_set, c.text_set);
    }
}

TEST(SignatureVerify, AnyChangedByteOfABinaryRegionRefuses) {
    SIGTEST_REQUIRE_KEYS();
    Scratch dir;
    const Bytes original = Signed(Pattern(64, 21), SignatureKind::kBinary, 1);
    const std::wstring path = dir.Wide("f");
    for (size_t i = 0; i < original.size(); ++i) {
        // Each pass starts again from the original file, so exactly one bit of one byte differs
        // from it.
        Bytes changed = original;
        changed[i] ^= 0x01;
        dir.Write("f", changed);
        const Status r = VerifyFileWithKeys(VerifyMode::kAny, path.c_str(), Keys().sets);
        // Changing the tag leaves no block at all; every change refuses.
        ASSERT_EQ(r, kSfxSignatureInvalid) << "byte " << i;
    }
    // Bytes after the block do not count: a binary block followed by junk is not at
    // the end, so that case needs a certificate table (see the signing tests).
    dir.Write("f", original);
    // Writing the untouched file back and accepting it shows that the refusals above came from the
    // flipped bytes alone.
    EXPECT_EQ(VerifyFileWithKeys(VerifyMode::kAny, path.c_str(), Keys().sets), 0u);
}

// Line-end changes, inserted tabs and changes to bytes at or above 0x80 leave the text signature
// valid. Changing or adding a printable byte refuses it.
TEST(SignatureVerify, TextSignatureCoversPrintableBytesOnly) {
    SIGTEST_REQUIRE_KEYS();
    Scratch dir;
    const Bytes original = Signed(kIni, SignatureKind::kText, 0);
    const size_t region = kIni.size();
    // Replaces from with to only where the match lies wholly inside the first limit bytes; the
    // block after the content is copied unchanged. Worked example: CRLF to LF shrinks the content
    // by 3 bytes, so the second pass uses region - 3 as its limit to cover exactly the converted
    // text.
    auto replace_all = [](Bytes b, const std::string& from, const std::string& to, size_t limit) {
        Bytes out;
        const Bytes f = Text(from);
        for (size_t i = 0; i < b.size();) {
            if (i < limit && i + f.size() <= limit && std::equal(f.begin(), f.end(), b.begin() + i)) {
                out.insert(out.end(), to.begin(), to.end());
                i += f.size();
            } else {
                out.push_back(b[i++]);
            }
        }
        return out;
    };
    // Every content byte at or above 0x80 becomes 0xFF, and the signature still holds.
    Bytes high = original;
    for (size_t i = 0; i < region; ++i)
        if (high[i] >= 0x80) high[i] = 0xFF;
    Bytes printable = original;
    // The byte at index 1 is the lowercase 's' of "servers". Making it uppercase is a printable
    // change and must be refused.
    printable[1] = 'S';
    struct Case {
        const char* name;
        Bytes file;
        SfxResult result;
    };
    const std::vector<Case> cases = {
        {"Unchanged", original, 0},
        {"CrLfToLf", replace_all(original, "\r\n", "\n", region), 0},
        {"LfToCrLfAgain", replace_all(replace_all(original, "\r\n", "\n", region), "\n", "\r\n", region - 3), 0},
        {"HighBytesChanged", high, 0},
        {"TabInserted", replace_all(original, "=", "\t=", region), 0},
        {"PrintableChanged", printable, kSfxSignatureInvalid},
        {"PrintableAdded", Text("x") + original, kSfxSignatureInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VerifyFileWithKeys(VerifyMode::kSigned, dir.Write(c.name, c.file).c_str(), Keys().sets), c.result);
    }
}

// MD5 blocks need no DSA keys, so this test runs without SIGTEST_REQUIRE_KEYS.
TEST(SignatureVerify, Md5BlockComparesDigests) {
    Scratch dir;
    Bytes file = kIni;
    ASSERT_EQ(AppendMd5Block(file), 0u);
    Bytes lower = file;
    // Lowercases the 32 bytes that start 8 bytes after the content. The file still verifies, so
    // letter case in that part of the block does not matter.
    for (size_t i = kIni.size() + 8; i < kIni.size() + 40; ++i) lower[i] = static_cast<uint8_t>(tolower(lower[i]));
    Bytes changed = file;
    // Changes the first content byte from '[' to '(', which must make the digests differ.
    changed[0] = '(';
    EXPECT_EQ(VerifyFile(VerifyMode::kMd5Only, dir.Write("upper", file).c_str()), 0u);
    EXPECT_EQ(VerifyFile(VerifyMode::kMd5Only, dir.Write("lower", lower).c_str()), 0u);
    EXPECT_EQ(VerifyFile(VerifyMode::kMd5Only, dir.Write("changed", changed).c_str()), kSfxSignatureInvalid);
}

// A block at offset 0 signs no bytes: its digest is that of nothing, not of the block.
TEST(SignatureVerify, EmptySignedRegion) {
    SIGTEST_REQUIRE_KEYS();
    Scratch dir;
    VerifyOutcome outcome;
    // Signs empty data, so the block itself starts at offset 0 and the signed length must be
    // reported as zero.
    EXPECT_EQ(VerifyFileWithKeys(VerifyMode::kAny, dir.Write("e", Signed({}, SignatureKind::kBinary, 1)).c_str(), Keys().sets,
                                 &outcome),
              0u);
    EXPECT_EQ(outcome.signed_length, 0u);
}

// The compiled-in sets: what the program itself trusts.
TEST(SignatureVerify, CompiledInKeySets) {
    SIGTEST_REQUIRE_KEYS();
    // Skipped when the fixture private keys do not match the key sets built into the program.
    if (!Keys().compiled_in) GTEST_SKIP() << "the compiled-in keys have no private keys in this build tree";
    Scratch dir;
    EXPECT_EQ(VerifyFile(VerifyMode::kSigned, dir.Write("b1", Signed(Pattern(100), SignatureKind::kBinary, 1)).c_str()), 0u);
    EXPECT_EQ(VerifyFile(VerifyMode::kSigned, dir.Write("b3", Signed(Pattern(100), SignatureKind::kBinary, 3)).c_str()),
              kSfxSignatureInvalid);
    EXPECT_EQ(VerifyFile(VerifyMode::kSigned, dir.Write("t3", Signed(kIni, SignatureKind::kText, 3)).c_str()), 0u);
    const Bytes digest = Pattern(16, 30);
    uint8_t sig[40];
    ASSERT_EQ(SignDigest(Keys().priv[2], digest.data(), sig), 0u);
    // VerifyDsaDigest picks one compiled-in set by index instead of taking a key set.
    EXPECT_EQ(VerifyDsaDigest(digest.data(), 16, sig, 2), 0u);
    EXPECT_EQ(VerifyDsaDigest(digest.data(), 16, sig, 0), kSfxSignatureInvalid);
    // Any index but 1, 2 and 3 selects set 0.
    ASSERT_EQ(SignDigest(Keys().priv[0], digest.data(), sig), 0u);
    // Indices 4, -1 and 1000 all fall back to set 0, so a signature made with key 0 verifies under
    // each of them.
    for (int32_t index : {0, 4, -1, 1000}) EXPECT_EQ(VerifyDsaDigest(digest.data(), 16, sig, index), 0u) << index;
}

}  // namespace
}  // namespace sigtest
