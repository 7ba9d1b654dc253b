// Signature blocks: the three block formats, the search that finds a file's block,
// and the MD5 digests of the signed region that verification checks.
#pragma once
#include <cstdint>

#include "common/result.h"
#include "storage/file.h"

enum class SignatureKind : int32_t {
    kText = 0,    // "VLMSignA" DSA signature as hexadecimal text, 96 bytes
    kBinary = 1,  // "VLMSignd" raw DSA signature, 48 bytes
    kMd5 = 2,     // "VLM_MD5a" MD5 digest as hexadecimal text, 48 bytes
};

constexpr uint32_t kTagSize = 8;
constexpr char kBinaryTag[kTagSize + 1] = "VLMSignd";
constexpr char kTextTag[kTagSize + 1] = "VLMSignA";
constexpr char kMd5Tag[kTagSize + 1] = "VLM_MD5a";

constexpr uint32_t kDsaSignatureSize = 40;  // r then s, 20 bytes each, big-endian
constexpr uint32_t kDsaHalfSize = 20;
constexpr uint32_t kMd5DigestSize = 16;
constexpr uint32_t kBinaryBlockSize = kDsaSignatureSize + kTagSize;            // 48
constexpr uint32_t kTextBlockSize = kTagSize + 2 * kDsaSignatureSize + kTagSize;  // 96
constexpr uint32_t kMd5BlockSize = kTagSize + 2 * kMd5DigestSize + kTagSize;    // 48
// Stored-bytes buffers handed to the searches hold at least this much.
constexpr uint32_t kStoredBytesSize = kDsaSignatureSize;
// How many positions the text searches examine, going back from the end; up to
// (window - 1) bytes of anything may follow the closing tag.
constexpr uint32_t kTextTagWindow = 100;
// Smallest certificate-table offset that leaves room for a binary block before it.
constexpr uint32_t kMinCertificateTableOffset = kBinaryBlockSize;
// Zero bytes allowed between a binary block's tag and the certificate table.
constexpr uint32_t kMaxCertificatePadding = 7;
// The streamed digest reads this much at a time: small reads cost a quarter of the
// time of a whole-file check through the runtime's descriptor calls.
constexpr uint32_t kDigestChunkSize = 1u << 20;

// Finds the block of an open file: binary first, then text, then MD5. Each out
// argument may be null. Returns 0 (all non-null outs written) or 0x2000000b (no block;
// outs untouched).
Status FindSignature(CGenFile& file, uint8_t* stored, SignatureKind* kind, uint32_t* signed_length);
// The same for a file named by path, opened for the call only. Also returns the open
// error of CUFile (2, 3, 5, ...).
Status FindSignature(const wchar_t* path, uint8_t* stored, SignatureKind* kind, uint32_t* signed_length);

// The three searches over an open file. Return 0 or 0x2000000b; out arguments may be
// null and are written only on success. Every read stays inside the file.
Status FindBinarySignature(CGenFile& file, uint8_t* stored, uint32_t* signed_length);
Status FindTextSignature(CGenFile& file, uint8_t* stored, uint32_t* signed_length);
Status FindMd5Block(CGenFile& file, uint8_t* stored, uint32_t* signed_length);

// True when the 8 bytes at offset are "VLMSignd"; false when they cannot be read.
bool HasBinaryTagAt(CGenFile& file, uint32_t offset);

// MD5 of the first `length` bytes of an open file, read from its start; 0 or less
// counts back from the end. Streams through one buffer of up to kDigestChunkSize
// bytes. Returns 0, 0x20000011 (region outside the file, also when the file delivers
// fewer bytes than it claims) or 8 (no buffer). The digest is zeroed first.
Status DigestFileRegion(CGenFile& file, uint8_t digest[kMd5DigestSize], int32_t length);
// The same for a file named by path; also returns the open error of CUFile.
Status DigestFileRegion(const wchar_t* path, uint8_t digest[kMd5DigestSize], int32_t length);

// MD5 of the bytes of buffer in 0x20..0x7F, in order. False (and no digest) only when
// the working copy cannot be allocated.
bool DigestPrintable(const uint8_t* buffer, uint32_t count, uint8_t digest[kMd5DigestSize]);

// MD5 of a memory buffer; a count of 0 or less yields the MD5 of the empty string.
void Md5Buffer(const uint8_t* buffer, int32_t count, uint8_t digest[kMd5DigestSize]);

// Printable bytes are those a text signature covers.
inline bool IsDigestedPrintable(uint8_t b) { return b >= 0x20 && b < 0x80; }
