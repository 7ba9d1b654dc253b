// Whole-file operations on Windows through the C runtime's wide-path calls.
#include <stdio.h>
#include <sys/utime.h>
#include <wchar.h>

#include "storage/file_system.h"

bool RemoveFilePath(const wchar_t* path) { return ::_wremove(path) == 0; }

bool SetFileTimesPath(const wchar_t* path, int64_t seconds_since_1970) {
    struct __utimbuf64 times;
    times.actime = static_cast<__time64_t>(seconds_since_1970);
    times.modtime = times.actime;
    return ::_wutime64(path, &times) == 0;
}
