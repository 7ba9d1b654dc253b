// Files made and opened inside a held folder, by name relative to its handle.
#include "storage/file.h"
#include "storage/file_descriptor.h"
#include "storage/file_system.h"

using namespace storage_detail;

bool CUFile::AdoptOrFail(int descriptor, uint32_t error) {
    if (descriptor == -1) {
        // A failed call that left no code still reports not-found, so a failure never reads as 0.
        last_error_ = error != 0 ? error : kErrFileNotFound;
        return false;
    }
    return Adopt(descriptor);
}

bool CUFile::CreateNewIn(const HeldFolder& folder, const wchar_t* name) {
    if (open_) {
        last_error_ = kErrInvalidHandle;
        return false;
    }
    // A new file starts empty, so the size Adopt finds needs no later refresh.
    size_stale_ = false;
    uint32_t error = 0;
    const int descriptor = CreateNewInFolderDescriptor(folder.native, name, &error);
    return AdoptOrFail(descriptor, error);
}

bool CUFile::OpenReadIn(const HeldFolder& folder, const wchar_t* name) {
    if (open_) {
        last_error_ = kErrInvalidHandle;
        return false;
    }
    uint32_t error = 0;
    const int descriptor = OpenReadInFolderDescriptor(folder.native, name, &error);
    return AdoptOrFail(descriptor, error);
}

// Returns false while closed, leaving GetError unchanged.
bool CUFile::SetTimes(int64_t seconds_since_1970) {
    return open_ && SetDescriptorTimes(descriptor_, seconds_since_1970);
}

// Removes name inside folder without looking up the folder's path again; CopyToNewFileIn uses it
// to drop a failed copy.
bool RemoveFileIn(const HeldFolder& folder, const wchar_t* name) { return RemoveInFolder(folder.native, name); }
