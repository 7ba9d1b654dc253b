// The encoding half of the packers, for the build side: sfxtool, the tests and the
// benchmarks link it, the program that only unpacks does not.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "storage/packer.h"
#include "storage/result_codes.h"

// Told the number of input bytes packed so far, from the thread that packs; it never
// goes back and ends at the input's length.
using PackProgress = std::function<void(uint64_t done)>;

// zlib level 9, fed to the compressor a piece at a time: byte for byte what compress2
// gives. dstLen: in, the capacity; out, the bytes written. Returns 0 or zlib's code
// (-5 when dstLen is too small).
int32_t PackZlib(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen,
                 const PackProgress& progress = {});

// The LZMA SDK's encoder at its default properties: the 5-byte header 5D 00 00 00 01,
// then the stream without end marker. Returns 0, 234 for a capacity of 5 bytes or
// less (nothing written), 2 out of memory, 7 destination too small.
int32_t PackLzma(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen,
                 const PackProgress& progress = {});

// PackZlib or PackLzma by kind; 87 for any other kind.
int32_t PackBlock(PackerKind kind, const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen,
                  const PackProgress& progress = {});

// The record of length bytes at data packed with kind, replacing record's contents:
// magic, U, P, packed data. Returns 0, 87 for kPackerNone, 8 out of memory, 234 when
// the packed data did not fit the packer's MaxPackedSize.
SfxResult PackPackage(PackerKind kind, const uint8_t* data, uint32_t length, std::vector<uint8_t>& record,
                      const PackProgress& progress = {});
