// Descriptor calls for Linux: the wide path is opened by its UTF-8 form.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "storage/file.h"
#include "storage/file_descriptor.h"
#include "storage/file_system.h"

namespace storage_detail {

int OpenReadDescriptor(const wchar_t* path) {
    const std::string native = WidePathToNative(path);
    return ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
}

// Linux has no share modes: the file stays open to everybody's writes and renames.
int OpenReadDenyWriteDescriptor(const wchar_t* path) { return OpenReadDescriptor(path); }

int CreateDescriptor(const wchar_t* path) {
    const std::string native = WidePathToNative(path);
    return ::open(native.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int ReadDescriptor(int descriptor, void* dst, uint32_t count) {
    return static_cast<int>(::read(descriptor, dst, count));
}

int WriteDescriptor(int descriptor, const void* src, uint32_t count) {
    const ssize_t written = ::write(descriptor, src, count);
    if (written == 0 && count != 0) {
        errno = ENOSPC;
        return -1;
    }
    return static_cast<int>(written);
}

int64_t SeekDescriptor(int descriptor, int64_t offset, int origin) {
    return static_cast<int64_t>(::lseek(descriptor, static_cast<off_t>(offset), origin));
}

void CloseDescriptor(int descriptor) { ::close(descriptor); }

}  // namespace storage_detail

namespace storage_detail {
namespace {
// name in the platform's form: UTF-8, the Windows separator turned into '/'.
std::string RelativeName(const wchar_t* name) {
    std::string native = WidePathToNative(name);
    for (char& c : native)
        if (c == '\\') c = '/';
    return native;
}
// EEXIST: something of that name is there already (ERROR_ALREADY_EXISTS); ELOOP: the
// name is a link, which O_NOFOLLOW does not open (ERROR_REPARSE_POINT_ENCOUNTERED).
uint32_t LastError() {
    const int e = errno;
    if (e == EEXIST) return 183;
    if (e == ELOOP) return 4395;
    return ErrnoToWinError(e);
}
}  // namespace

int CreateNewInFolderDescriptor(intptr_t folder, const wchar_t* name, uint32_t* error) {
    const int d = ::openat(static_cast<int>(folder), RelativeName(name).c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (d == -1) *error = LastError();
    return d;
}

int OpenReadInFolderDescriptor(intptr_t folder, const wchar_t* name, uint32_t* error) {
    const int d = ::openat(static_cast<int>(folder), RelativeName(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (d == -1) *error = LastError();
    return d;
}

bool RemoveInFolder(intptr_t folder, const wchar_t* name) {
    return ::unlinkat(static_cast<int>(folder), RelativeName(name).c_str(), 0) == 0;
}

bool SetDescriptorTimes(int descriptor, int64_t seconds_since_1970) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds_since_1970);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::futimens(descriptor, times) == 0;
}

}  // namespace storage_detail
