// CUFile: a disk file reached through a runtime file descriptor.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "storage/file.h"
#include "storage/file_descriptor.h"

using namespace storage_detail;

namespace {
// The runtime is never asked for more than this at once, however large the request.
constexpr uint32_t kTransferPiece = 4u * 1024u * 1024u;
constexpr int kSeekSet = 0;
constexpr int kSeekEnd = 2;
constexpr int kSeekCurrent = 1;

// Moves count bytes through the runtime in pieces of at most 4 MiB, until all moved or
// a call moves nothing (end of file, error). A count of 0 still makes one call. Returns
// the bytes moved.
template <typename Byte, typename Call>
uint32_t TransferPieces(Byte* cursor, uint32_t count, Call call) {
    uint32_t total = 0;
    uint32_t remaining = count;
    do {
        const uint32_t piece = remaining < kTransferPiece ? remaining : kTransferPiece;
        const int moved = call(cursor, piece);
        if (moved <= 0) break;
        total += static_cast<uint32_t>(moved);
        cursor += moved;
        remaining -= static_cast<uint32_t>(moved);
    } while (remaining != 0);
    return total;
}
}  // namespace

CUFile::~CUFile() { Close(); }

bool CUFile::OpenRead(const wchar_t* path) {
    if (open_) {
        last_error_ = kErrInvalidHandle;
        return false;
    }
    return Adopt(OpenReadDescriptor(path));
}

bool CUFile::Create(const wchar_t* path) {
    if (open_) {
        last_error_ = kErrInvalidHandle;
        return false;
    }
    size_stale_ = false;
    return Adopt(CreateDescriptor(path));
}

// Takes over a freshly opened descriptor (or records why there is none): size from the
// end, then back to the start.
bool CUFile::Adopt(int descriptor) {
    if (descriptor == -1) {
        last_error_ = ErrnoToWinError(errno);
        return false;
    }
    descriptor_ = descriptor;
    open_ = true;
    size_ = static_cast<uint32_t>(SeekDescriptor(descriptor_, 0, kSeekEnd));
    position_ = static_cast<uint32_t>(SeekDescriptor(descriptor_, 0, kSeekSet));
    return true;
}

bool CUFile::Read(void* dst, uint32_t count, uint32_t* delivered) {
    if (!open_) {
        last_error_ = kErrInvalidHandle;
        return false;
    }
    size_stale_ = false;
    const uint32_t total = TransferPieces(static_cast<uint8_t*>(dst), count, [this](uint8_t* p, uint32_t n) {
        return ReadDescriptor(descriptor_, p, n);
    });
    if (delivered != nullptr) *delivered = total;
    if (total == count) {
        position_ = static_cast<uint32_t>(SeekDescriptor(descriptor_, 0, kSeekCurrent));
        return true;
    }
    // The runtime sets no errno at the end of the file: whatever errno holds is kept.
    last_error_ = ErrnoToWinError(errno);
    return false;
}

bool CUFile::Write(const void* src, uint32_t count, uint32_t* written) {
    if (!open_) {
        last_error_ = kErrInvalidHandle;
        return false;
    }
    const uint32_t total = TransferPieces(static_cast<const uint8_t*>(src), count,
                                          [this](const uint8_t* p, uint32_t n) { return WriteDescriptor(descriptor_, p, n); });
    if (written != nullptr) *written = total;
    if (total == count) {
        position_ = static_cast<uint32_t>(SeekDescriptor(descriptor_, 0, kSeekCurrent));
        size_stale_ = true;
        return true;
    }
    last_error_ = ErrnoToWinError(errno);
    return false;
}

uint8_t* CUFile::Map(uint32_t count) {
    // malloc, not new[]: a count that cannot be allocated must come back as null, and
    // Map(0) must still give a buffer so that an empty entry becomes an empty file.
    // Only what the read does not deliver is zeroed: the rest is overwritten anyway.
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(count != 0 ? count : 1));
    if (buffer == nullptr) return nullptr;
    uint32_t delivered = 0;
    Read(buffer, count, &delivered);
    if (delivered < count) std::memset(buffer + delivered, 0, count - delivered);
    return buffer;
}

void CUFile::Unmap(uint8_t* p) { std::free(p); }

uint32_t CUFile::Seek(int32_t offset, FileOrigin origin) {
    position_ = static_cast<uint32_t>(SeekDescriptor(descriptor_, offset, static_cast<int>(origin)));
    return position_;
}

void CUFile::Close() {
    if (descriptor_ != -1) CloseDescriptor(descriptor_);
    open_ = false;
    size_stale_ = false;
    descriptor_ = -1;
}

uint32_t CUFile::GetSize() {
    if (size_stale_) {
        size_ = static_cast<uint32_t>(SeekDescriptor(descriptor_, 0, kSeekEnd));
        SeekDescriptor(descriptor_, position_, kSeekSet);
    }
    return size_;
}
