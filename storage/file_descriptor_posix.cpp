// Descriptor calls for Linux: the wide path is opened by its UTF-8 form.
#include <fcntl.h>
#include <unistd.h>

#include <string>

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
    return static_cast<int>(::write(descriptor, src, count));
}

int64_t SeekDescriptor(int descriptor, int64_t offset, int origin) {
    return static_cast<int64_t>(::lseek(descriptor, static_cast<off_t>(offset), origin));
}

void CloseDescriptor(int descriptor) { ::close(descriptor); }

}  // namespace storage_detail
