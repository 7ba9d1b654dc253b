// Writing the archive's contents to disk: the unpacked main program and the raw
// entries, each streamed through a buffer of a bounded size.
#include <memory>
#include <new>

#include "archive/sfx_archive.h"
#include "common/path_text.h"
#include "storage/file_system.h"
#include "storage/packer.h"

namespace {
// A region recorded in the directory must lie inside the file: reading it would
// otherwise come up short, and nothing past the end is data.
bool RegionInsideFile(CGenFile& file, uint32_t offset, uint32_t size) {
    const uint32_t file_size = file.GetSize();
    return offset <= file_size && size <= file_size - offset;
}

// The main program's target, written as the record unpacks. It is created with the
// first bytes (or at the end, for an empty program), so a record that is refused
// before it gives anything creates nothing. A target that cannot be made or written
// takes no more bytes, but the record is still unpacked to its end: a record that
// does not unpack is reported as such whatever happened to the target.
class TargetSink : public UnpackSink {
public:
    // path: a full path; or, with held, a name inside that folder.
    TargetSink(const wchar_t* path, const HeldFolder* held) : path_(path), held_(held) {}
    ~TargetSink() override { out_.Close(); }

    void Put(const uint8_t* bytes, uint32_t count) override {
        if (!Open()) return;
        uint32_t written = 0;
        writing_ = out_.Write(bytes, count, &written) && written == count;
    }
    // True when the whole program is in the target and it is closed.
    bool Finish() {
        const bool ok = Open();
        out_.Close();
        return ok;
    }
    // Removes whatever this sink created.
    void Discard() {
        out_.Close();
        if (!created_) return;
        if (held_ != nullptr) {
            RemoveFileIn(*held_, path_);
        } else {
            RemoveFilePath(path_);
        }
    }

private:
    bool Open() {
        if (!tried_) {
            tried_ = true;
            created_ = held_ != nullptr ? out_.CreateNewIn(*held_, path_) : out_.Create(path_);
            writing_ = created_;
        }
        return writing_;
    }

    const wchar_t* path_;
    const HeldFolder* held_;
    CUFile out_;
    bool tried_ = false;
    bool created_ = false;
    bool writing_ = false;
};
}  // namespace

Status CSfxArchive::ExtractMainProgram(const wchar_t* target) { return ExtractMain(target, nullptr); }

Status CSfxArchive::ExtractMainProgramIn(const HeldFolder& folder, const wchar_t* name) {
    return ExtractMain(name, &folder);
}

Status CSfxArchive::ExtractMain(const wchar_t* target, const HeldFolder* held) {
    CGenFile& source = File();
    if (!RegionInsideFile(source, main_offset_, main_size_)) return kErrFileInvalid;
    TargetSink sink(target, held);
    const Status unpacked = UnpackPackageRegion(source, main_offset_, main_size_, sink);
    if (unpacked != kOk) {
        sink.Discard();
        // Memory that ran out is said as such; anything else is a record that does not unpack.
        return unpacked == kErrNotEnoughMemory ? kErrNotEnoughMemory : kErrFileInvalid;
    }
    if (sink.Finish()) return kOk;
    sink.Discard();
    return kErrCannotMake;
}

Status CSfxArchive::ExtractFiles(const wchar_t* folder, ProgressSink* progress) {
    return ExtractAll(folder, nullptr, progress);
}

Status CSfxArchive::ExtractFilesIn(const HeldFolder& folder, ProgressSink* progress) {
    return ExtractAll(L"", &folder, progress);
}

Status CSfxArchive::ExtractAll(const wchar_t* folder, const HeldFolder* held, ProgressSink* progress) {
    uint32_t total = 0;
    for (const SfxEntry& e : entries_) total += e.size;
    if (progress != nullptr) progress->SetTotal(static_cast<int32_t>(total));
    const std::wstring dir(folder);
    for (const SfxEntry& e : entries_) {
        const Status r = e.ExtractEntry(*this, dir, progress, held);
        if (r != kOk) return r;
    }
    return kOk;
}

Status SfxEntry::ExtractEntry(CSfxArchive& archive, const std::wstring& folder, ProgressSink* progress,
                                 const HeldFolder* held) const {
    if (!IsSafeEntryName(name)) return kErrInvalidName;
    CGenFile& source = archive.File();
    if (!RegionInsideFile(source, offset, size)) return kErrFileInvalid;
    const uint32_t piece = size < kExtractPieceSize ? size : kExtractPieceSize;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[piece != 0 ? piece : 1]);
    if (!buffer) return kErrNotEnoughMemory;

    // A held folder is new and the run makes no folders in it, so a folder part of a
    // name can only lead through something planted there: it fails as a missing folder
    // would (3), without a look.
    if (held != nullptr && name.find_first_of(L"\\/") != std::wstring::npos) return kErrPathNotFound;
    const std::wstring path = held != nullptr ? name : EntryPath(folder, name);
    CUFile out;
    if (!(held != nullptr ? out.CreateNewIn(*held, name.c_str()) : out.Create(path.c_str()))) return out.GetError();
    source.Seek(static_cast<int32_t>(offset), FileOrigin::kFromStart);
    SfxResult r = kOk;
    for (uint32_t done = 0; done < size && r == kOk;) {
        const uint32_t n = size - done < piece ? size - done : piece;
        uint32_t got = 0;
        uint32_t written = 0;
        // The archive's file ending early (it shrank since it was opened, or a read
        // failed) leaves the region unreadable.
        if (!source.Read(buffer.get(), n, &got) || got != n) {
            r = kErrFileInvalid;
        } else if (!out.Write(buffer.get(), n, &written) || written != n) {
            r = out.GetError();
        }
        done += n;
    }
    // A file whose times cannot be set is still the right file.
    if (r == kOk && held != nullptr) out.SetTimes(time);
    out.Close();
    if (r != kOk) {
        if (held != nullptr) {
            RemoveFileIn(*held, name.c_str());
        } else {
            RemoveFilePath(path.c_str());
        }
        return r;
    }
    if (progress != nullptr) progress->Advance(static_cast<int32_t>(size));
    if (held == nullptr) SetFileTimesPath(path.c_str(), time);
    return kOk;
}
