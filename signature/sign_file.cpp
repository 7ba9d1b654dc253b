// Signing a file on disk: the binary digest streamed while the file is copied, the
// certificate table of a PE image moved behind the new block, a PE image made ready
// for a certificate table still to come, and the text kinds made in memory.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/byte_order.h"
#include "signature/md5_stream.h"
#include "signature/pe_layout.h"
#include "signature/sign.h"

namespace {

constexpr uint32_t kCopyChunkSize = 64 * 1024;

struct CertificateTable {
    bool present = false;
    uint32_t entry = 0;   // file offset of the header entry's offset field
    uint32_t offset = 0;  // where the table starts
};

// A PE image's certificate table, when it has one that lies inside the file after the
// headers. 1006 for a table entry that points outside the file.
Status FindCertificateTable(CUFile& file, uint32_t size, CertificateTable& table) {
    uint32_t entry = 0;
    if (!LocateCertificateEntry(file, &entry)) return kOk;
    uint8_t field[8];
    if (!ReadInside(file, size, entry, field, sizeof field)) return kOk;
    const uint32_t offset = ReadLe32(field);
    const uint32_t length = ReadLe32(field + 4);
    if (offset == 0) return kOk;
    if (offset < entry + 8 || static_cast<uint64_t>(offset) + length > size) return kErrFileInvalid;
    table.present = true;
    table.entry = entry;
    table.offset = offset;
    return kOk;
}

// Bytes that replace what passes through CopyRange at a file offset.
struct Patch {
    uint32_t at = 0;
    uint32_t count = 0;
    uint8_t bytes[8] = {};
};

Patch DwordPatch(uint32_t at, uint32_t value) {
    Patch p;
    p.at = at;
    p.count = 4;
    WriteLe32(p.bytes, value);
    return p;
}

// Copies count bytes from the input's position (the file offset from) to the output,
// through the digest when one is given; the patches replace what passes.
Status CopyRange(CUFile& in, CUFile& out, uint32_t from, uint32_t count, Md5Stream* md5,
                    const Patch* patches = nullptr, size_t patch_count = 0) {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCopyChunkSize]);
    if (!buffer) return kErrNotEnoughMemory;
    uint32_t done = 0;
    while (done < count) {
        const uint32_t piece = count - done < kCopyChunkSize ? count - done : kCopyChunkSize;
        uint32_t delivered = 0;
        if (!in.Read(buffer.get(), piece, &delivered) || delivered != piece)
            return in.GetError() != 0 ? in.GetError() : kErrFileInvalid;
        const uint64_t first = static_cast<uint64_t>(from) + done;
        for (size_t k = 0; k < patch_count; ++k) {
            for (uint32_t i = 0; i < patches[k].count; ++i) {
                const uint64_t at = static_cast<uint64_t>(patches[k].at) + i;
                if (at >= first && at < first + piece) buffer[at - first] = patches[k].bytes[i];
            }
        }
        if (md5 != nullptr) md5->Update(buffer.get(), piece);
        uint32_t written = 0;
        if (!out.Write(buffer.get(), piece, &written) || written != piece)
            return out.GetError() != 0 ? out.GetError() : kErrDiskFull;
        done += piece;
    }
    return kOk;
}

Status WriteAll(CUFile& out, const uint8_t* bytes, uint32_t count) {
    uint32_t written = 0;
    if (count == 0) return kOk;
    if (!out.Write(bytes, count, &written) || written != count)
        return out.GetError() != 0 ? out.GetError() : kErrDiskFull;
    return kOk;
}

