// Laying out a self-extracting file on the build side.
#include "archive/sfx_builder.h"

#include <algorithm>

#include "archive/bind_fill.h"
#include "archive/sfx_archive.h"
#include "common/path_text.h"
#include "signature/sign.h"
#include "signature/signature.h"

namespace {
// Seeks take a signed 32-bit offset, so every offset must stay below 2 GiB.
constexpr uint64_t kMaxInstallerSize = 0x7FFFFFFFu;

// Only the tag in the last kTagSize bytes is compared, once the bytes can hold a whole block; the
// signature is not checked here.
bool EndsWithBinaryBlock(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < kBinaryBlockSize) return false;
    return std::equal(kBinaryTag, kBinaryTag + kTagSize, bytes.end() - kTagSize);
}

// Empty or oversized bytes count as having no text block, so no view over them is opened.
bool EndsWithTextBlock(std::vector<uint8_t>& bytes) {
    if (bytes.empty() || bytes.size() > kMaxInstallerSize) return false;
    CMFile view;
    if (!view.Open(bytes.data(), static_cast<uint32_t>(bytes.size()))) return false;
    return FindTextSignature(view, nullptr, nullptr) == kOk;
}

void AppendBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); }
}  // namespace

Status AppendDirectoryTrailer(std::vector<uint8_t>& out, const DirectoryContent& directory, PackerKind method,
                                 const DsaPrivateKey& key, uint32_t directory_offset) {
    // The directory is packed, then given its own binary block under the given key, so the trailer
    // follows a signed package.
    const std::vector<uint8_t> bytes = WriteDirectory(directory);
    std::vector<uint8_t> record;
    Status r = PackPackage(method, bytes.data(), static_cast<uint32_t>(bytes.size()), record);
    if (r != kOk) return r;
    r = AppendBinaryBlock(record, key);
    if (r != kOk) return r;
    AppendBytes(out, record);
    // Offset dword plus the 16 magic bytes: the 20-byte trailer.
    AppendDword(out, directory_offset);
    out.insert(out.end(), kArchiveMagic, kArchiveMagic + kArchiveMagicSize);
    return kOk;
}

Status CheckEntryNames(const std::vector<BuildEntry>& entries) {
    // Every name is widened before any check, because CheckEntryNameAt compares entry i with all
    // earlier ones.
    std::vector<SfxEntry> wide(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const BuildEntry& e = entries[i];
        wide[i].name = NarrowToWide(reinterpret_cast<const uint8_t*>(e.name.data()), static_cast<uint32_t>(e.name.size()));
        // A zero byte would cut the stored name short.
        if (wide[i].name.size() != e.name.size()) return Status(kErrInvalidName, e.name.c_str());
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const Status r = CheckEntryNameAt(wide, i);
        if (!r.ok()) return Status(r.code(), entries[i].name.c_str());
    }
    return kOk;
}

Status PackEntry(BuildEntry& entry, PackerKind method) {
    const PackerKind kind = PackageKindOf(entry.data.data(), entry.data.size());
    // A text entry must stay unpacked; a package already in package form is kept as is, so
    // building twice does not pack it again.
    if (entry.kind == EntryKind::kText) return kind == PackerKind::kNone ? kOk : kErrInvalidParameter;
    if (kind != PackerKind::kNone) return kOk;
    if (entry.data.size() > kMaxInstallerSize) return kErrFileInvalid;
    std::vector<uint8_t> record;
    const Status r = PackPackage(method, entry.data.data(), static_cast<uint32_t>(entry.data.size()), record);
    if (r != kOk) return r;
    entry.data.swap(record);
    return kOk;
}

Status SignEntry(BuildEntry& entry, const DsaPrivateKey& key) {
    if (entry.kind == EntryKind::kText) {
        // A block already at the end is kept, so signing twice does not stack blocks.
        if (EndsWithTextBlock(entry.data)) return kOk;
        // The block is the file's last line: it follows a line end of its own.
        if (!entry.data.empty() && entry.data.back() != '\n') {
            // For example "abc" becomes "abc\r\n" before the block.
            entry.data.push_back('\r');
            entry.data.push_back('\n');
        }
        return AppendTextBlock(entry.data, key);
    }
    if (EndsWithBinaryBlock(entry.data)) return kOk;
    return AppendBinaryBlock(entry.data, key);
}

