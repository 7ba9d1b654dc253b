// Package records (16-byte magic, unpacked length, packed length, packed data) and the
// decoding half of the packers: whole blocks in memory, or a record streamed in pieces.
// The encoders live on the build side (storage/packer_pack.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/result.h"
#include "storage/file.h"

constexpr uint32_t kPackageMagicSize = 16;
constexpr uint32_t kPackageHeadSize = 24;
constexpr char kPackageMagicZlib[kPackageMagicSize + 1] = "VLMsetupFPkgFile";
constexpr char kPackageMagicLzma[kPackageMagicSize + 1] = "VLMsetupFPkgFil3";

// How much of a record the piecewise unpacker holds at once, on each side of the codec.
constexpr uint32_t kUnpackPieceSize = 1u << 20;

enum class PackerKind : int { kNone = 0, kZlib = 1, kLzma = 2 };

// A record's head: the method its magic names and the two lengths that follow it.
struct PackageHead {
    PackerKind kind = PackerKind::kNone;
    uint32_t unpacked = 0;  // U, the bytes the record unpacks to
    uint32_t packed = 0;    // P, the packed bytes after the head
};

class DataPacker {
public:
    virtual ~DataPacker() = default;
    // dstLen: in, the capacity; out, the bytes produced.
    virtual int32_t Unpack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) = 0;
    // The capacity a packed block of n bytes is allowed to take.
    virtual uint32_t MaxPackedSize(uint32_t n) = 0;
};

// Unpack: 0, -3 corrupt or cut-short stream, -4 out of memory, -5 destination too
// small. A stream that ends before the destination is full succeeds with the bytes it
// produced.
class DataPackerZlib : public DataPacker {
public:
    int32_t Unpack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) override;
    uint32_t MaxPackedSize(uint32_t n) override;
};

// Unpack: 0, 1 corrupt stream, 2 out of memory, 4 unsupported properties, 6 input
// ended before the destination was full (also for a source shorter than the 5-byte
// header), 1001 destination full with input left over.
class DataPackerLzma : public DataPacker {
public:
    int32_t Unpack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) override;
    uint32_t MaxPackedSize(uint32_t n) override;
};

// Reads the record at offset 0 of file. On success *out is a new[] buffer the caller
// delete[]s and *outLen the bytes produced. Returns 0, 0x20000011 (no known magic, a
// file shorter than the 24-byte head, or the packer failed) or 8 (no memory for U
// bytes, or P bytes could not be mapped, as for a P past the end of a memory file).
// The file position afterwards is undefined.
Status UnpackPackage(CGenFile& file, uint8_t** out, uint32_t* outLen);

// Takes the unpacked bytes of a record in order, a piece at a time.
class UnpackSink {
public:
    virtual ~UnpackSink() = default;
    virtual void Put(const uint8_t* bytes, uint32_t count) = 0;
};

// Unpacks the record that fills the size bytes at offset of file, handing what it
// produces to sink in pieces of at most `piece` bytes; never more than the record's U
// bytes in all. It succeeds for the same records as UnpackPackage over the same bytes,
// without needing memory for U bytes: returns 0, or 0x20000011 (no known magic, a region shorter than the head, P past
// the region, a stream that is damaged, ends early, leaves input over or would give
// more than U bytes) or 8 (the codec's buffers cannot be allocated). On a failure the
// sink may have been given part of the output. The file position afterwards is
// undefined.
Status UnpackPackageRegion(CGenFile& file, uint32_t offset, uint32_t size, UnpackSink& sink,
                                            uint32_t piece = kUnpackPieceSize);

// Reads the head at the start of bytes: false, with *head unchanged, for fewer than
// kPackageHeadSize bytes or a magic of no known method.
bool ReadPackageHead(const uint8_t* bytes, size_t length, PackageHead* head);

// Which record magic bytes begin with (all 16 bytes); PackerKind::kNone otherwise.
PackerKind PackageKindOf(const uint8_t* bytes, size_t length);

// The magic of a kind; null for PackerKind::kNone.
const char* PackageMagicOf(PackerKind kind);
