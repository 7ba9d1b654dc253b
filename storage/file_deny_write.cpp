// CUFile's open that keeps the file unchanged while it is open: used for the program's
// own file, whose checked bytes must be the bytes that are unpacked and started.
#include "storage/file.h"
#include "storage/file_descriptor.h"

bool CUFile::OpenReadDenyWrite(const wchar_t* path) {
    if (open_) {
        last_error_ = kErrInvalidHandle;
        return false;
    }
    return Adopt(storage_detail::OpenReadDenyWriteDescriptor(path));
}
