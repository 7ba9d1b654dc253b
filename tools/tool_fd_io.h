// Whole transfers on file descriptors: each call is made again after EINTR and after a
// short transfer, until every byte is through, the input ends or a call fails.
#pragma once
#include <cstddef>

namespace sfxtool {

// Writes all count bytes; false with errno set (ENOSPC for a write that takes nothing).
bool WriteFd(int fd, const void* bytes, size_t count);

// Reads until count bytes are in, the input ends or a read fails; returns the bytes
// read. After a failed read, *error (when given) gets its errno.
size_t ReadFd(int fd, void* bytes, size_t count, int* error = nullptr);

}  // namespace sfxtool
