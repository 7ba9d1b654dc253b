// Deterministic DSA nonces: RFC 6979's own DSA vectors (appendix A.2.1, the 1024-bit key
// with SHA-256) through the generator and the signer, the program's case (a 16-byte MD5
// digest under a 160-bit q) against a separate implementation of section 3.2, and what
// determinism means for the blocks: same key and bytes, same signature.
#include "test_signature_fixtures.h"

#include "signature/dsa_nonce.h"

namespace sigtest {
namespace {

uint8_t Nibble(char c) {
    return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(Nibble(hex[i]) << 4 | Nibble(hex[i + 1])));
    return out;
}

// RFC 6979, A.2.1: DSA, 1024 bits (p of 1024 bits, q of 160 bits).
DsaPrivateKey Rfc6979Key() {
    DsaPrivateKey key;
    key.pub.p = FromHex(
        "86F5CA03DCFEB225063FF830A0C769B9DD9D6153AD91D7CE27F787C43278B447E6533B86B18BED6E8A48B784A14C252C"
        "5BE0DBF60B86D6385BD2F12FB763ED8873ABFD3F5BA2E0A8C0A59082EAC056935E529DAF7C610467899C77ADEDFC846C"
        "881870B7B19B2B58F9BE0521A17002E3BDD6B86685EE90B3D9A1B02B782B1779");
    key.pub.q = FromHex("996F967F6C8E388D9E28D01E205FBA957A5698B1");
    key.pub.g = FromHex(
        "07B0F92546150B62514BB771E2A0C0CE387F03BDA6C56B505209FF25FD3C133D89BBCD97E904E09114D9A7DEFDEADFC9"
        "078EA544D2E401AEECC40BB9FBBF78FD87995A10A1C27CB7789B594BA7EFB5C4326A9FE59A070E136DB77175464ADCA4"
        "17BE5DCE2F40D10A46A3A3943F26AB7FD9C0398FF8C76EE0A56826A8A88F1DBD");
    key.pub.y = FromHex(
        "5DF5E01DED31D0297E274E1691C192FE5868FEF9E19A84776454B100CF16F65392195A38B90523E2542EE61871C0440C"
        "B87C322FC4B4D2EC5E1E7EC766E1BE8D4CE935437DC11C3C8FD426338933EBFE739CB3465F4D3668C5E473508253B1E6"
        "82F65CBDC4FAE93C2EA212390E54905A86E2223170B44EAA7DA5DD9FFCFB7F3B");
    key.x = FromHex("411602CB19A6CCC34494D79D98EF1E7ED5AF25F7");
    return key;
}

DsaKeySet SetOf(const DsaPrivateKey& key) {
    DsaKeySet set;
    const Status r = ToKeySet(key.pub, set);
    EXPECT_TRUE(r.ok()) << r.detail();
    return set;
}

struct Vector {
    const char* name;
    const char* hash;  // the message's hash as the signer gets it
    const char* k;
    const char* r;
    const char* s;
};

// The first two rows are the RFC's (A.2.1, "With SHA-256"); for "sample" the first
// candidate is at or above q and rejected (step h.3), for "test" the first one holds.
// The MD5 rows are the program's case: a 128-bit digest, shorter than q, which bits2int
// keeps whole and bits2octets pads to 20 bytes; their values come from a separate
// implementation of section 3.2 (Python's hmac and hashlib), the first row again with a
// rejected first candidate.
const Vector kVectors[] = {
    {"Sha256Sample", "af2bdbe1aa9b6ec1e2ade1d694f41fc71a831d0268e9891562113d8a62add1bf",
     "519BA0546D0C39202A7D34D7DFA5E760B318BCFB", "81F2F5850BE5BC123C43F71A3033E9384611C545",
     "4CDD914B65EB6C66A8AAAD27299BEE6B035F5E89"},
    {"Sha256Test", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
     "5A67592E8128E03A417B0484410FB72C0B630E1A", "22518C127299B0F6FDC9872B282B9E70D0790812",
     "6837EC18F150D55DE95B5E29BE7AF5D01E4FE160"},
    {"Md5Sample", "5e8ff9bf55ba3508199d22e984129be6", "98456B2EFC2791BE7C9CF302BDD1CEF9FEA75341",
     "34B470DCB934F4CAA9C5F2253683714BC879E27A", "0C611223BABE643F9B58BE762BAEA2C2F4025E57"},
    {"Md5Test", "098f6bcd4621d373cade4e832627b4f6", "2D69A47050EBBF8FC74F29B20A221704E7CB7E26",
     "4D3CB43840D012FE342DFBDC7A3BC6B9B9517B40", "7D975727F39D8C6F67A8674FD2CCE7668BDCEF40"},
};

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(SignatureNonce, Rfc6979VectorsGiveTheirKAndSignature) {
    const DsaPrivateKey key = Rfc6979Key();
    const DsaKeySet set = SetOf(key);
    BigNumber q, x;
    ASSERT_TRUE(q.Read(key.pub.q.data(), key.pub.q.size()) && x.Read(key.x.data(), key.x.size()));
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.name);
        const Bytes hash = FromHex(v.hash);
        Rfc6979Nonces nonces;
        ASSERT_TRUE(nonces.Start(q.get(), x.get(), hash.data(), hash.size()));
        BigNumber k;
        ASSERT_TRUE(nonces.Next(k));
        uint8_t k_bytes[20];
        ASSERT_TRUE(k.Write(k_bytes, sizeof k_bytes));
        EXPECT_EQ(Upper(HexText(k_bytes, 20)), v.k);

