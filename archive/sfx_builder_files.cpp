// Laying out a self-extracting file on disk from entries staged in files of their own,
// with bounded memory: the build side's path for large inputs.
#include <memory>
#include <new>

#include "archive/bind_fill.h"
#include "archive/directory_writer.h"
#include "archive/sfx_archive.h"
#include "archive/sfx_builder.h"
#include "signature/md5_stream.h"
#include "signature/sign.h"
#include "signature/signature.h"
#include "storage/file_system.h"

namespace {
// Copies, digests and read-backs all move data in pieces of this size, so one buffer of it serves
// every step of a staging or a layout.
constexpr uint32_t kCopyPiece = 1u << 20;
// The largest signed 32-bit value: staged inputs and the finished file stay at or below it because
// their offsets are sought as int32_t.
constexpr uint64_t kMaxInstallerSize = 0x7FFFFFFFu;

// A short write counts as a failure, so callers only ever see all or nothing reported.
bool WriteAll(CGenFile& out, const uint8_t* p, uint32_t n) {
    uint32_t put = 0;
    return out.Write(p, n, &put) && put == n;
}

// Copies count bytes from the position of in to out; false when either side fails.
bool CopyBytes(CGenFile& in, CGenFile& out, uint32_t count, uint8_t* buffer, Md5Stream* md5, bool printable_only) {
    // Each pass moves at most kCopyPiece bytes; a short read or write returns false at once and
    // leaves out holding the part already written.
    while (count != 0) {
        const uint32_t n = count < kCopyPiece ? count : kCopyPiece;
        uint32_t got = 0;
        if (!in.Read(buffer, n, &got) || got != n || !WriteAll(out, buffer, n)) return false;
        if (md5 != nullptr) {
            // The buffer is compacted in place only after it has been written, so the output keeps
            // every byte while md5 sees just those IsDigestedPrintable accepts.
            if (printable_only) {
                uint32_t kept = 0;
                for (uint32_t i = 0; i < n; ++i)
                    if (IsDigestedPrintable(buffer[i])) buffer[kept++] = buffer[i];
                md5->Update(buffer, kept);
            } else {
                md5->Update(buffer, n);
            }
        }
        count -= n;
    }
    return true;
}

// The digest of the first length bytes of file.
bool DigestFront(CGenFile& file, uint32_t length, uint8_t* buffer, uint8_t digest[kMd5DigestSize]) {
    // Digests from the start whatever the current position is; the position ends just after the
    // digested bytes.
    file.Seek(0, FileOrigin::kFromStart);
    Md5Stream md5;
    while (length != 0) {
        const uint32_t n = length < kCopyPiece ? length : kCopyPiece;
        uint32_t got = 0;
        // A length past the end of the file fails here instead of digesting fewer bytes.
        if (!file.Read(buffer, n, &got) || got != n) return false;
        md5.Update(buffer, n);
        length -= n;
    }
    md5.Finish(digest);
    return true;
}

// A binary block over the first size bytes of file, written after them.
Status AppendBinaryBlockTo(CGenFile& file, uint32_t& size, const DsaPrivateKey& key, uint8_t* buffer) {
    // The digest covers bytes 0 to size-1 only; on success size grows by kBinaryBlockSize so the
    // caller's count includes the block.
    uint8_t digest[kMd5DigestSize];
    if (!DigestFront(file, size, buffer, digest)) return kErrCannotMake;
    uint8_t block[kBinaryBlockSize];
    const Status r = SignDigestWithKey(key, digest, block);
    if (r != kOk) return r;
    // Inside the block the tag follows the signature's kDsaSignatureSize bytes.
    std::copy(kBinaryTag, kBinaryTag + kTagSize, block + kDsaSignatureSize);
    // The block goes exactly at size, right after the digested bytes, whatever the file holds past
    // them.
    file.Seek(static_cast<int32_t>(size), FileOrigin::kFromStart);
    if (!WriteAll(file, block, kBinaryBlockSize)) return kErrCannotMake;
    size += kBinaryBlockSize;
    return kOk;
}

bool EndsWithBinaryTag(CGenFile& file, uint32_t size) {
    // Only the trailing tag is compared, not the signature; a file shorter than a whole block
    // cannot end in one.
    if (size < kBinaryBlockSize) return false;
    uint8_t tag[kTagSize];
    uint32_t got = 0;
    file.Seek(static_cast<int32_t>(size - kTagSize), FileOrigin::kFromStart);
    return file.Read(tag, kTagSize, &got) && got == kTagSize && std::equal(tag, tag + kTagSize, kBinaryTag);
}

// Copies a package record as it is, or packs a raw input into one, then adds a binary block unless
// the copied record already ends in one; stored_size is set only on success.
Status StagePackage(StagedEntry& entry, CUFile& out, PackerKind method, const DsaPrivateKey& key,
                       const PackProgress& progress, uint32_t lzma_window, uint8_t* buffer) {
    CUFile in;
    if (!in.OpenRead(entry.input.c_str())) return in.GetError();
    const uint32_t size = in.GetSize();
    if (size > kMaxInstallerSize) return kErrFileInvalid;
    uint8_t magic[kPackageMagicSize];
    uint32_t got = 0;
    // An input shorter than the magic, or whose magic names no packer, is treated as raw data and
    // packed.
    const bool is_record = in.Read(magic, kPackageMagicSize, &got) && got == kPackageMagicSize &&
                           PackageKindOf(magic, kPackageMagicSize) != PackerKind::kNone;
    // Rewinds after the magic read, since both the copy and the packer read the input from its
    // start.
    in.Seek(0, FileOrigin::kFromStart);
    uint32_t stored = 0;
    if (is_record) {
        if (!CopyBytes(in, out, size, buffer, nullptr, false)) return kErrCannotMake;
        stored = size;
        // A record copied as it is reports its whole size to progress in one call.
        if (progress) progress(size);
        // The check reads the copy in out, so a block the input came with is kept and not signed
        // again.
        if (EndsWithBinaryTag(out, stored)) {
            entry.stored_size = stored;
            return kOk;
        }
    } else {
        // The value is the record's length in out; the binary block is written right after it.
        const Result<uint32_t> packed = PackFileToRecord(method, in, size, out, progress, lzma_window);
        if (!packed.ok()) return packed.status();
        stored = packed.value();
    }
    const Status r = AppendBinaryBlockTo(out, stored, key, buffer);
    if (r != kOk) return r;
    entry.stored_size = stored;
    return kOk;
}

// Text files are small: read whole and signed in memory as the in-memory build does.
Status StageText(StagedEntry& entry, CUFile& out, const DsaPrivateKey& key) {
    CUFile in;
    if (!in.OpenRead(entry.input.c_str())) return in.GetError();
    const uint32_t size = in.GetSize();
    if (size > kMaxInstallerSize) return kErrFileInvalid;
    // Going through PackEntry and SignEntry gives staged text the same bytes as the in-memory
    // build; PackEntry packs no text but refuses text that is a package record (87).
    BuildEntry e;
    e.kind = EntryKind::kText;
    // resize throws when memory runs out; that becomes kErrNotEnoughMemory.
    try {
        e.data.resize(size);
    } catch (...) {
        return kErrNotEnoughMemory;
    }
    uint32_t got = 0;
    // An empty file skips the read; a short read gives kErrFileInvalid.
    if (size != 0 && (!in.Read(e.data.data(), size, &got) || got != size)) return kErrFileInvalid;
    Status r = PackEntry(e, PackerKind::kNone);
    if (r == kOk) r = SignEntry(e, key);
    if (r != kOk) return r;
    if (!WriteAll(out, e.data.data(), static_cast<uint32_t>(e.data.size()))) return kErrCannotMake;
    entry.stored_size = static_cast<uint32_t>(e.data.size());
    return kOk;
}

// The output as it is written: every byte, or only the printable ones, digested.
class DigestingWriter {
public:
    // printable_only is set for an MD5 file block, whose digest skips bytes IsDigestedPrintable
    // rejects; for a binary block every byte is digested.
    DigestingWriter(CGenFile& out, bool printable_only) : out_(out), printable_only_(printable_only) {}
    bool Put(const uint8_t* p, uint32_t n) {
        if (!WriteAll(out_, p, n)) return false;
        if (!printable_only_) {
            md5_.Update(p, n);
        } else {
            for (uint32_t i = 0; i < n; ++i)
                if (IsDigestedPrintable(p[i])) md5_.Update(p + i, 1);
        }
        written_ += n;
        return true;
    }
    bool Copy(CGenFile& in, uint32_t count, uint8_t* buffer) {
        if (!CopyBytes(in, out_, count, buffer, &md5_, printable_only_)) return false;
        // On failure written_ is not advanced, though out may already hold part of the copy.
        written_ += count;
        return true;
    }
    void Finish(uint8_t digest[kMd5DigestSize]) { md5_.Finish(digest); }
    uint64_t Written() const { return written_; }

private:
    CGenFile& out_;
    bool printable_only_;
    Md5Stream md5_;
    uint64_t written_ = 0;
};

bool EndsWithBinaryBlockBytes(const std::vector<uint8_t>& bytes) {
    // Compares only the tag, as EndsWithBinaryTag does for files.
    return bytes.size() >= kBinaryBlockSize && std::equal(kBinaryTag, kBinaryTag + kTagSize, bytes.end() - kTagSize);
}

// Fills image's binding slot with the digest of the archive behind it: the staged
// entries, read back once, then the first tail_archive bytes of tail (the directory
// package and the trailer).
Status BindImage(const StagedPlan& plan, const std::vector<uint8_t>& tail, uint32_t tail_archive,
                    std::vector<uint8_t>& image, uint8_t* buffer) {
    // SHA-256 over the archive in file order: each staged entry, then the directory package and
    // trailer; nothing after tail_archive is covered.
    Sha256Stream digest;
    for (const StagedEntry& e : plan.entries) {
        CUFile in;
        // A staged file whose size no longer matches stored_size fails rather than binding
        // different bytes.
        if (!in.OpenRead(e.stored.c_str()) || in.GetSize() != e.stored_size) return kErrCannotMake;
        for (uint32_t done = 0; done < e.stored_size;) {
            const uint32_t n = e.stored_size - done < kCopyPiece ? e.stored_size - done : kCopyPiece;
            uint32_t got = 0;
            if (!in.Read(buffer, n, &got) || got != n) return kErrCannotMake;
            digest.Update(buffer, n);
            done += n;
        }
    }
    digest.Update(tail.data(), tail_archive);
    uint8_t value[kBindValueSize];
    if (!digest.Finish(value)) return kErrCannotMake;
    // The slot is filled before the image is signed, so the image's block covers the digest.
    return FillBindSlot(image, value);
}

Status WriteBody(const StagedPlan& plan, const BuildKeys& keys, CUFile& out, InstallerMap& m) {
    // The image is signed below, once its binding slot holds the digest of what
    // follows it: a block it came with is made again.
    std::vector<uint8_t> image = plan.stub;
    // Any block the stub came with is dropped: filling the binding slot changes the image, so the
    // old signature would no longer match.
    if (EndsWithBinaryBlockBytes(image)) image.resize(image.size() - kBinaryBlockSize);
    // Counts the block AppendBinaryBlock adds later, so entry offsets are right before the image
    // is signed; a stub of 100000 bytes without a block gives 100000 + kBinaryBlockSize.
    m.image_size = static_cast<uint32_t>(image.size() + kBinaryBlockSize);
    m.directory.sfx_name = plan.sfx_name;
    m.directory.cmd_template = plan.cmd_template;
    // Kept in 64 bits so each sum can be compared with kMaxInstallerSize without wrapping.
    uint64_t offset = m.image_size;
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        const StagedEntry& e = plan.entries[i];
        if (offset + e.stored_size > kMaxInstallerSize) return kErrFileInvalid;
        DirectoryFile f{e.name, static_cast<uint32_t>(offset), e.stored_size, RecordedTime(e.time, plan.latest_time)};
        // main_index and the main entry's kind were checked by WriteStagedInstaller before any of
        // this.
        if (i == plan.main_index) {
            m.directory.main_offset = f.offset;
            m.directory.main_size = f.size;
        }
        m.directory.files.push_back(f);
        offset += e.stored_size;
    }
    m.directory_offset = static_cast<uint32_t>(offset);
    std::vector<uint8_t> tail;
    // The whole layout is computed first, so the trailer and binding digest exist before any
    // output byte is written.
    Status r = AppendDirectoryTrailer(tail, m.directory, plan.method, *keys.package, m.directory_offset);
    if (r != kOk) return r;
    // Taken before the CRLF is added, so trailer_end marks the archive's end and not the file
    // block's start.
    m.trailer_end = static_cast<uint32_t>(offset + tail.size());
    const bool md5_block = plan.file_block == FileBlockKind::kMd5;
    if (md5_block) {
        // With an MD5 block a CRLF precedes it and counts toward the digested body, as
        // file_block_offset sits after it.
        tail.push_back('\r');
        tail.push_back('\n');
    }
    m.file_block_offset = static_cast<uint32_t>(offset + tail.size());
    const uint64_t block = md5_block ? kMd5BlockSize : kBinaryBlockSize;
    // The file's own block must also fit under the limit.
    if (m.file_block_offset + block > kMaxInstallerSize) return kErrFileInvalid;

    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCopyPiece]);
    if (!buffer) return kErrNotEnoughMemory;
    // trailer_end minus offset is the directory package plus trailer, leaving the CRLF out of the
    // binding digest.
    r = BindImage(plan, tail, m.trailer_end - static_cast<uint32_t>(offset), image, buffer.get());
    if (r != kOk) return r;
    // Signing after binding makes the image exactly m.image_size bytes.
    r = AppendBinaryBlock(image, *keys.installer);
    if (r != kOk) return r;
    // One writer digests the image, the entries and tail in order: exactly the bytes before
    // file_block_offset.
    DigestingWriter w(out, md5_block);
    if (!w.Put(image.data(), static_cast<uint32_t>(image.size()))) return kErrCannotMake;
    for (const StagedEntry& e : plan.entries) {
        CUFile in;
        // Each staged file is opened and size-checked again, since it was read once already by
        // BindImage.
        if (!in.OpenRead(e.stored.c_str()) || in.GetSize() != e.stored_size) return kErrCannotMake;
        if (!w.Copy(in, e.stored_size, buffer.get())) return kErrCannotMake;
    }
    if (!w.Put(tail.data(), static_cast<uint32_t>(tail.size()))) return kErrCannotMake;

    uint8_t digest[kMd5DigestSize];
    w.Finish(digest);
    std::vector<uint8_t> end;
    if (md5_block) {
        AppendMd5BlockOf(end, digest);
    } else {
        uint8_t signature[kDsaSignatureSize];
        r = SignDigestWithKey(*keys.installer, digest, signature);
        if (r != kOk) return r;
        end.assign(signature, signature + kDsaSignatureSize);
        end.insert(end.end(), kBinaryTag, kBinaryTag + kTagSize);
    }
    // Written outside the writer, so the file's own block is not part of its digest.
    if (!WriteAll(out, end.data(), static_cast<uint32_t>(end.size()))) return kErrCannotMake;
    // The MD5 block must be the one the program's search finds, over exactly the body.
    if (md5_block) {
        // FindMd5Block searches the finished output; a block it does not find, or one covering
        // another length, gives kSfxSignatureInvalid and WriteStagedInstaller then removes the
        // file.
        uint32_t signed_length = 0;
        if (FindMd5Block(out, nullptr, &signed_length) != kOk || signed_length != m.file_block_offset)
            return kSfxSignatureInvalid;
    }
    return kOk;
}
}  // namespace

