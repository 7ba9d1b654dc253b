// The runtime's descriptor calls behind CUFile, one implementation per platform
// (file_descriptor_posix.cpp, file_descriptor_win.cpp). Each returns what the
// runtime returns (-1 on failure, errno set), so CUFile keeps the runtime's rules.
#pragma once
#include <cstddef>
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
// Relative to a held folder (HeldFolder::native), never through a link in name's last
// part: a new file, read-write (FILE_CREATE); an existing file, read-only, shared with
// readers only. -1 with *error the Windows error code on failure.
int CreateNewInFolderDescriptor(intptr_t folder, const wchar_t* name, uint32_t* error);
int OpenReadInFolderDescriptor(intptr_t folder, const wchar_t* name, uint32_t* error);
bool RemoveInFolder(intptr_t folder, const wchar_t* name);
bool SetDescriptorTimes(int descriptor, int64_t seconds_since_1970);
// count never exceeds the 4 MiB piece that CUFile transfers at a time.
int ReadDescriptor(int descriptor, void* dst, uint32_t count);
// Bytes written, or -1 with errno telling why. A call that writes nothing for a nonzero
// count without a reason of its own reports ENOSPC, the runtime's rule for a full device.
int WriteDescriptor(int descriptor, const void* src, uint32_t count);
// -1 on failure; offsets of 4 GiB and more are out of scope for the file objects.
int64_t SeekDescriptor(int descriptor, int64_t offset, int origin);
void CloseDescriptor(int descriptor);

// The errno the runtime sets for a Windows error code of a failed write: a full disk
// (112, or 39 for a handle) is ENOSPC, a descriptor not open for writing (5) EBADF,
// a locked region or a protected medium EACCES. Portable, so that it is tested on
// every platform; only the Windows descriptor calls use it.
int WriteErrorToErrno(uint32_t win_error);

}  // namespace storage_detail
