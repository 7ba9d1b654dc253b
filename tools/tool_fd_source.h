// A file descriptor read in order, as the packed source of a record stream.
#pragma once
#include <unistd.h>

#include <cerrno>

#include "storage/packer_stream.h"

namespace sfxtool {

class FdSource : public storage_detail::PackedSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    // Fills dst unless the input ends or fails; error() tells a failed read's errno.
    uint32_t Pull(uint8_t* dst, uint32_t count) override {
        uint32_t done = 0;
        while (done < count) {
            const ssize_t n = ::read(fd_, dst + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n < 0) error_ = errno;
                break;
            }
            done += static_cast<uint32_t>(n);
        }
        return done;
    }
    int error() const { return error_; }

private:
    int fd_;
    int error_ = 0;
};

}  // namespace sfxtool
