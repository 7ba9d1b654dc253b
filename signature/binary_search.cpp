// The binary block search: the block at the very end of the file, or, in a PE image
// with a certificate table, right before that table.
#include <cstring>
#include <limits>

#include "common/byte_order.h"
#include "signature/pe_layout.h"
#include "signature/signature.h"

bool ReadInside(CGenFile& file, uint32_t file_size, uint32_t offset, void* dst, uint32_t count) {
    // 64-bit sums: header values are attacker-controlled and must not wrap past the end.
    if (static_cast<uint64_t>(offset) + count > file_size) return false;
    if (offset > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return false;
    if (file.Seek(static_cast<int32_t>(offset), FileOrigin::kFromStart) != offset) return false;
    uint32_t delivered = 0;
    return file.Read(dst, count, &delivered) && delivered == count;
}

static bool ReadWordAt(CGenFile& file, uint32_t size, uint32_t offset, uint32_t* value) {
    uint8_t b[2];
    if (!ReadInside(file, size, offset, b, 2)) return false;
    *value = ReadLe16(b);
    return true;
}

static bool ReadDwordAt(CGenFile& file, uint32_t size, uint32_t offset, uint32_t* value) {
    uint8_t b[4];
    if (!ReadInside(file, size, offset, b, 4)) return false;
    *value = ReadLe32(b);
    return true;
}

bool LocateCertificateEntry(CGenFile& file, uint32_t* entry_offset) {
    const uint32_t size = file.GetSize();
    uint32_t magic = 0;
    if (!ReadWordAt(file, size, 0, &magic)) return false;
    if (magic != kDosMagicMZ && magic != kDosMagicZM) return false;

    uint32_t header = 0;
    uint32_t signature = 0;
    if (!ReadDwordAt(file, size, kPeHeaderPointerOffset, &header)) return false;
    if (!ReadDwordAt(file, size, header, &signature) || signature != kPeSignature) return false;

    // File header: machine at +4; the optional header's size at +20. The optional
    // header's own magic is not consulted: the machine alone picks the layout.
    uint64_t cursor = static_cast<uint64_t>(header) + 4;
    uint32_t machine = 0;
    if (cursor > size || !ReadWordAt(file, size, static_cast<uint32_t>(cursor), &machine)) return false;
    const bool wide_layout = machine == kMachineIa64 || machine == kMachineAmd64;

    cursor += 2 + 14;
    uint32_t optional_size = 0;
    if (cursor > size || !ReadWordAt(file, size, static_cast<uint32_t>(cursor), &optional_size)) return false;
    if (optional_size < kMinOptionalHeaderSize) return false;

    // Number of data directories: 92 bytes into the 32-bit optional header, 108 into
    // the 64-bit one (its image base and stack sizes are 8 bytes each).
    cursor += 2 + (wide_layout ? 110 : 94);
    uint32_t count = 0;
    if (cursor > size || !ReadDwordAt(file, size, static_cast<uint32_t>(cursor), &count)) return false;
    if (count < kCertificateDirectoryIndex + 1) return false;

    cursor += 4 + kCertificateDirectoryIndex * kDataDirectoryEntrySize;
    // A count that claims more directories than the file holds: the entry must be there.
    if (cursor + kDataDirectoryEntrySize > size) return false;
    *entry_offset = static_cast<uint32_t>(cursor);
    return true;
}

bool HasBinaryTagAt(CGenFile& file, uint32_t offset) {
    char tag[kTagSize];
    if (!ReadInside(file, file.GetSize(), offset, tag, kTagSize)) return false;
    return std::memcmp(tag, kBinaryTag, kTagSize) == 0;
}

// Where the tag stands in a PE image's certificate-table case, or 0 when it does not.
static uint32_t FindTagBeforeCertificateTable(CGenFile& file, uint32_t size) {
    uint32_t entry = 0;
    uint32_t table = 0;
    if (!LocateCertificateEntry(file, &entry)) return 0;
    if (!ReadDwordAt(file, size, entry, &table) || table == 0) return 0;
    // A table said to start past the end cannot have a block before it.
    if (table > size) return 0;
    if (table > kMaxCertificatePadding) {
        for (uint32_t round = 0; round < kMaxCertificatePadding; ++round) {
            uint8_t byte = 0;
            if (!ReadInside(file, size, table - 1, &byte, 1) || byte != 0) break;
            --table;
        }
    }
    if (table < kMinCertificateTableOffset) return 0;
    const uint32_t tag = table - kTagSize;
    return HasBinaryTagAt(file, tag) ? tag : 0;
}

Status FindBinarySignature(CGenFile& file, uint8_t* stored, uint32_t* signed_length) {
    const uint32_t size = file.GetSize();
    if (size < kBinaryBlockSize) return kSfxSignatureInvalid;

    uint32_t tag = size - kTagSize;
    if (!HasBinaryTagAt(file, tag)) {
        tag = FindTagBeforeCertificateTable(file, size);
        if (tag == 0) return kSfxSignatureInvalid;
    }

    const uint32_t start = tag - kDsaSignatureSize;
    if (stored != nullptr) {
        uint8_t bytes[kDsaSignatureSize];
        if (!ReadInside(file, size, start, bytes, kDsaSignatureSize)) return kSfxSignatureInvalid;
        std::memcpy(stored, bytes, kDsaSignatureSize);
    }
    if (signed_length != nullptr) *signed_length = start;
    return kOk;
}