        Rfc6979Nonces signing;
        uint8_t sig[40];
        ASSERT_EQ(SignHash(key, hash.data(), hash.size(), signing, sig, 20), 0u);
        EXPECT_EQ(Upper(HexText(sig, 20)), v.r);
        EXPECT_EQ(Upper(HexText(sig + 20, 20)), v.s);
        if (hash.size() == kMd5DigestSize) {
            // The program's verifier takes the 16-byte case, and SignDigest is that path.
            uint8_t same[40];
            ASSERT_EQ(SignDigest(key, hash.data(), same), 0u);
            EXPECT_EQ(HexText(same, 40), HexText(sig, 40));
            EXPECT_EQ(VerifyDsaDigestWithKey(hash.data(), 16, sig, set), 0u);
        }
    }
}

TEST(SignatureNonce, LaterCandidatesFollowTheUpdateOfStepH3) {
    // After a candidate the signer cannot use (r or s zero), the next one comes after
    // K = HMAC_K(V || 0x00), V = HMAC_K(V): for "sample" with SHA-256 that is the
    // candidate after the published k, which the separate implementation gives as well.
    const DsaPrivateKey key = Rfc6979Key();
    BigNumber q, x, k;
    ASSERT_TRUE(q.Read(key.pub.q.data(), key.pub.q.size()) && x.Read(key.x.data(), key.x.size()));
    const Bytes hash = FromHex(kVectors[0].hash);
    Rfc6979Nonces nonces;
    ASSERT_TRUE(nonces.Start(q.get(), x.get(), hash.data(), hash.size()));
    uint8_t first[20], second[20];
    ASSERT_TRUE(nonces.Next(k) && k.Write(first, 20));
    ASSERT_TRUE(nonces.Next(k) && k.Write(second, 20));
    EXPECT_EQ(Upper(HexText(first, 20)), kVectors[0].k);
    EXPECT_EQ(Upper(HexText(second, 20)), "4181132B0C376EA04BB7BA7C8D9129ED10B656A3");
    // Starting again gives the same sequence: nothing of one signature leaks into the next.
    ASSERT_TRUE(nonces.Start(q.get(), x.get(), hash.data(), hash.size()));
    ASSERT_TRUE(nonces.Next(k) && k.Write(second, 20));
    EXPECT_EQ(HexText(first, 20), HexText(second, 20));
}

TEST(SignatureNonce, BitsToIntKeepsTheLeftmostBitsOfQsLength) {
    struct Case {
        const char* name;
        const char* bytes;
        int q_bits;
        const char* value;  // 20 bytes
    };
    const Case cases[] = {
        {"ShorterKeptWhole", "5e8ff9bf55ba3508199d22e984129be6", 160, "000000005E8FF9BF55BA3508199D22E984129BE6"},
        {"LongerCut", "af2bdbe1aa9b6ec1e2ade1d694f41fc71a831d0268e9891562113d8a62add1bf", 160,
         "AF2BDBE1AA9B6EC1E2ADE1D694F41FC71A831D02"},
        {"CutInsideAByte", "800000000000000000000000000000000000000001", 157, "1000000000000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes in = FromHex(c.bytes);
        BigNumber n;
        ASSERT_TRUE(BitsToInt(in.data(), in.size(), c.q_bits, n));
        uint8_t out[20];
        ASSERT_TRUE(n.Write(out, 20));
        EXPECT_EQ(Upper(HexText(out, 20)), c.value);
    }
}

TEST(SignatureNonce, BlocksAreTheSameForTheSameKeyAndBytes) {
    SIGTEST_REQUIRE_KEYS();
    const Bytes data = Pattern(5000, 3);
    struct Case {
        const char* name;
        SignatureKind kind;
    };
    for (const Case& c : {Case{"Binary", SignatureKind::kBinary}, Case{"Text", SignatureKind::kText}}) {
        SCOPED_TRACE(c.name);
        auto sign = [&](const Bytes& in, int set) {
            Bytes out = in;
            const Status r = c.kind == SignatureKind::kBinary ? AppendBinaryBlock(out, Keys().priv[set])
                                                         : AppendTextBlock(out, Keys().priv[set]);
            EXPECT_EQ(r, 0u);
            return out;
        };
        const Bytes text = Text("[servers]\r\nmain=update.example\r\n");
        const Bytes& in = c.kind == SignatureKind::kBinary ? data : text;
        const Bytes a = sign(in, 0);
        EXPECT_EQ(a, sign(in, 0));
        EXPECT_NE(a, sign(in, 2));
        Bytes changed = in;
        changed[3] ^= 1;
        const Bytes b = sign(changed, 0);
        EXPECT_NE(Bytes(a.end() - 48, a.end()), Bytes(b.end() - 48, b.end()));
    }
}

}  // namespace
}  // namespace sigtest
