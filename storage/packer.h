// Package records (16-byte magic, unpacked length, packed length, packed data) and
// the packers that compress one whole block in memory with zlib or LZMA.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/file.h"

constexpr uint32_t kPackageMagicSize = 16;
constexpr uint32_t kPackageHeadSize = 24;
constexpr char kPackageMagicZlib[kPackageMagicSize + 1] = "VLMsetupFPkgFile";
constexpr char kPackageMagicLzma[kPackageMagicSize + 1] = "VLMsetupFPkgFil3";

enum PackerKind : int { kPackerNone = 0, kPackerZlib = 1, kPackerLzma = 2 };

class DataPacker {
public:
    virtual ~DataPacker() = default;
    // dstLen: in, the capacity; out, the bytes written. 0 = success, else the codec's code.
    virtual int32_t Pack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) = 0;
    // dstLen: in, the capacity; out, the bytes produced.
    virtual int32_t Unpack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) = 0;
    virtual uint32_t MaxPackedSize(uint32_t n) = 0;
};

// Pack: 0, or zlib's codes (-5 when dstLen is too small). Unpack: 0, -3 corrupt or
// cut-short stream, -4 out of memory, -5 destination too small. A stream that ends
// before the destination is full succeeds with the bytes it produced.
class DataPackerZlib : public DataPacker {
public:
    int32_t Pack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) override;
    int32_t Unpack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) override;
    uint32_t MaxPackedSize(uint32_t n) override;
};

// Pack: 0, 234 for a capacity of 5 bytes or less (nothing written), 2 out of memory,
// 7 destination too small. Unpack: 0, 1 corrupt stream, 2 out of memory, 4 unsupported
// properties, 6 input ended before the destination was full (also for a source shorter
// than the 5-byte header), 1001 destination full with input left over.
class DataPackerLzma : public DataPacker {
public:
    int32_t Pack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) override;
    int32_t Unpack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) override;
    uint32_t MaxPackedSize(uint32_t n) override;
};

// Reads the record at offset 0 of file. On success *out is a new[] buffer the caller
// delete[]s and *outLen the bytes produced. Returns 0, 0x20000011 (no known magic, a
// file shorter than the 24-byte head, or the packer failed) or 8 (no memory for U
// bytes, or P bytes could not be mapped, as for a P past the end of a memory file).
// The file position afterwards is undefined.
SfxResult UnpackPackage(CGenFile& file, uint8_t** out, uint32_t* outLen);

// The record of length bytes at data packed with kind, replacing record's contents:
// magic, U, P, packed data. Returns 0, 87 for kPackerNone, 8 out of memory, 234 when
// the packed data did not fit the packer's MaxPackedSize.
SfxResult PackPackage(PackerKind kind, const uint8_t* data, uint32_t length, std::vector<uint8_t>& record);

// Which record magic bytes begin with (all 16 bytes); kPackerNone otherwise.
PackerKind PackageKindOf(const uint8_t* bytes, size_t length);

// The magic of a kind; null for kPackerNone.
const char* PackageMagicOf(PackerKind kind);
