// SHA-256 (FIPS 180-4), fed in pieces: the binding slot's value, the packed-record
// cache's keys and the key fingerprints. Natively from libcrypto; on Windows from the
// system's CNG provider (bcrypt), which only the build-side code and its tests reach.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kSha256Size = 32;

class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void Update(const void* data, size_t size);
    // The digest of everything given; false when the provider failed at any point.
    [[nodiscard]] bool Finish(uint8_t (&digest)[kSha256Size]);

private:
    void* state_ = nullptr;  // the provider's hash object
    bool failed_ = false;
};

// The digest of one buffer; false when the provider failed.
[[nodiscard]] bool Sha256(const void* data, size_t size, uint8_t (&digest)[kSha256Size]);
