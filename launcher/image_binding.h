// Whether the program's image was loaded from the very file it holds open: the image's
// binding slot (archive/bind_slot.h) as loaded in memory must equal the same bytes of
// the held file, and where the system names the file an image was mapped from, that
// file must be the held one.
#pragma once
#include <cstdint>

#include "common/result.h"
#include "storage/file.h"

// How the file the image was mapped from compares with the held file.
enum class FileIdMatch : int32_t {
    kSame = 0,
    kDifferent = 1,
    // Not known: the system cannot name the mapped file (no K32GetMappedFileNameW before
    // Windows 7), or it cannot be opened. The slot still decides.
    kUnknown = 2,
};

// The run's decision once the whole-file check has passed on the held file: 0 when
// the slots match and the mapped file is not known to be another; else 1006.
Status ImageBindingVerdict(bool slot_matches, FileIdMatch mapped_file);

#ifdef _WIN32
// The 48 slot bytes as loaded in this program's memory equal those at slot_offset of
// own_file (read through it).
bool ImageSlotMatchesFile(CGenFile& own_file, uint32_t slot_offset);
// Compares the volume serial number and file index of the file this program's image
// was mapped from (K32GetMappedFileNameW, opened through \\?\GLOBALROOT) with those of
// the held file (own_file, open). Wine names the image's first path even after the
// file was renamed, so there the answer tells nothing about a swap: the slot does.
FileIdMatch ImageFileMatches(const CUFile& own_file);
#endif
