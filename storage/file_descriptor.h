// The runtime's descriptor calls behind CUFile, one implementation per platform
// (file_descriptor_posix.cpp, file_descriptor_win.cpp). Each returns what the
// runtime returns (-1 on failure, errno set), so CUFile keeps the runtime's rules.
#pragma once
#include <cstdint>

namespace storage_detail {

// Existing file, read-only, binary; other openers may read and write it.
int OpenReadDescriptor(const wchar_t* path);
// Existing file, read-only, binary; other openers may read it but neither write,
// rename nor delete it while this descriptor is open (where the platform has share
// modes). -1 with errno set on failure.
int OpenReadDenyWriteDescriptor(const wchar_t* path);
// Created or truncated to 0, read-write, binary, read-and-write permission.
int CreateDescriptor(const wchar_t* path);
// count never exceeds the 4 MiB piece that CUFile transfers at a time.
int ReadDescriptor(int descriptor, void* dst, uint32_t count);
int WriteDescriptor(int descriptor, const void* src, uint32_t count);
// -1 on failure; offsets of 4 GiB and more are out of scope for the file objects.
int64_t SeekDescriptor(int descriptor, int64_t offset, int origin);
void CloseDescriptor(int descriptor);

}  // namespace storage_detail
