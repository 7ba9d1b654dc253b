// A file descriptor read in order, as the packed source of a record stream.
#pragma once
#include "storage/packer_stream.h"
#include "tool_fd_io.h"

namespace sfxtool {

class FdSource : public storage_detail::PackedSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    // Fills dst unless the input ends or fails; error() tells a failed read's errno.
    uint32_t Pull(uint8_t* dst, uint32_t count) override { return static_cast<uint32_t>(ReadFd(fd_, dst, count, &error_)); }
    int error() const { return error_; }

private:
    int fd_;
    int error_ = 0;
};

}  // namespace sfxtool
