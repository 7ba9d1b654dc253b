// Writing the archive's contents to disk: the unpacked main program and the raw entries.
#include <memory>

#include "archive/mapped_bytes.h"
#include "archive/sfx_archive.h"
#include "launcher/path_text.h"
#include "progress/progress.h"
#include "storage/file_system.h"
#include "storage/packer.h"

namespace {
// A region recorded in the directory must lie inside the file: Map would otherwise
// hand back zeros for the missing tail and they would be written as if they were data.
bool RegionInsideFile(CGenFile& file, uint32_t offset, uint32_t size) {
    const uint32_t file_size = file.GetSize();
    return offset <= file_size && size <= file_size - offset;
}
}  // namespace

SfxResult CSfxArchive::ExtractMainProgram(const wchar_t* target) {
    if (!RegionInsideFile(*file_, main_offset_, main_size_)) return kErrFileInvalid;
    file_->Seek(static_cast<int32_t>(main_offset_), kFromStart);
    uint8_t* unpacked = nullptr;
    uint32_t unpacked_size = 0;
    {
        MappedBytes packed(*file_, main_size_);
        if (packed.get() == nullptr) return kErrFileInvalid;
        CMFile view;
        if (!view.Open(packed.get(), main_size_)) return kErrFileInvalid;
        const SfxResult r = UnpackPackage(view, &unpacked, &unpacked_size);
        view.Close();
        if (r != kOk) return kErrFileInvalid;
    }
    std::unique_ptr<uint8_t[]> program(unpacked);

    CUFile out;
    if (!out.Create(target)) return kErrCannotMake;
    uint32_t written = 0;
    const bool ok = out.Write(program.get(), unpacked_size, &written) && written == unpacked_size;
    out.Close();
    if (ok) return kOk;
    RemoveFilePath(target);
    return kErrCannotMake;
}

SfxResult CSfxArchive::ExtractFiles(const wchar_t* folder) {
    uint32_t total = 0;
    for (const SfxEntry& e : entries_) total += e.size;
    SetProgressTotal(static_cast<int32_t>(total));
    const std::wstring dir(folder);
    for (const SfxEntry& e : entries_) {
        const SfxResult r = e.ExtractEntry(*this, dir);
        if (r != kOk) return r;
    }
    return kOk;
}

SfxResult SfxEntry::ExtractEntry(CSfxArchive& archive, const std::wstring& folder) const {
    if (!IsSafeEntryName(name)) return kErrInvalidName;
    CGenFile& source = archive.File();
    if (!RegionInsideFile(source, offset, size)) return kErrFileInvalid;
    source.Seek(static_cast<int32_t>(offset), kFromStart);
    MappedBytes bytes(source, size);
    if (bytes.get() == nullptr) return kErrNotEnoughMemory;

    const std::wstring path = EntryPath(folder, name);
    CUFile out;
    if (!out.Create(path.c_str())) return out.GetError();
    uint32_t written = 0;
    if (out.Write(bytes.get(), size, &written) && written == size) {
        out.Close();
        if (ProgressWindowExists()) AdvanceProgress(static_cast<int32_t>(size));
        // A file whose times cannot be set is still the right file.
        SetFileTimesPath(path.c_str(), time);
        return kOk;
    }
    out.Close();
    RemoveFilePath(path.c_str());
    return out.GetError();
}
