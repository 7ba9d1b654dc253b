// Key files: the PEM forms the usual tools write, what is refused and why, and the
// checks that keep a bad public key out of a key set.
#include "test_signature_fixtures.h"

namespace sigtest {
namespace {

TEST(SignatureKeys, PrivateKeyDerivesItsPublicHalf) {
    SIGTEST_REQUIRE_KEYS();
    for (int32_t i = 0; i < kKeySetCount; ++i) {
        SCOPED_TRACE(i);
        DsaKeySet derived;
        std::string error;
        ASSERT_TRUE(ToKeySet(Keys().priv[i].pub, derived, error)) << error;
        EXPECT_EQ(std::memcmp(&derived, &Keys().sets[i], sizeof derived), 0) << "y from x must equal the .pub.pem";
    }
    EXPECT_NE(std::memcmp(&Keys().sets[0], &Keys().sets[1], sizeof(DsaKeySet)), 0);
}

// Key files are read and written on the build side only.
#ifndef _WIN32
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string KeyPath(const std::string& leaf) { return RuntimeDir(SFX_TEST_KEY_DIR) + "/" + leaf; }

TEST(SignatureKeys, EncodeParseRoundTrip) {
    SIGTEST_REQUIRE_KEYS();
    const DsaPrivateKey& key = Keys().priv[3];
    DsaPrivateKey again;
    DsaPublicKey pub;
    std::string error;
    ASSERT_TRUE(ParsePrivateKeyPem(EncodePrivateKeyPem(key), again, error)) << error;
    EXPECT_EQ(again.x, key.x);
    EXPECT_EQ(again.pub.y, key.pub.y);
    ASSERT_TRUE(ParsePublicKeyPem(EncodePublicKeyPem(key.pub), pub, error)) << error;
    EXPECT_EQ(pub.p, key.pub.p);
    EXPECT_EQ(pub.g, key.pub.g);
    // The writer's text is the reader's: the same bytes as the key files made by openssl.
    EXPECT_EQ(EncodePublicKeyPem(pub), ReadText(KeyPath("set3.pub.pem")));
}

TEST(SignatureKeys, MalformedFilesAreRefusedWithAReason) {
    SIGTEST_REQUIRE_KEYS();
    const std::string priv = ReadText(KeyPath("set0.pem"));
    const std::string pub = ReadText(KeyPath("set0.pub.pem"));
    ASSERT_FALSE(priv.empty());
    auto body_char_changed = [](std::string s, char c) {
        s[s.find('\n') + 10] = c;
        return s;
    };
    auto relabelled = [](std::string s, const std::string& from, const std::string& to) {
        for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
            s.replace(at, from.size(), to);
        return s;
    };
    auto cut = [](std::string s, size_t keep_lines) {
        size_t pos = 0;
        for (size_t i = 0; i < keep_lines; ++i) pos = s.find('\n', pos) + 1;
        return s.substr(0, pos) + s.substr(s.find("-----END"));
    };
    struct Case {
        const char* name;
        std::string text;
        bool is_private;
        const char* reason;  // a word the one-line reason must carry
    };
    const std::vector<Case> cases = {
        {"Empty", "", true, "PRIVATE KEY"},
        {"PublicGivenAsPrivate", pub, true, "PRIVATE KEY"},
        {"PrivateGivenAsPublic", priv, false, "PUBLIC KEY"},
        {"Encrypted", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n-----END ENCRYPTED PRIVATE KEY-----\n", true,
         "encrypted"},
        {"NoEndLine", priv.substr(0, priv.find("-----END")), true, "PRIVATE KEY"},
        {"TraditionalLabel", relabelled(priv, "PRIVATE KEY", "DSA PRIVATE KEY"), true, "PKCS#8"},
        {"PublicUnderCertificateLabel", relabelled(pub, "PUBLIC KEY", "CERTIFICATE"), false, "PUBLIC KEY"},
        {"NotBase64", body_char_changed(priv, '!'), true, "PRIVATE KEY"},
        {"TruncatedDer", cut(priv, 3), true, "version"},
        {"TruncatedPublicDer", cut(pub, 3), false, "SubjectPublicKeyInfo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        if (c.is_private) {
            DsaPrivateKey key;
            EXPECT_FALSE(ParsePrivateKeyPem(c.text, key, error));
        } else {
            DsaPublicKey key;
            EXPECT_FALSE(ParsePublicKeyPem(c.text, key, error));
        }
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    DsaPrivateKey key;
    std::string error;
    EXPECT_FALSE(LoadPrivateKeyPem(KeyPath("no-such.pem"), key, error));
    EXPECT_NE(error.find("no-such.pem"), std::string::npos);
}
#endif

TEST(SignatureKeys, KeySetChecksDomainConditions) {
    SIGTEST_REQUIRE_KEYS();
    const DsaPublicKey good = Keys().priv[0].pub;
    auto changed = [&](void (*edit)(DsaPublicKey&)) {
        DsaPublicKey k = good;
        edit(k);
        return k;
    };
    struct Case {
        const char* name;
        DsaPublicKey key;
    };
    const std::vector<Case> cases = {
        {"PTooShort", changed([](DsaPublicKey& k) { k.p.erase(k.p.begin()); })},
        {"PNotPrime", changed([](DsaPublicKey& k) { k.p.back() ^= 2; })},
        {"QTooLong", changed([](DsaPublicKey& k) { k.q.insert(k.q.begin(), 1); })},
        {"GIsOne", changed([](DsaPublicKey& k) { k.g = {1}; })},
        {"YOutsideSubgroup", changed([](DsaPublicKey& k) { k.y = {2}; })},
        {"YIsP", changed([](DsaPublicKey& k) { k.y = k.p; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DsaKeySet set;
        std::string error;
        EXPECT_FALSE(ToKeySet(c.key, set, error));
        EXPECT_FALSE(error.empty());
    }
    DsaKeySet set;
    std::string error;
    EXPECT_TRUE(ToKeySet(good, set, error)) << error;
}

}  // namespace
}  // namespace sigtest
