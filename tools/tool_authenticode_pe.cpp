// The PE header fields code signing edits, read and written in the file in place.
#include "tool_authenticode_pe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/byte_order.h"
#include "signature/pe_layout.h"
#include "tool_keys.h"

namespace sfxtool {
namespace {

// Opens the existing file for writing only, without creating or truncating it, and writes count
// bytes at offset `at` with pwrite, so every other byte and the file position stay untouched. A
// short write counts as failure.
bool WriteAt(const std::string& path, uint32_t at, const uint8_t* bytes, uint32_t count) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::pwrite(fd, bytes, count, at) == static_cast<ssize_t>(count);
    // The file is closed even after a failed or short write; the result is true only when both the
    // write and the close succeeded.
    return ::close(fd) == 0 && ok;
}

}  // namespace

// file_size is set before the entry is looked for, so ReadInside can keep the 8-byte read inside
// the file; the entry holds two little-endian dwords, the table's offset first and its size
// second.
bool ReadCertificateEntry(const std::string& path, CertificateEntry& entry) {
    CUFile file;
    if (!file.OpenRead(WidePath(path).c_str())) return false;
    uint32_t at = 0;
    uint8_t field[kDataDirectoryEntrySize];
    entry.file_size = file.GetSize();
    if (!LocateCertificateEntry(file, &at) || !ReadInside(file, entry.file_size, at, field, sizeof field))
        return false;
    entry.offset = ReadLe32(field);
    entry.size = ReadLe32(field + 4);
    return true;
}

// Same layout that ReadCertificateEntry reads: offset at `at`, size at at + 4, both little-endian.
bool WriteCertificateEntry(const std::string& path, uint32_t at, uint32_t offset, uint32_t size) {
    uint8_t field[kDataDirectoryEntrySize];
    WriteLe32(field, offset);
    WriteLe32(field + 4, size);
    return WriteAt(path, at, field, sizeof field);
}

bool ClearChecksum(const std::string& path, uint32_t at) {
    uint8_t checksum[4];
    WriteLe32(checksum, 0);
    return WriteAt(path, at, checksum, sizeof checksum);
}

bool SamePrefix(const std::string& a, const std::string& b, uint32_t count) {
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> fa(std::fopen(a.c_str(), "rb")), fb(std::fopen(b.c_str(), "rb"));
    if (!fa || !fb) return false;
    // Compares in 64 KiB pieces. For count 100000 that is one piece of 65536 bytes and then one of
    // 34464. A file shorter than count makes fread come up short, which gives false. A count of 0
    // gives true once both files open.
    std::vector<uint8_t> pa(1 << 16), pb(1 << 16);
    while (count > 0) {
        const size_t piece = count < pa.size() ? count : pa.size();
        if (std::fread(pa.data(), 1, piece, fa.get()) != piece || std::fread(pb.data(), 1, piece, fb.get()) != piece ||
            std::memcmp(pa.data(), pb.data(), piece) != 0)
            return false;
        count -= static_cast<uint32_t>(piece);
    }
    return true;
}

}  // namespace sfxtool
