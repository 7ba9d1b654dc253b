// CMFile: a view of a memory block that somebody else owns.
#include <cstring>

#include "storage/file.h"

bool CMFile::Open(uint8_t* block, uint32_t size) {
    if (open_ || block == nullptr) return false;
    open_ = true;
    size_ = size;
    block_ = block;
    position_ = 0;
    return true;
}

// Bytes available from the position, clamped to the end of the block. The bound is
// taken as size - position (position < size holds here), never as position + count,
// which wraps in 32 bits for a large count and would reach past the block.
static uint32_t Clamp(uint32_t position, uint32_t size, uint32_t count) {
    const uint32_t left = size - position;
    return count < left ? count : left;
}

bool CMFile::Read(void* dst, uint32_t count, uint32_t* delivered) {
    if (!open_ || position_ >= size_) return false;
    const uint32_t n = Clamp(position_, size_, count);
    std::memcpy(dst, block_ + position_, n);
    if (delivered != nullptr) *delivered = n;
    position_ += n;
    return true;
}

// No caller writes into a memory file; without structured exception handling on
// every target the copy is not guarded against faults, only bounded by the block.
bool CMFile::Write(const void* src, uint32_t count, uint32_t* written) {
    if (!open_ || position_ >= size_) return false;
    const uint32_t n = Clamp(position_, size_, count);
    std::memcpy(block_ + position_, src, n);
    if (written != nullptr) *written = n;
    position_ += n;
    return true;
}

uint8_t* CMFile::Map(uint32_t count) {
    if (!open_ || position_ > size_ || count > size_ - position_) return nullptr;
    uint8_t* p = block_ + position_;
    position_ += count;
    return p;
}

void CMFile::Unmap(uint8_t*) {}

uint32_t CMFile::Seek(int32_t offset, FileOrigin origin) {
    switch (origin) {
        case FileOrigin::kFromStart:
            position_ = static_cast<uint32_t>(offset);
            break;
        case FileOrigin::kFromCurrent:
            position_ += static_cast<uint32_t>(offset);
            break;
        case FileOrigin::kFromEnd:
            // Origin 2 shortens the view by offset bytes. It never lengthens it past
            // the block nor wraps below 0: any other offset changes nothing.
            if (offset >= 0 && static_cast<uint32_t>(offset) <= size_) size_ -= static_cast<uint32_t>(offset);
            break;
        default:
            break;
    }
    return position_;
}

void CMFile::Close() {
    block_ = nullptr;
    open_ = false;
}
