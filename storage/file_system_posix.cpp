// Whole-file operations on Linux, through the UTF-8 form of the path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/file_system.h"

bool RemoveFilePath(const wchar_t* path) {
    const std::string native = WidePathToNative(path);
    // unlink removes only the name; a file still open elsewhere keeps its data until it is closed.
    return ::unlink(native.c_str()) == 0;
}

bool SetFileTimesPath(const wchar_t* path, int64_t seconds_since_1970) {
    const std::string native = WidePathToNative(path);
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds_since_1970);
    times[0].tv_nsec = 0;
    // Access time (index 0) and modification time (index 1) get the same whole-second value.
    times[1] = times[0];
    // Flag 0 follows a symbolic link, so the link's target is stamped.
    return ::utimensat(AT_FDCWD, native.c_str(), times, 0) == 0;
}
