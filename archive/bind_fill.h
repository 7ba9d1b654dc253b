// The build side of the binding slot (bind_slot.h): the digest of the archive behind
// the image, and writing it into the image before the image is signed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/bind_slot.h"
#include "common/result_codes.h"

// The image has no slot the program could check: no ".sfxbind" section of the slot's
// layout (ERROR_BAD_EXE_FORMAT).
constexpr SfxResult kErrNoBindSlot = 193;

// SHA-256 (FIPS 180-4), fed in pieces.
class Sha256Stream {
public:
    Sha256Stream();
    void Update(const uint8_t* data, size_t size);
    void Finish(uint8_t (&digest)[kBindValueSize]);

private:
    void Block(const uint8_t* p);
    uint32_t h_[8];
    uint8_t pending_[64];
    size_t pending_size_ = 0;
    uint64_t total_ = 0;
};

// Writes the slot (marker, version, size, value) into image, an executable image
// without its own block. Returns 0, or kErrNoBindSlot when the image has no slot.
[[nodiscard]] SfxResult FillBindSlot(std::vector<uint8_t>& image, const uint8_t (&value)[kBindValueSize]);
