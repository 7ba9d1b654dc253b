// The Windows build reads no key files (they are read on the build side), so the
// Windows unit tests get the test key pairs from the numbers a build step took out of
// the test key directory (cmake/test_key_numbers.py): the two directory loaders the
// tests call, for that directory only.
#ifdef _WIN32
#include <cstdio>
#include <string>
#include <vector>

#include "sfx_key_dirs.h"
#include "signature/keys.h"

namespace {

// A path as the tests spell it, with drive Z: and backslashes taken off.
std::string Normalized(std::string path) {
    if (path.size() >= 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':') path.erase(0, 2);
    for (char& c : path)
        if (c == '\\') c = '/';
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool HexBytes(const std::string& hex, std::vector<uint8_t>& out) {
    std::string digits = hex.size() % 2 ? "0" + hex : hex;
    out.clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(digits.c_str() + i, "%2x", &value) != 1) return false;
        out.push_back(static_cast<uint8_t>(value));
    }
    return !out.empty();
}

Status ReadNumbers(const std::string& dir, int32_t index, DsaPrivateKey& key, StatusText& room) {
    if (Normalized(dir) != Normalized(SFX_TEST_KEY_DIR))
        return Status(kErrFileNotFound,
                      "the Windows build reads no key files; only the test key sets of " SFX_TEST_KEY_DIR " are at hand");
    if (index < 0 || index >= kKeySetCount)
        return room.Fail(kErrInvalidParameter, "key set " + std::to_string(index) + " does not exist (0 to 3)");
    const std::string path = std::string(SFX_TEST_KEY_NUMBERS_DIR) + "/set" + std::to_string(index) + ".txt";
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return room.Fail(kErrFileNotFound, "cannot open " + path);
    DsaPrivateKey parsed;
    std::vector<uint8_t>* fields[] = {&parsed.pub.p, &parsed.pub.q, &parsed.pub.g, &parsed.pub.y, &parsed.x};
    const char names[] = "pqgyx";
    bool ok = true;
    for (int i = 0; ok && i < 5; ++i) {
        char name = 0;
        char hex[300] = {};
        ok = std::fscanf(file, " %c %299s", &name, hex) == 2 && name == names[i] && HexBytes(hex, *fields[i]);
    }
    std::fclose(file);
    if (!ok) return room.Fail(kErrFileInvalid, path + ": malformed key numbers");
    key = parsed;
    return Ok();
}

}  // namespace

Status LoadPrivateKeySet(const std::string& dir, int32_t index, DsaPrivateKey& key, StatusText& room) {
    return ReadNumbers(dir, index, key, room);
}

Status LoadPublicKeyDirectory(const std::string& dir, DsaKeySet sets[kKeySetCount], StatusText& room) {
    for (int32_t i = 0; i < kKeySetCount; ++i) {
        DsaPrivateKey key;
        Status r = ReadNumbers(dir, i, key, room);
        if (r.ok()) r = ToKeySet(key.pub, sets[i]);
        if (!r.ok()) return r;
    }
    return Ok();
}
#endif
