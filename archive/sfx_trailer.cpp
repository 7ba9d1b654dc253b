// Opening a trusted archive: the trailer in front of the file's own block, and the
// packed directory it points to, read through the borrowed file.
#include <cstring>
#include <memory>

#include "archive/sfx_archive.h"
#include "common/byte_order.h"
#include "storage/mapped_bytes.h"
#include "storage/packer.h"

Status CSfxArchive::OpenArchiveTrusted(CGenFile& file, uint32_t trailer_end) {
    file_ = &file;
    const uint32_t file_size = file.GetSize();
    if (file_size < trailer_end || trailer_end < kTrailerSize) return kErrFileInvalid;

    const uint32_t trailer = trailer_end - kTrailerSize;
    file.Seek(static_cast<int32_t>(trailer), FileOrigin::kFromStart);
    const uint32_t dir_offset = ReadDwordLE(file);
    char magic[kArchiveMagicSize];
    if (!file.Read(magic, kArchiveMagicSize) || std::memcmp(magic, kArchiveMagic, kArchiveMagicSize) != 0)
        return kErrFileInvalid;
    if (dir_offset > trailer) return kErrFileInvalid;

    file.Seek(static_cast<int32_t>(dir_offset), FileOrigin::kFromStart);
    const uint32_t packed_size = trailer - dir_offset;
    uint8_t* unpacked = nullptr;
    uint32_t unpacked_size = 0;
    {
        MappedBytes packed(file, packed_size);
        CMFile view;
        if (!view.Open(packed.get(), packed_size)) return kErrFileInvalid;
        // The whole directory is held at once: a record announcing more is refused
        // before anything is allocated for it.
        PackageHead head;
        if (ReadPackageHead(packed.get(), packed_size, &head) && head.unpacked > kMaxDirectorySize)
            return kErrFileInvalid;
        const Status r = UnpackPackage(view, &unpacked, &unpacked_size);
        view.Close();
        if (r != kOk) return kErrFileInvalid;
    }
    std::unique_ptr<uint8_t[]> owned(unpacked);
    CMFile dir;
    if (!dir.Open(owned.get(), unpacked_size)) return kErrFileInvalid;
    return ParseDirectory(dir, *this);
}
