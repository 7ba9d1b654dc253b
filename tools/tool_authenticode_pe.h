// The header fields of a PE image that code signing edits in place: the checksum and
// the certificate-table entry of the data directory; and the check that a signer left
// everything in front of its table as it was.
#pragma once
#include <cstdint>
#include <string>

namespace sfxtool {

struct CertificateEntry {
    uint32_t offset = 0;  // where the table begins; 0 with size 0: no table
    uint32_t size = 0;
    uint32_t file_size = 0;
};

// The certificate-table entry of a PE image; false when the file is none or unreadable.
bool ReadCertificateEntry(const std::string& path, CertificateEntry& entry);

// Writes the entry at `at` (its offset, then its size); false with errno set.
bool WriteCertificateEntry(const std::string& path, uint32_t at, uint32_t offset, uint32_t size);

// Sets the header's checksum at `at` to 0; false with errno set.
bool ClearChecksum(const std::string& path, uint32_t at);

// True when the first count bytes of two files are the same.
bool SamePrefix(const std::string& a, const std::string& b, uint32_t count);

}  // namespace sfxtool
