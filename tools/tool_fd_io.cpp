/*
 * Loops over write and read until every byte is through, calling again after EINTR and carrying on
 * after a short count; ReadFd stops at end of input or at a failed read and returns how much
 * arrived.
 */
#include "tool_fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace sfxtool {

bool WriteFd(int fd, const void* bytes, size_t count) {
    const char* p = static_cast<const char*>(bytes);
    while (count != 0) {
        const ssize_t n = ::write(fd, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Returning here keeps a write that takes nothing from looping forever; ENOSPC gives
            // the caller a reason in errno.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

size_t ReadFd(int fd, void* bytes, size_t count, int* error) {
    char* p = static_cast<char*>(bytes);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0 && error != nullptr) *error = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

}  // namespace sfxtool
