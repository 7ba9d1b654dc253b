// Descriptor calls for Windows through the C runtime's wide-path open.
#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include "storage/file_descriptor.h"

namespace storage_detail {

// _SH_DENYNO: the setup program's own file stays readable and writable by others
// (virus scanners, the shell) while it runs; _O_BINARY: no CR/LF translation.
int OpenReadDescriptor(const wchar_t* path) {
    return ::_wsopen(path, _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
}

int CreateDescriptor(const wchar_t* path) {
    return ::_wsopen(path, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYNO,
                     _S_IREAD | _S_IWRITE);
}

int ReadDescriptor(int descriptor, void* dst, uint32_t count) {
    return ::_read(descriptor, dst, count);
}

// The descriptor's own handle is written directly. The runtime's _write cannot be
// trusted with the reason of a failure: wine's msvcrt turns a short WriteFile (a disk
// that fills up part way through a piece) into -1 with errno EINVAL, losing both the
// bytes that went out and the full disk that the next write would have reported.
// Descriptors here are binary and never in append mode, so the runtime adds nothing
// to a plain WriteFile.
int WriteDescriptor(int descriptor, const void* src, uint32_t count) {
    const intptr_t os_handle = ::_get_osfhandle(descriptor);
    if (os_handle == -1) {
        errno = EBADF;
        return -1;
    }
    DWORD written = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(os_handle), src, count, &written, nullptr)) {
        errno = WriteErrorToErrno(::GetLastError());
        return -1;
    }
    if (written == 0 && count != 0) {
        errno = ENOSPC;
        return -1;
    }
    return static_cast<int>(written);
}

int64_t SeekDescriptor(int descriptor, int64_t offset, int origin) {
    return ::_lseeki64(descriptor, offset, origin);
}

void CloseDescriptor(int descriptor) { ::_close(descriptor); }

}  // namespace storage_detail
