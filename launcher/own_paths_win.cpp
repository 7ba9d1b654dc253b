// The program's own path from the platform, its folder in short form.
#include "launcher/own_paths.h"

#include <windows.h>

#include <vector>

#include "launcher/handles_win.h"

namespace {

// The module path in a buffer that grows until it holds the whole path, so a
// path past MAX_PATH is never cut short.
Status ModulePath(std::wstring& path) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return LastErrorOrGeneric();
        if (length < buffer.size()) {
            path.assign(buffer.data(), length);
            return kOk;
        }
        if (buffer.size() >= 32768) return ERROR_INSUFFICIENT_BUFFER;
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

Status FindOwnPaths(OwnPaths& paths) {
    std::wstring module_path;
    const Status result = ModulePath(module_path);
    if (result != kOk) return result;
    SplitModulePath(module_path, paths);
    // The short form keeps blanks and non-ASCII letters out of the "/srcpath" value the
    // main program receives; where the volume has no short names the long one stays.
    const DWORD needed = GetShortPathNameW(paths.source_folder.c_str(), nullptr, 0);
    if (needed != 0) {
        std::vector<wchar_t> short_path(needed);
        const DWORD length = GetShortPathNameW(paths.source_folder.c_str(), short_path.data(), needed);
        if (length != 0 && length < needed) paths.source_folder.assign(short_path.data(), length);
    }
    return kOk;
}