Status LayOutInstaller(const InstallerPlan& plan, const BuildKeys& keys, std::vector<uint8_t>& out,
                          InstallerMap* map) {
    if (plan.main_index >= plan.entries.size()) return kErrInvalidParameter;
    const BuildEntry& main = plan.entries[plan.main_index];
    if (main.kind != EntryKind::kPackage || PackageKindOf(main.data.data(), main.data.size()) == PackerKind::kNone)
        return kErrInvalidParameter;

    InstallerMap m;
    // The image is signed once its binding slot holds the digest of what follows it:
    // a block it came with is made again.
    std::vector<uint8_t> image = plan.stub;
    // Dropping an old block, then counting a new one into image_size, places entry offsets past
    // the block appended after the slot is filled.
    if (EndsWithBinaryBlock(image)) image.resize(image.size() - kBinaryBlockSize);
    m.image_size = static_cast<uint32_t>(image.size() + kBinaryBlockSize);

    // The archive behind the image: entries, the packed directory and its block, the
    // trailer; offsets count from the file's start.
    std::vector<uint8_t> archive;
    m.directory.sfx_name = plan.sfx_name;
    m.directory.cmd_template = plan.cmd_template;
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        const BuildEntry& e = plan.entries[i];
        // Summed in 64 bits so an oversized entry is refused before the 32-bit casts could cut it.
        const uint64_t at = uint64_t{m.image_size} + archive.size();
        if (at + e.data.size() > kMaxInstallerSize) return kErrFileInvalid;
        DirectoryFile f{e.name, static_cast<uint32_t>(at), static_cast<uint32_t>(e.data.size()),
                        RecordedTime(e.time, plan.latest_time)};
        if (i == plan.main_index) {
            m.directory.main_offset = f.offset;
            m.directory.main_size = f.size;
        }
        m.directory.files.push_back(f);
        AppendBytes(archive, e.data);
    }

    m.directory_offset = static_cast<uint32_t>(m.image_size + archive.size());
    Status r = AppendDirectoryTrailer(archive, m.directory, plan.method, *keys.package, m.directory_offset);
    if (r != kOk) return r;
    // trailer_end is the file offset just past the magic, where the file's own block or its CR LF
    // gap begins.
    m.trailer_end = static_cast<uint32_t>(m.image_size + archive.size());

    // The digest covers exactly archive, the bytes from the image block's end to the trailer's
    // end; the slot is filled before the image is signed so its block covers the value.
    Sha256Stream digest;
    digest.Update(archive.data(), archive.size());
    uint8_t value[kBindValueSize];
    if (!digest.Finish(value)) return kErrCannotMake;
    r = FillBindSlot(image, value);
    if (r != kOk) return r;
    r = AppendBinaryBlock(image, *keys.installer);
    if (r != kOk) return r;
    // swap hands the signed image to out, discarding whatever out held before.
    out.swap(image);
    AppendBytes(out, archive);

    // An MD5 block sits two bytes after trailer_end (kMd5TrailerGap), a binary block right at it.
    if (plan.file_block == FileBlockKind::kMd5) {
        out.push_back('\r');
        out.push_back('\n');
        m.file_block_offset = static_cast<uint32_t>(out.size());
        r = AppendMd5Block(out);
    } else {
        m.file_block_offset = static_cast<uint32_t>(out.size());
        r = AppendBinaryBlock(out, *keys.installer);
    }
    if (r != kOk) return r;
    // The whole file must stay below 2 GiB for signed 32-bit seeks.
    if (out.size() > kMaxInstallerSize) return kErrFileInvalid;
    // map is written only when every step succeeded.
    if (map != nullptr) *map = m;
    return kOk;
}

Status BuildInstaller(InstallerPlan& plan, const BuildKeys& keys, std::vector<uint8_t>& out,
                         InstallerMap* map) {
    // Entries are changed in place, packed then signed with the package key; a failure returns
    // with earlier entries already changed.
    for (BuildEntry& e : plan.entries) {
        Status r = PackEntry(e, plan.method);
        if (r == kOk) r = SignEntry(e, *keys.package);
        if (r != kOk) return r;
    }
    return LayOutInstaller(plan, keys, out, map);
}
