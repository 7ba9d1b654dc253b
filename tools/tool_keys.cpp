// sfxtool's key helpers: default key directory, key generation, key files.
#include "tool_keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sfx_key_dirs.h"
#include "tool_fd_io.h"

namespace sfxtool {

// Fixed at build time by SFX_DEFAULT_KEY_DIR.
std::string DefaultKeyDirectory() { return SFX_DEFAULT_KEY_DIR; }

namespace {

// One deleter for three OpenSSL types; overloading on the pointer type lets each Owned<T> free
// with its own function.
struct Free {
    void operator()(BIO* b) const { BIO_free(b); }
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// Takes the earliest queued error and clears the rest of the queue, so an old error is not
// reported for a later failure.
std::string LibraryError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "libcrypto gave no reason";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

// An SFX_KEYS that is set but empty counts as unset.
std::string SigningKeyDirectory() {
    const char* env = std::getenv("SFX_KEYS");
    if (env != nullptr && *env != '\0') return env;
    return DefaultKeyDirectory();
}

// An explicit key file wins over any folder and its error is passed on unchanged; otherwise the
// set's file in key_dir, or in SigningKeyDirectory when key_dir is empty. source is set before
// loading so it names the file tried even on failure.
bool LoadSigningKey(const std::string& key_file, const std::string& key_dir, int32_t set, DsaPrivateKey& key,
                    std::string& source, std::string& error) {
    StatusText room;
    if (!key_file.empty()) {
        source = key_file;
        const Status loaded = LoadPrivateKeyPem(key_file, key, room);
        if (!loaded.ok()) error = loaded.detail();
        return loaded.ok();
    }
    const std::string dir = key_dir.empty() ? SigningKeyDirectory() : key_dir;
    source = dir + "/" + PrivateKeyFileName(set);
    const Status loaded = LoadPrivateKeySet(dir, set, key, room);
    if (loaded.ok()) return true;
    error = std::string(loaded.detail()) + "; give a key with --key FILE or --keys DIR (or set SFX_KEYS)";
    return false;
}

bool GenerateDsaKey(DsaPrivateKey& key, std::string& error) {
    // Domain parameters of its own for every key, then the key pair; handed over in the
    // key file format, so the key is what the reader makes of the file written.
    Owned<EVP_PKEY_CTX> param_ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
    EVP_PKEY* made = nullptr;
    // A 1024-bit p with a 160-bit q; the checks short-circuit, so the first failing call leaves
    // its reason for LibraryError.
    if (!param_ctx || EVP_PKEY_paramgen_init(param_ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_dsa_paramgen_bits(param_ctx.get(), 1024) != 1 ||
        EVP_PKEY_CTX_set_dsa_paramgen_q_bits(param_ctx.get(), 160) != 1 || EVP_PKEY_paramgen(param_ctx.get(), &made) != 1) {
        error = "DSA parameter generation failed: " + LibraryError();
        return false;
    }
    Owned<EVP_PKEY> params(made);
    // EVP_PKEY_keygen allocates a new key only when the pointer is null, and params already owns
    // the old one.
    made = nullptr;
    Owned<EVP_PKEY_CTX> key_ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, params.get(), nullptr));
    if (!key_ctx || EVP_PKEY_keygen_init(key_ctx.get()) != 1 || EVP_PKEY_keygen(key_ctx.get(), &made) != 1) {
        error = "DSA key generation failed: " + LibraryError();
        return false;
    }
    Owned<EVP_PKEY> pair(made);
    // A secure-memory BIO, so the private key's PEM text sits in OpenSSL's secure heap rather than
    // ordinary memory.
    Owned<BIO> pem(BIO_new(BIO_s_secmem()));
    if (!pem || PEM_write_bio_PrivateKey(pem.get(), pair.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        error = "DSA key generation failed: " + LibraryError();
        return false;
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(pem.get(), &data);
    // A non-positive length leaves text empty instead of converting a negative length to a huge
    // size.
    std::string text(data, length > 0 ? static_cast<size_t>(length) : 0);
    const Status parsed = ParsePrivateKeyPem(text, key);
    // The plain-text copy is wiped whether or not parsing succeeded; the BIO is freed by its
    // Owned.
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
    if (!parsed.ok()) error = std::string("the generated key is unusable: ") + parsed.detail();
    return parsed.ok();
}

bool WriteKeyFile(const std::string& path, const std::string& text, bool private_file, bool overwrite,
                  std::string& error) {
    const mode_t mode = private_file ? 0600 : 0644;
    // Without overwrite, O_EXCL makes an existing file an error; with it, O_TRUNC empties the old
    // file before writing.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // An overwritten file keeps its old mode: a private key must not stay readable.
    bool ok = ::fchmod(fd, mode) == 0 && WriteFd(fd, text.data(), text.size());
    // close can report a delayed write error, so its failure also fails the write.
    if (::close(fd) != 0) ok = false;
    // On failure the file is removed, an overwritten one included, whose old content O_TRUNC has
    // already discarded.
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
    }
    return ok;
}

// Decodes UTF-8 by its lead byte: 0xxxxxxx, 110xxxxx, 1110xxxx and 11110xxx take 0 to 3
// continuation bytes. A bad lead, a sequence cut off by the end, or a bad continuation byte
// becomes U+FFFD, and only that one byte is consumed.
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
        // 0x3F >> extra keeps the lead's payload bits: lead 0xC3 then 0xA9 gives 0xC3 & 0x1F =
        // 0x03, then (0x03 << 6) | 0x29 = 0xE9.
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
