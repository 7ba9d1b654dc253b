// PE header walk shared by the binary-block search and the signer: where the
// certificate-table entry (data directory 4) of an image's optional header lies.
#pragma once
#include <cstdint>

#include "storage/file.h"

constexpr uint16_t kDosMagicMZ = 0x5A4D;  // "MZ"
constexpr uint16_t kDosMagicZM = 0x4D5A;  // "ZM", accepted by the loader as well
constexpr uint32_t kPeHeaderPointerOffset = 60;
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kMachineIa64 = 0x0200;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMinOptionalHeaderSize = 96;
constexpr uint32_t kCertificateDirectoryIndex = 4;
constexpr uint32_t kDataDirectoryEntrySize = 8;
// The optional header's checksum: after "PE\0\0" and the 20-byte file header, 64 bytes
// into the optional header in both layouts. 0 means "no checksum"; the loader checks it
// only for drivers and a few system files, never for programs.
constexpr uint32_t kPeSignatureSize = 4;
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kOptionalHeaderChecksumOffset = 64;
// A certificate table starts on an 8-byte boundary.
constexpr uint32_t kCertificateTableAlignment = 8;

// Finds the file offset of the certificate-table entry (its offset field; the size
// field follows). False when the file is not a PE image with at least five data
// directories, or when any header field points outside the file.
bool LocateCertificateEntry(CGenFile& file, uint32_t* entry_offset);

// Reads count bytes at offset, only when they lie wholly inside a file of file_size.
bool ReadInside(CGenFile& file, uint32_t file_size, uint32_t offset, void* dst, uint32_t count);