// Copies the first `length` bytes of in (with patches applied) to out through MD5, then
// writes the binary block over them and `padding` zero bytes. Returns 0, the copy's or
// write's error, or SignDigest's code.
Status CopyAndSignRegion(CUFile& in, CUFile& out, uint32_t length, const Patch* patches, size_t patch_count,
                            const DsaPrivateKey& key, uint32_t padding) {
    Md5Stream md5;
    if (in.Seek(0, FileOrigin::kFromStart) != 0) return kErrFileInvalid;
    Status result = CopyRange(in, out, 0, length, &md5, patches, patch_count);
    if (result != kOk) return result;
    uint8_t digest[kMd5DigestSize];
    md5.Finish(digest);
    uint8_t block[kBinaryBlockSize + kCertificateTableAlignment] = {};
    result = SignDigestWithKey(key, digest, block);
    if (result != kOk) return result;
    std::memcpy(block + kDsaSignatureSize, kBinaryTag, kTagSize);
    return WriteAll(out, block, kBinaryBlockSize + padding);
}

Status SignBinaryFile(CUFile& in, uint32_t size, CUFile& out, const DsaPrivateKey& key, SignFileReport& report) {
    CertificateTable table;
    Status result = FindCertificateTable(in, size, table);
    if (result != kOk) return result;
    const uint32_t signed_end = table.present ? table.offset : size;
    uint32_t padding = 0;
    Patch new_entry;
    if (table.present) {
        const uint64_t moved = static_cast<uint64_t>(table.offset) + kBinaryBlockSize;
        padding = static_cast<uint32_t>((kCertificateTableAlignment - moved % kCertificateTableAlignment) %
                                        kCertificateTableAlignment);
        if (moved + padding + (size - table.offset) > 0xFFFFFFFFull) return kErrFileInvalid;
        const uint32_t new_offset = static_cast<uint32_t>(moved + padding);
        new_entry = DwordPatch(table.entry, new_offset);
        report.certificate_table_moved = true;
        report.certificate_table_offset = new_offset;
    }

    result = CopyAndSignRegion(in, out, signed_end, &new_entry, table.present ? 1 : 0, key, padding);
    if (result != kOk) return result;
    report.signed_length = signed_end;
    // The table and whatever followed it, unchanged and outside the signed region.
    return CopyRange(in, out, signed_end, size - signed_end, nullptr);
}

Status SignTextFile(CUFile& in, uint32_t size, CUFile& out, SignatureKind kind, const DsaPrivateKey* key,
                       SignFileReport& report) {
    std::vector<uint8_t> data;
    try {
        data.resize(size);
    } catch (const std::bad_alloc&) {
        return kErrNotEnoughMemory;
    }
    uint32_t delivered = 0;
    if (size != 0 && (in.Seek(0, FileOrigin::kFromStart) != 0 || !in.Read(data.data(), size, &delivered) || delivered != size))
        return in.GetError() != 0 ? in.GetError() : kErrFileInvalid;
    const Status result = kind == SignatureKind::kMd5 ? AppendMd5Block(data) : AppendTextBlock(data, *key);
    if (result != kOk) return result;
    report.signed_length = size;
    return WriteAll(out, data.data(), static_cast<uint32_t>(data.size()));
}

// The file offsets of a PE image's checksum field and certificate-table entry. 1006
// when the file is no PE image with a certificate-table entry.
Status LocateSignedHeaderFields(CUFile& file, uint32_t size, uint32_t& checksum_at, uint32_t& entry_at) {
    if (!LocateCertificateEntry(file, &entry_at)) return kErrFileInvalid;
    uint8_t field[4];
    if (!ReadInside(file, size, kPeHeaderPointerOffset, field, sizeof field)) return kErrFileInvalid;
    const uint64_t header = ReadLe32(field);
    const uint64_t checksum = header + kPeSignatureSize + kFileHeaderSize + kOptionalHeaderChecksumOffset;
    // LocateCertificateEntry found the entry further on in the same optional header.
    if (checksum + 4 > entry_at) return kErrFileInvalid;
    checksum_at = static_cast<uint32_t>(checksum);
    return kOk;
}

