// Ownership of a buffer that a file object's Map handed out: it goes back through
// Unmap of the same object on every path.
#pragma once
#include <cstdint>

#include "storage/file.h"

class MappedBytes {
public:
    MappedBytes(CGenFile& file, uint32_t count) : file_(file), p_(file.Map(count)) {}
    ~MappedBytes() {
        if (p_ != nullptr) file_.Unmap(p_);
    }
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    uint8_t* get() const { return p_; }

private:
    CGenFile& file_;
    uint8_t* p_;
};
