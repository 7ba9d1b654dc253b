// sfxtool's key helpers: default key directory, key generation, key files.
#include "tool_keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <cryptopp/argnames.h>
#include <cryptopp/dsa.h>

#include "signature/secure_random.h"
#include "tool_installer.h"

namespace sfxtool {
namespace {

// The key generator draws from the same operating-system source as the signer.
class OsRandom : public CryptoPP::RandomNumberGenerator {
public:
    void GenerateBlock(CryptoPP::byte* output, size_t size) override {
        if (!SecureRandomBytes(output, size)) throw CryptoPP::Exception(CryptoPP::Exception::OTHER_ERROR, "the random source failed");
    }
};

std::vector<uint8_t> Bytes(const CryptoPP::Integer& value) {
    std::vector<uint8_t> bytes(value.MinEncodedSize());
    value.Encode(bytes.data(), bytes.size());
    return bytes;
}

}  // namespace

std::string SigningKeyDirectory() {
    const char* env = std::getenv("SFX_KEYS");
    if (env != nullptr && *env != '\0') return env;
    return DefaultKeyDirectory();
}

bool LoadSigningKey(const std::string& key_file, const std::string& key_dir, int32_t set, DsaPrivateKey& key,
                    std::string& source, std::string& error) {
    if (!key_file.empty()) {
        source = key_file;
        return LoadPrivateKeyPem(key_file, key, error);
    }
    const std::string dir = key_dir.empty() ? SigningKeyDirectory() : key_dir;
    source = dir + "/" + PrivateKeyFileName(set);
    if (LoadPrivateKeySet(dir, set, key, error)) return true;
    error += "; give a key with --key FILE or --keys DIR (or set SFX_KEYS)";
    return false;
}

bool GenerateDsaKey(DsaPrivateKey& key, std::string& error) {
    try {
        OsRandom rng;
        CryptoPP::DSA::PrivateKey generated;
        generated.GenerateRandom(rng, CryptoPP::MakeParameters(CryptoPP::Name::ModulusSize(), 1024)(
                                          CryptoPP::Name::SubgroupOrderSize(), 160));
        const auto& params = generated.GetGroupParameters();
        DsaPrivateKey made;
        made.pub.p = Bytes(params.GetModulus());
        made.pub.q = Bytes(params.GetSubgroupOrder());
        made.pub.g = Bytes(params.GetSubgroupGenerator());
        made.x = Bytes(generated.GetPrivateExponent());
        made.pub.y = Bytes(params.ExponentiateBase(generated.GetPrivateExponent()));
        DsaKeySet check;
        if (!ToKeySet(made.pub, check, error)) return false;
        key = made;
        return true;
    } catch (const std::exception& e) {
        error = std::string("key generation failed: ") + e.what();
        return false;
    }
}

bool WriteKeyFile(const std::string& path, const std::string& text, bool private_file, bool overwrite,
                  std::string& error) {
    const mode_t mode = private_file ? 0600 : 0644;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // An overwritten file keeps its old mode: a private key must not stay readable.
    bool ok = ::fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
    }
    return ok;
}

std::wstring WidePath(const std::string& utf8) {
    std::wstring out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + extra >= utf8.size()) {
            out += L'\xFFFD';
            ++i;
            continue;
        }
        uint32_t value = extra == 0 ? c : c & (0x3F >> extra);
        bool valid = true;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            value = (value << 6) | (next & 0x3F);
        }
        if (!valid) {
            out += L'\xFFFD';
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(value);
        i += extra + 1;
    }
    return out;
}

}  // namespace sfxtool
