// Descriptor calls for Windows through the C runtime's wide-path open.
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

int WriteDescriptor(int descriptor, const void* src, uint32_t count) {
    return ::_write(descriptor, src, count);
}

int64_t SeekDescriptor(int descriptor, int64_t offset, int origin) {
    return ::_lseeki64(descriptor, offset, origin);
}

void CloseDescriptor(int descriptor) { ::_close(descriptor); }

}  // namespace storage_detail