// What a block made for a certificate table to come signs: everything in front of
// the file's binary block (which the new one replaces), else in front of its
// certificate table (which a new signing replaces), else the whole file.
Status ContentInFrontOfBlock(CUFile& in, uint32_t size, uint32_t& content) {
    uint32_t block_start = 0;
    if (FindBinarySignature(in, nullptr, &block_start) == kOk) {
        content = block_start;
        return kOk;
    }
    CertificateTable table;
    const Status result = FindCertificateTable(in, size, table);
    if (result != kOk) return result;
    content = table.present ? table.offset : size;
    return kOk;
}

}  // namespace

Status SignFileForCertificateTable(const wchar_t* input, const wchar_t* output, uint32_t table_size,
                                      const DsaPrivateKey& key, SignFileReport* report) {
    SignFileReport local;
    SignFileReport& made = report != nullptr ? *report : local;
    made = SignFileReport();

    CUFile in;
    if (!in.OpenRead(input)) return in.GetError();
    const uint32_t size = in.GetSize();
    uint32_t checksum_at = 0;
    uint32_t entry_at = 0;
    Status result = LocateSignedHeaderFields(in, size, checksum_at, entry_at);
    if (result != kOk) return result;
    uint32_t content = 0;
    result = ContentInFrontOfBlock(in, size, content);
    if (result != kOk) return result;
    if (static_cast<uint64_t>(entry_at) + kDataDirectoryEntrySize > content) return kErrFileInvalid;

    const uint64_t block_end = static_cast<uint64_t>(content) + kBinaryBlockSize;
    const uint32_t padding = static_cast<uint32_t>((kCertificateTableAlignment - block_end % kCertificateTableAlignment) %
                                                   kCertificateTableAlignment);
    const uint64_t table_offset = block_end + padding;
    if (table_offset + table_size > 0x7FFFFFFFull) return kErrFileInvalid;

    // Both fields lie in the signed region, so they take their final values now: no
    // checksum (it would have to cover this very block), and the entry of the table
    // that will follow the padding.
    Patch patches[2] = {DwordPatch(checksum_at, 0), DwordPatch(entry_at, static_cast<uint32_t>(table_offset))};
    WriteLe32(patches[1].bytes + 4, table_size);
    patches[1].count = kDataDirectoryEntrySize;

    CUFile out;
    if (!out.Create(output)) return out.GetError();
    result = CopyAndSignRegion(in, out, content, patches, 2, key, padding);
    if (result != kOk) return result;
    in.Close();
    out.Close();

    made.signed_length = content;
    made.certificate_table_offset = static_cast<uint32_t>(table_offset);
    made.checksum_at = checksum_at;
    made.certificate_entry_at = entry_at;
    // The search must find the block through the entry just written, as it will once
    // the table is there.
    SignatureKind found_kind = SignatureKind::kText;
    uint32_t found_length = 0;
    if (FindSignature(output, nullptr, &found_kind, &found_length) != kOk || found_kind != SignatureKind::kBinary ||
        found_length != content)
        return kSfxSignatureInvalid;
    return kOk;
}

Status SignFile(const wchar_t* input, const wchar_t* output, SignatureKind kind, const DsaPrivateKey* key,
                   SignFileReport* report) {
    SignFileReport local;
    SignFileReport& made = report != nullptr ? *report : local;
    made = SignFileReport();
    if (kind != SignatureKind::kMd5 && key == nullptr) return kErrInvalidParameter;

    CUFile in;
    if (!in.OpenRead(input)) return in.GetError();
    const uint32_t size = in.GetSize();
    CUFile out;
    if (!out.Create(output)) return out.GetError();
    const Status result = kind == SignatureKind::kBinary ? SignBinaryFile(in, size, out, *key, made)
                                                    : SignTextFile(in, size, out, kind, key, made);
    in.Close();
    out.Close();
    if (result != kOk) return result;

    // The block must be the one a verifier finds, over exactly the region signed.
    SignatureKind found_kind = SignatureKind::kBinary;
    uint32_t found_length = 0;
    if (FindSignature(output, nullptr, &found_kind, &found_length) != kOk || found_kind != kind ||
        found_length != made.signed_length)
        return kSfxSignatureInvalid;
    return kOk;
}
