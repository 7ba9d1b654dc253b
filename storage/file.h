// File objects: the one interface through which every byte is read and written,
// over a disk file (CUFile) or a memory block owned by somebody else (CMFile).
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/result_codes.h"

// Origin argument of Seek; the values of the runtime's lseek.
enum class FileOrigin : int { kFromStart = 0, kFromCurrent = 1, kFromEnd = 2 };

class CGenFile {
public:
    virtual ~CGenFile() = default;
    // Base Read refuses: only the concrete files deliver bytes.
    virtual bool Read(void* dst, uint32_t count, uint32_t* delivered = nullptr);
    virtual bool Write(const void* src, uint32_t count, uint32_t* written = nullptr) = 0;
    // count bytes from the current position, or null. Pair every Map with Unmap.
    virtual uint8_t* Map(uint32_t count) = 0;
    virtual void Unmap(uint8_t* p) = 0;
    virtual uint32_t Seek(int32_t offset, FileOrigin origin) = 0;
    virtual void Close() = 0;
    virtual uint32_t GetSize();

    uint32_t Position() const { return position_; }

protected:
    uint32_t position_ = 0;
    uint32_t size_ = 0;
};

// A folder held open by its owner (a Windows handle, a Linux descriptor); files are made
// inside it by name, relative to that handle. Borrowed: it never closes the folder.
struct HeldFolder {
    intptr_t native = -1;
};

// A disk file reached through a runtime file descriptor. Failures keep a Windows
// error code (GetError); a later success does not clear it.
class CUFile : public CGenFile {
public:
    CUFile() = default;
    ~CUFile() override;
    CUFile(const CUFile&) = delete;
    CUFile& operator=(const CUFile&) = delete;

    bool OpenRead(const wchar_t* path);  // 6 when already open; else the errno's mapping
    // Opens for reading while denying others every write, rename and delete of the file
    // for as long as it stays open (Windows share modes; other readers are let in). What
    // is read through it is what the file holds for that whole time. Same errors as
    // OpenRead; on Windows a file already open for writing elsewhere gives 5. Outside
    // Windows there are no share modes and this is OpenRead.
    bool OpenReadDenyWrite(const wchar_t* path);
    bool Create(const wchar_t* path);    // create or truncate, read-write
    // Creates name ("file", or "sub\\file" under an existing subfolder; Windows takes only
    // the backslash between parts there) inside folder as a
    // new file, read-write: the folder's path is not looked up again, and an existing
    // file, folder or link of that name is neither opened nor followed (183, or the
    // platform's error). Windows: NtCreateFile relative to the handle, FILE_CREATE,
    // FILE_OPEN_REPARSE_POINT.
    bool CreateNewIn(const HeldFolder& folder, const wchar_t* name);
    // Opens an existing file in folder for reading, not through a link, sharing it with
    // readers only (as OpenReadDenyWrite).
    bool OpenReadIn(const HeldFolder& folder, const wchar_t* name);
    // Sets the open file's access and modification times (seconds since 1970 UTC).
    bool SetTimes(int64_t seconds_since_1970);
    // The runtime descriptor while open, else -1.
    int Descriptor() const { return descriptor_; }
    bool Read(void* dst, uint32_t count, uint32_t* delivered = nullptr) override;
    // False unless all count bytes went out; GetError then holds the refusing call's own
    // reason (112 for a full disk, 6 when not open), never an earlier errno.
    bool Write(const void* src, uint32_t count, uint32_t* written = nullptr) override;
    uint8_t* Map(uint32_t count) override;  // new heap buffer, zeros past what could be read; null when unallocatable
    void Unmap(uint8_t* p) override;
    uint32_t Seek(int32_t offset, FileOrigin origin) override;
    void Close() override;
    uint32_t GetSize() override;
    uint32_t GetError() const { return last_error_; }
    bool IsOpen() const { return open_; }

private:
    bool Adopt(int descriptor);
    bool AdoptOrFail(int descriptor, uint32_t error);

    bool open_ = false;
    bool size_stale_ = false;
    int descriptor_ = -1;
    uint32_t last_error_ = 0;
};

// A view of a memory block; never owns the block.
class CMFile : public CGenFile {
public:
    bool Open(uint8_t* block, uint32_t size);  // false when open or block is null
    bool Read(void* dst, uint32_t count, uint32_t* delivered = nullptr) override;
    bool Write(const void* src, uint32_t count, uint32_t* written = nullptr) override;
    uint8_t* Map(uint32_t count) override;  // pointer into the block, no copy
    void Unmap(uint8_t* p) override;
    uint32_t Seek(int32_t offset, FileOrigin origin) override;
    void Close() override;
    bool IsOpen() const { return open_; }

private:
    bool open_ = false;
    uint8_t* block_ = nullptr;
};

// Little-endian numbers read one byte at a time; an undeliverable byte counts as 0.
uint16_t ReadWordLE(CGenFile& file);
uint32_t ReadDwordLE(CGenFile& file);

uint32_t ErrnoToWinError(int e);
