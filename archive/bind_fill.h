// The build side of the binding slot (bind_slot.h): the digest of the archive behind
// the image, and writing it into the image before the image is signed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/bind_slot.h"
#include "common/result.h"
#include "signature/sha256.h"

static_assert(kSha256Size == kBindValueSize, "the slot holds a SHA-256");

// The image has no slot the program could check: no ".sfxbind" section of the slot's
// layout (ERROR_BAD_EXE_FORMAT).
constexpr SfxResult kErrNoBindSlot = 193;

// Writes the slot (marker, version, size, value) into image, an executable image
// without its own block. Returns 0, or kErrNoBindSlot when the image has no slot.
Status FillBindSlot(std::vector<uint8_t>& image, const uint8_t (&value)[kBindValueSize]);
