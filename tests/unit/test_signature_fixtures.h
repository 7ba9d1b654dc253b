// Helpers of the signature tests: byte buffers, a scratch folder, the test key sets,
// hand-made PE headers, and searches over memory files.
#pragma once
#include "test_common.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sfx_key_dirs.h"
#include "signature/keys.h"
#include "signature/sign.h"
#include "signature/signature.h"
#include "signature/verify.h"

namespace sigtest {
using testkit::Bytes;
namespace fs = std::filesystem;

using testkit::operator+;
using testkit::Pattern;
using testkit::Text;
inline Bytes Repeat(size_t n, uint8_t v) { return Bytes(n, v); }

inline std::string HexOf(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// A directory of the build tree as this program reaches it: under wine the Unix root
// is drive Z:.
inline std::string RuntimeDir(const std::string& dir) {
#ifdef _WIN32
    if (!dir.empty() && dir[0] == '/') {
        std::string out = "Z:" + dir;
        for (char& c : out)
            if (c == '/') c = '\\';
        return out;
    }
#endif
    return dir;
}

using Scratch = testkit::ScratchFolder;

// The four test key pairs of the build tree (see cmake/Keys.cmake).
struct TestKeys {
    bool loaded = false;
    std::string error;
    DsaPrivateKey priv[kKeySetCount];
    DsaKeySet sets[kKeySetCount];
    bool compiled_in = false;  // the compiled-in sets are these keys
};

inline const TestKeys& Keys() {
    static const TestKeys keys = [] {
        TestKeys k;
        const std::string dir = RuntimeDir(SFX_TEST_KEY_DIR);
        k.loaded = LoadPublicKeyDirectory(dir, k.sets, k.error);
        for (int32_t i = 0; k.loaded && i < kKeySetCount; ++i) k.loaded = LoadPrivateKeySet(dir, i, k.priv[i], k.error);
        k.compiled_in = k.loaded && std::memcmp(k.sets, kCompiledKeySets, sizeof k.sets) == 0;
        return k;
    }();
    return keys;
}

#define SIGTEST_REQUIRE_KEYS() \
    if (!::sigtest::Keys().loaded) GTEST_FAIL() << "test keys missing: " << ::sigtest::Keys().error

// Search results over a memory file.
struct Found {
    SfxResult result = 0;
    uint32_t length = 0xDEADBEEF;
    Bytes stored = Bytes(kStoredBytesSize, 0xCC);
};

inline Found Search(Status (*search)(CGenFile&, uint8_t*, uint32_t*), Bytes bytes) {
    Found f;
    CMFile file;
    EXPECT_TRUE(file.Open(bytes.empty() ? reinterpret_cast<uint8_t*>(&f) : bytes.data(),
                          static_cast<uint32_t>(bytes.size())));
    f.result = search(file, f.stored.data(), &f.length).code();
    return f;
}

// A PE header as the binary search reads it: "MZ", the header pointer at 60, "PE\0\0",
// machine, optional-header size, the directory count and the certificate entry.
struct PeSpec {
    uint16_t dos_magic = 0x5A4D;
    uint32_t header = 0x80;
    uint16_t machine = 0x014C;
    uint16_t optional_size = 224;
    uint32_t directory_count = 16;
    bool wide_layout = false;  // where the count and the entries are placed
};

constexpr uint32_t kPeHeadSize = 0x200;

inline uint32_t CertificateEntryOffset(const PeSpec& spec) {
    return spec.header + (spec.wide_layout ? 132 : 116) + 4 + 32;
}

inline void PutDword(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline Bytes MakePeHead(const PeSpec& spec = PeSpec()) {
    Bytes b(kPeHeadSize, 0);
    b[0] = static_cast<uint8_t>(spec.dos_magic);
    b[1] = static_cast<uint8_t>(spec.dos_magic >> 8);
    PutDword(b, 60, spec.header);
    if (spec.header + 200 <= b.size()) {
        std::memcpy(&b[spec.header], "PE\0\0", 4);
        b[spec.header + 4] = static_cast<uint8_t>(spec.machine);
        b[spec.header + 5] = static_cast<uint8_t>(spec.machine >> 8);
        b[spec.header + 20] = static_cast<uint8_t>(spec.optional_size);
        b[spec.header + 21] = static_cast<uint8_t>(spec.optional_size >> 8);
        PutDword(b, spec.header + (spec.wide_layout ? 132 : 116), spec.directory_count);
    }
    return b;
}

// body (starting with a PE head), padding, and a certificate table that the head's
// entry points to.
inline Bytes WithCertificateTable(Bytes body, const Bytes& padding, const Bytes& table,
                                  const PeSpec& spec = PeSpec()) {
    const uint32_t offset = static_cast<uint32_t>(body.size() + padding.size());
    PutDword(body, CertificateEntryOffset(spec), offset);
    PutDword(body, CertificateEntryOffset(spec) + 4, static_cast<uint32_t>(table.size()));
    return body + padding + table;
}

inline Bytes BinaryBlock(const Bytes& signature) { return signature + Text(kBinaryTag); }

}  // namespace sigtest
