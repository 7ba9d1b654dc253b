// Copying and deleting files with ten attempts 200 ms apart.
#include "launcher/file_retry.h"

#include <windows.h>

bool CopyFileRetry(const wchar_t* from, const wchar_t* to) {
    for (int attempt = 0; attempt < kFileRetryAttempts; ++attempt) {
        if (CopyFileW(from, to, FALSE)) return true;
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
