// Reading the key table out of a stub's or an installer's PE image: the section table
// names .sfxkeys, whose raw bytes are the table the program verifies with.
#include "tool_stub_keys.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "signature/pe_layout.h"
#include "signature/signature.h"
#include "tool_version.h"

namespace sfxtool {
namespace {

// Each PE section header is a fixed 40 bytes: name at 0, SizeOfRawData at 16, PointerToRawData at
// 20.
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kMaxSections = 96;  // the loader's own limit
// Optional-header magic values for PE32 and PE32+. Either form is read the same way here.
constexpr uint16_t kOptionalMagicPe32 = 0x10B;
constexpr uint16_t kOptionalMagicPe32Plus = 0x20B;

// bytes is 2 or 4. Any other count would read past the value's meaning, so callers pass only
// those.
bool ReadLe(const ReadAt& read, uint64_t offset, uint32_t bytes, uint32_t& value) {
    uint8_t raw[4] = {};
    if (!read(offset, raw, bytes)) return false;
    value = bytes == 2 ? ReadLe16(raw) : ReadLe32(raw);
    return true;
}

}  // namespace

ImageKeysResult ParseImageKeys(const ReadAt& read, uint64_t file_size, ImageKeys& keys, std::string& error) {
    uint32_t magic = 0, pe_offset = 0, signature = 0;
    // A DOS header is 64 bytes, so a shorter file cannot hold the PE pointer read next.
    if (file_size < 64 || !ReadLe(read, 0, 2, magic) || (magic != kDosMagicMZ && magic != kDosMagicZM)) {
        error = file_size == 0 ? "the file is empty" : "no PE image (no MZ header)";
        return ImageKeysResult::kNotPe;
    }
    // read refuses ranges outside the file, so a pointer past the end gives kNotPe here.
    if (!ReadLe(read, kPeHeaderPointerOffset, 4, pe_offset) || !ReadLe(read, pe_offset, 4, signature) ||
        signature != kPeSignature) {
        error = "no PE image (no PE header where the MZ header points)";
        return ImageKeysResult::kNotPe;
    }
    // The COFF file header follows the 4-byte PE signature. Its +2 holds the section count and its
    // +16 the optional header's size.
    const uint64_t file_header = uint64_t{pe_offset} + kPeSignatureSize;
    const uint64_t optional = file_header + kFileHeaderSize;
    uint32_t sections = 0, optional_size = 0, optional_magic = 0, headers_size = 0;
    // SizeOfHeaders sits at offset 60 in both PE32 and PE32+, so one offset serves both.
    if (!ReadLe(read, file_header + 2, 2, sections) || !ReadLe(read, file_header + 16, 2, optional_size) ||
        !ReadLe(read, optional, 2, optional_magic) ||
        (optional_magic != kOptionalMagicPe32 && optional_magic != kOptionalMagicPe32Plus) ||
        optional_size < kMinOptionalHeaderSize || !ReadLe(read, optional + 60, 4, headers_size) ||
        sections > kMaxSections) {
        error = "a damaged PE header";
        return ImageKeysResult::kNotPe;
    }
    // The section table starts after the optional header's declared size, not a fixed size, so
    // either PE form and any extra data directories are covered.
    const uint64_t table = optional + optional_size;
    // image_end grows to the furthest raw data end. For example, sections at 0x400 (size 0x200)
    // and 0x600 (size 0x1000) give 0x1600. Sections with no raw data are skipped.
    uint64_t image_end = headers_size;
    bool found = false;
    uint32_t raw_offset = 0, raw_size = 0;
    // The loop runs over every section even after a match, so image_end covers all of them. If two
    // sections share the name, the last one wins.
    for (uint32_t i = 0; i < sections; ++i) {
        uint8_t header[kSectionHeaderSize];
        if (!read(table + uint64_t{i} * kSectionHeaderSize, header, sizeof header)) {
            error = "a section table that runs past the end of the file";
            return ImageKeysResult::kNotPe;
        }
        const uint32_t size = ReadLe32(header + 16);
        const uint32_t offset = ReadLe32(header + 20);
        if (size != 0) image_end = std::max<uint64_t>(image_end, uint64_t{offset} + size);
        if (std::memcmp(header, kKeyTableSectionName, sizeof kKeyTableSectionName) == 0) {
            found = true;
            raw_offset = offset;
            raw_size = size;
        }
    }
    // Set even when no table is found, so callers still learn where the image ends.
    keys.image_end = image_end;
    if (!found) {
        error = "a PE image without the key table (.sfxkeys section) that this project's stub carries";
        return ImageKeysResult::kNoTable;
    }
    StubKeyTable t;
    // The section must be large enough for the whole struct, and read also fails if those bytes
    // lie past the file's end.
    if (raw_size < sizeof t || !read(raw_offset, &t, sizeof t)) {
        error = "a key table section too short for the table";
        return ImageKeysResult::kBadTable;
    }
    if (std::memcmp(t.marker, kKeyTableMarker, sizeof t.marker) != 0) {
        error = "a .sfxkeys section without the key table's marker";
        return ImageKeysResult::kBadTable;
    }
    // Fields are decoded as little-endian whatever the host order, rather than read from the
    // struct directly.
    const uint32_t version = ReadLe32(reinterpret_cast<const uint8_t*>(&t.version));
    if (version != kKeyTableVersion) {
        error = "a key table of version " + std::to_string(version) + ", which this sfxtool does not read (it reads " +
                std::to_string(kKeyTableVersion) + ")";
        return ImageKeysResult::kBadTable;
    }
    keys.flags = ReadLe32(reinterpret_cast<const uint8_t*>(&t.flags));
    std::memcpy(keys.sets, t.sets, sizeof keys.sets);
    return ImageKeysResult::kFound;
}

// The file size comes from seeking to the end. If ftell fails or reports zero, the size is 0 and
// the parse reports "the file is empty".
ImageKeysResult ReadImageKeys(const std::string& path, ImageKeys& keys, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = std::strerror(errno);
        return ImageKeysResult::kUnreadable;
    }
    uint64_t size = 0;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long end = std::ftell(f);
        size = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    bool io_error = false;
    const ReadAt read = [&](uint64_t offset, void* dst, size_t count) {
        // The test is written as count > size - offset so that offset + count cannot wrap.
        if (offset > size || count > size - offset) return false;
        if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0 || std::fread(dst, 1, count, f) != count) {
            io_error = true;
            return false;
        }
        return true;
    };
    const ImageKeysResult r = ParseImageKeys(read, size, keys, error);
    std::fclose(f);
    // A real I/O failure overrides whatever the parse concluded, because a range the parser
    // treated as missing may only have failed to read.
    if (io_error) {
        error = "a read failed";
        return ImageKeysResult::kUnreadable;
    }
    return r;
}

