// Package records (16-byte magic, unpacked length, packed length, packed data) and
// the packers that compress one whole block in memory with zlib or LZMA.
#pragma once
#include <cstdint>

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

class DataPackerZlib : public DataPacker {
public:
    int32_t Pack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) override;
    int32_t Unpack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) override;
    uint32_t MaxPackedSize(uint32_t n) override;
};

class DataPackerLzma : public DataPacker {
public:
    int32_t Pack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) override;
    int32_t Unpack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) override;
    uint32_t MaxPackedSize(uint32_t n) override;
};

// Reads the record at offset 0 of file. On success *out is a new[] buffer the caller
// delete[]s and *outLen the bytes produced. Returns 0, 0x20000011 or 8.
SfxResult UnpackPackage(CGenFile& file, uint8_t** out, uint32_t* outLen);
