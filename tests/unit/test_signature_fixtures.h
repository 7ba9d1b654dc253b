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

#include "common/byte_order.h"
#include "common/hex_text.h"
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
        StatusText room;
        Status r = LoadPublicKeyDirectory(dir, k.sets, room);
        for (int32_t i = 0; r.ok() && i < kKeySetCount; ++i) r = LoadPrivateKeySet(dir, i, k.priv[i], room);
        k.loaded = r.ok();
        k.error = r.detail();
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

inline Bytes MakePeHead(const PeSpec& spec = PeSpec()) {
    Bytes b(kPeHeadSize, 0);
    WriteLe16(&b[0], spec.dos_magic);
    WriteLe32(&b[60], spec.header);
    if (spec.header + 200 <= b.size()) {
        std::memcpy(&b[spec.header], "PE\0\0", 4);
        WriteLe16(&b[spec.header + 4], spec.machine);
        WriteLe16(&b[spec.header + 20], spec.optional_size);
        WriteLe32(&b[spec.header + (spec.wide_layout ? 132 : 116)], spec.directory_count);
    }
    return b;
}

// body (starting with a PE head), padding, and a certificate table that the head's
// entry points to.
inline Bytes WithCertificateTable(Bytes body, const Bytes& padding, const Bytes& table,
                                  const PeSpec& spec = PeSpec()) {
    const uint32_t offset = static_cast<uint32_t>(body.size() + padding.size());
    WriteLe32(&body[CertificateEntryOffset(spec)], offset);
    WriteLe32(&body[CertificateEntryOffset(spec) + 4], static_cast<uint32_t>(table.size()));
    return body + padding + table;
}

inline Bytes BinaryBlock(const Bytes& signature) { return signature + Text(kBinaryTag); }

}  // namespace sigtest