bool CheckStubImage(const std::string& path, const std::vector<uint8_t>& bytes, ImageKeys& keys,
                    std::string& error) {
    // Same bounds rule as ReadImageKeys, but over the bytes already in memory.
    const ReadAt read = [&](uint64_t offset, void* dst, size_t count) {
        if (offset > bytes.size() || count > bytes.size() - offset) return false;
        std::memcpy(dst, bytes.data() + offset, count);
        return true;
    };
    std::string why;
    if (ParseImageKeys(read, bytes.size(), keys, why) != ImageKeysResult::kFound) {
        error = path + " is not a stub of this project: " + why + "; give --stub the sfxstub.exe of a build";
        return false;
    }
    // Behind the image a stub may carry zero padding and its own binary block; a built
    // installer carries its entries, directory and trailer there, a code-signed copy its
    // certificate table.
    uint64_t end = bytes.size();
    // A trailing binary block is recognised only by its tag in the last kTagSize bytes, and only
    // when it fits entirely above image_end.
    if (end >= keys.image_end + kBinaryBlockSize &&
        std::memcmp(bytes.data() + end - kTagSize, kBinaryTag, kTagSize) == 0)
        end -= kBinaryBlockSize;
    uint64_t data = 0;
    // This counts non-zero bytes between the image end and the block, or the file end. Zero
    // padding passes; a single non-zero byte fails.
    for (uint64_t i = keys.image_end; i < end; ++i) data += bytes[i] != 0;
    if (data != 0) {
        // The byte count in the message includes everything after the image, block and padding
        // included.
        error = path + " is not a bare stub: " + std::to_string(bytes.size() - keys.image_end) +
                " bytes follow its image (a built installer, or a code-signed copy); give --stub the sfxstub.exe "
                "of a build";
        return false;
    }
    return true;
}

// Sets are listed in index order, each as "setN <fingerprint>", separated by ", ".
std::string DescribeKeySets(const DsaKeySet sets[kKeySetCount], bool development) {
    std::string text;
    for (int32_t i = 0; i < kKeySetCount; ++i)
        text += (i == 0 ? "set" : ", set") + std::to_string(i) + " " + KeyFingerprint(sets[i]);
    if (development) text += " (development keys)";
    return text;
}

bool CheckSigningKey(const ImageKeys& keys, const std::string& image_name, int32_t index,
                     const DsaPrivateKey& private_key, const std::string& what, std::string& error) {
    DsaKeySet set;
    // The private key's public numbers are converted into the table's key set form. Numbers the
    // table cannot hold fail here with ToKeySet's reason.
    const Status usable = ToKeySet(private_key.pub, set);
    if (!usable.ok()) {
        error = what + ": " + usable.detail();
        return false;
    }
    // The comparison is a byte-for-byte match against the table entry, so index must be below
    // kKeySetCount.
    if (std::memcmp(&set, &keys.sets[index], sizeof set) == 0) return true;
    error = "the key " + what + " (fingerprint " + KeyFingerprint(set) + ") is not the key set " +
            std::to_string(index) + " that " + image_name + " carries (fingerprint " +
            KeyFingerprint(keys.sets[index]) + (keys.Development() ? ", development keys" : "") +
            "); the program would refuse what it signs. Sign with the keys the stub was built with, or build the "
            "stub with SFX_PUBLIC_KEYS naming your key directory";
    return false;
}

// Sets are compared byte for byte in index order. For example, tables that match at 0 and 1 but
// differ at 2 give 2.
int32_t FirstDifferentSet(const DsaKeySet a[kKeySetCount], const DsaKeySet b[kKeySetCount]) {
    for (int32_t i = 0; i < kKeySetCount; ++i)
        if (std::memcmp(&a[i], &b[i], sizeof a[i]) != 0) return i;
    return -1;
}

}  // namespace sfxtool
