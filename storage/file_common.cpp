// The base file object's defaults, the little-endian readers and the errno mapping.
#include <cerrno>

#include "common/byte_order.h"
#include "storage/file.h"
#include "storage/file_descriptor.h"

bool CGenFile::Read(void*, uint32_t, uint32_t*) { return false; }

uint32_t CGenFile::GetSize() { return size_; }

// A byte that cannot be delivered counts as 0: callers check sizes or reject the
// value by their own later checks.
static uint8_t ReadByte(CGenFile& file) {
    uint8_t byte = 0;
    file.Read(&byte, 1);
    return byte;
}

uint16_t ReadWordLE(CGenFile& file) {
    // A braced list is evaluated left to right: the bytes in file order.
    const uint8_t b[2] = {ReadByte(file), ReadByte(file)};
    return ReadLe16(b);
}

uint32_t ReadDwordLE(CGenFile& file) {
    const uint8_t b[4] = {ReadByte(file), ReadByte(file), ReadByte(file), ReadByte(file)};
    return ReadLe32(b);
}

uint32_t ErrnoToWinError(int e) {
    switch (e) {
        case ENOENT: return 2;      // ERROR_FILE_NOT_FOUND
        case E2BIG: return 10;      // ERROR_BAD_ENVIRONMENT
        case ENOEXEC: return 11;    // ERROR_BAD_FORMAT
        case EBADF: return 6;       // ERROR_INVALID_HANDLE
        case ECHILD: return 128;    // ERROR_WAIT_NO_CHILDREN
        case EAGAIN: return 89;     // ERROR_NO_PROC_SLOTS
        case ENOMEM: return 8;      // ERROR_NOT_ENOUGH_MEMORY
        case EACCES: return 5;      // ERROR_ACCESS_DENIED
        case EEXIST: return 183;    // ERROR_ALREADY_EXISTS
        case EXDEV: return 17;      // ERROR_NOT_SAME_DEVICE
        case ENODEV: return 15;     // ERROR_INVALID_DRIVE
        case ENOTDIR: return 3;     // ERROR_PATH_NOT_FOUND
        case EINVAL: return 87;     // ERROR_INVALID_PARAMETER
        case EMFILE: return 4;      // ERROR_TOO_MANY_OPEN_FILES
        case ENOSPC: return 112;    // ERROR_DISK_FULL
        case EPIPE: return 109;     // ERROR_BROKEN_PIPE
        case ENOTEMPTY: return 145; // ERROR_DIR_NOT_EMPTY
        default: return 120;        // ERROR_CALL_NOT_IMPLEMENTED
    }
}

int storage_detail::WriteErrorToErrno(uint32_t win_error) {
    switch (win_error) {
        case 39:                    // ERROR_HANDLE_DISK_FULL
        case 112: return ENOSPC;    // ERROR_DISK_FULL
        // The runtime reads a refused write on an open descriptor as "not open for
        // writing"; a file the system opened for us cannot refuse us otherwise.
        case 5: return EBADF;       // ERROR_ACCESS_DENIED
        case 6: return EBADF;       // ERROR_INVALID_HANDLE
        case 19:                    // ERROR_WRITE_PROTECT
        case 32:                    // ERROR_SHARING_VIOLATION
        case 33: return EACCES;     // ERROR_LOCK_VIOLATION
        case 8:                     // ERROR_NOT_ENOUGH_MEMORY
        case 14:                    // ERROR_OUTOFMEMORY
        case 1450: return ENOMEM;   // ERROR_NO_SYSTEM_RESOURCES
        case 109:                   // ERROR_BROKEN_PIPE
        case 232: return EPIPE;     // ERROR_NO_DATA (pipe closing)
        default: return EINVAL;     // the runtime's answer for everything else
    }
}
