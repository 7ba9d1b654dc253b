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
        const Status usable = ToKeySet(Keys().priv[i].pub, derived);
        ASSERT_TRUE(usable.ok()) << usable.detail();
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
    const Status parsed_private = ParsePrivateKeyPem(EncodePrivateKeyPem(key), again);
    ASSERT_TRUE(parsed_private.ok()) << parsed_private.detail();
    EXPECT_EQ(again.x, key.x);
    EXPECT_EQ(again.pub.y, key.pub.y);
    const Status parsed_public = ParsePublicKeyPem(EncodePublicKeyPem(key.pub), pub);
    ASSERT_TRUE(parsed_public.ok()) << parsed_public.detail();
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
        DsaPrivateKey private_key;
        DsaPublicKey public_key;
        const Status r = c.is_private ? ParsePrivateKeyPem(c.text, private_key) : ParsePublicKeyPem(c.text, public_key);
        EXPECT_EQ(r, kErrFileInvalid);
        EXPECT_NE(std::string(r.detail()).find(c.reason), std::string::npos) << r.detail();
    }
}

// The loaders name the file in their detail, composed in the caller's room: the one
// that could not be opened, the one that is not a key, the one set of a directory that
// fails its checks.
TEST(SignatureKeys, LoadersNameTheFileThatFailed) {
    SIGTEST_REQUIRE_KEYS();
    Scratch dir;
    const std::string folder = dir.Path().string();
    auto write_text = [&](const std::string& leaf, const std::string& text) {
        dir.Write(leaf, std::vector<uint8_t>(text.begin(), text.end()));
    };
    for (int32_t i = 0; i < kKeySetCount; ++i)
        write_text(PublicKeyFileName(i), ReadText(KeyPath(PublicKeyFileName(i))));
    // set2 carries set1's domain with set2's y: a key, but y is outside set1's subgroup.
    DsaPublicKey mixed = Keys().priv[1].pub;
    mixed.y = Keys().priv[2].pub.y;
    write_text(PublicKeyFileName(2), EncodePublicKeyPem(mixed));
    write_text("not-a-key.pem", "text\n");

    struct Case {
        const char* name;
        Status (*load)(const std::string&, StatusText&);
        std::string path;
        SfxResult code;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"Missing",
         [](const std::string& p, StatusText& room) {
             DsaPrivateKey key;
             return LoadPrivateKeyPem(p, key, room);
         },
         folder + "/no-such.pem", kErrFileNotFound, "cannot open " + folder + "/no-such.pem"},
        {"NotAKey",
         [](const std::string& p, StatusText& room) {
             DsaPublicKey key;
             return LoadPublicKeyPem(p, key, room);
         },
         folder + "/not-a-key.pem", kErrFileInvalid,
         folder + "/not-a-key.pem: no \"PUBLIC KEY\" PEM block (export one with openssl pkey -pubout)"},
        {"DirectorySetOutsideItsDomain",
         [](const std::string& p, StatusText& room) {
             DsaKeySet sets[kKeySetCount];
             return LoadPublicKeyDirectory(p, sets, room);
         },
         folder, kErrFileInvalid, folder + "/set2.pub.pem: DSA public value y is not in the subgroup of order q"},
        {"NoSuchSet",
         [](const std::string& p, StatusText& room) {
             DsaPrivateKey key;
             return LoadPrivateKeySet(p, 4, key, room);
         },
         folder, kErrInvalidParameter, "key set 4 does not exist (0 to 3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatusText room;
        const Status r = c.load(c.path, room);
        EXPECT_EQ(r, c.code);
        EXPECT_EQ(std::string(r.detail()), c.detail);
    }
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
        const Status r = ToKeySet(c.key, set);
        EXPECT_EQ(r, kErrFileInvalid);
        EXPECT_STRNE(r.detail(), "");
    }
    DsaKeySet set;
    const Status r = ToKeySet(good, set);
    EXPECT_TRUE(r.ok()) << r.detail();
}

}  // namespace
}  // namespace sigtest
