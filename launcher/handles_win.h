// Owners of the launcher's Win32 handles, so that no early return leaks one.
#pragma once
#include <windows.h>

// A kernel handle closed with CloseHandle; null and INVALID_HANDLE_VALUE both mean none.
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle = nullptr) : handle_(handle) {}
    ~UniqueHandle() {
        if (valid()) CloseHandle(handle_);
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// A directory search closed with FindClose.
class FindHandle {
public:
    explicit FindHandle(HANDLE handle) : handle_(handle) {}
    ~FindHandle() {
        if (valid()) FindClose(handle_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// A loaded resource released with FreeResource.
class LoadedResource {
public:
    explicit LoadedResource(HGLOBAL resource) : resource_(resource) {}
    ~LoadedResource() {
        if (resource_ != nullptr) FreeResource(resource_);
    }
    LoadedResource(const LoadedResource&) = delete;
    LoadedResource& operator=(const LoadedResource&) = delete;
    HGLOBAL get() const { return resource_; }

private:
    HGLOBAL resource_;
};

// GetLastError, never 0: a call that failed without saying why must still fail the caller.
inline DWORD LastErrorOrGeneric() {
    const DWORD error = GetLastError();
    return error != 0 ? error : ERROR_GEN_FAILURE;
}
