// Copying and deleting files with ten attempts 200 ms apart.
#include "launcher/file_retry.h"

#include <windows.h>

#include <vector>

#include "launcher/handles_win.h"

namespace {

constexpr DWORD kCopyChunk = 64 * 1024;

bool IsPlainFile(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(file, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// One attempt. Both files are opened as themselves, never through a link put in their
// place; the source is shared for reading only, so it cannot change while it is copied;
// the target is made new (a file of that name is deleted first, a link as itself), so the
// bytes go into a file this copy created.
bool CopyThroughHandles(const wchar_t* from, const wchar_t* to) {
    UniqueHandle source(CreateFileW(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source.valid() || !IsPlainFile(source.get())) return false;
    if (!DeleteFileW(to) && GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    bool copied = false;
    {
        UniqueHandle target(CreateFileW(to, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!target.valid()) return false;
        std::vector<char> buffer(kCopyChunk);
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(source.get(), buffer.data(), kCopyChunk, &got, nullptr)) break;
            if (got == 0) {
                copied = true;
                break;
            }
            DWORD put = 0;
            if (!WriteFile(target.get(), buffer.data(), got, &put, nullptr) || put != got) break;
        }
    }
    if (!copied) DeleteFileW(to);  // no half copy left to be started
    return copied;
}

}  // namespace

bool CopyFileRetry(const wchar_t* from, const wchar_t* to) {
    for (int attempt = 0; attempt < kFileRetryAttempts; ++attempt) {
        if (CopyThroughHandles(from, to)) return true;
        Sleep(kFileRetryDelayMs);
    }
    return false;
}

bool DeleteFileRetry(const wchar_t* path) {
    for (int attempt = 0; attempt < kFileRetryAttempts; ++attempt) {
        if (DeleteFileW(path)) return true;
        Sleep(kFileRetryDelayMs);
    }
    return false;
}