Status StageEntry(StagedEntry& entry, PackerKind method, const DsaPrivateKey& key, const PackProgress& progress,
                     uint32_t lzma_window) {
    // A buffer per call, so staging different entries on several threads shares no memory.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCopyPiece]);
    if (!buffer) return kErrNotEnoughMemory;
    CUFile out;
    // The stored file exists before the input is opened, so every later failure is cleaned up
    // below.
    if (!out.Create(entry.stored.c_str())) return kErrCannotMake;
    const Status r = entry.kind == EntryKind::kText
                            ? StageText(entry, out, key)
                            : StagePackage(entry, out, method, key, progress, lzma_window, buffer.get());
    out.Close();
    // Closed before removal; a failed staging leaves no partial stored file behind to be copied
    // later.
    if (r != kOk) RemoveFilePath(entry.stored.c_str());
    return r;
}

Status WriteStagedInstaller(const StagedPlan& plan, const BuildKeys& keys, const wchar_t* output,
                               InstallerMap* map) {
    // Checked before output is created, so a refused plan leaves no file.
    if (plan.main_index >= plan.entries.size() || plan.entries[plan.main_index].kind != EntryKind::kPackage)
        return kErrInvalidParameter;
    CUFile out;
    if (!out.Create(output)) return kErrCannotMake;
    InstallerMap m;
    // The map is built in a local and copied to map only on success.
    const Status r = WriteBody(plan, keys, out, m);
    out.Close();
    if (r != kOk) {
        RemoveFilePath(output);
        return r;
    }
    if (map != nullptr) *map = m;
    return kOk;
}
