// The running program's own file, its folder and its name.
#pragma once
#include <string>

#include "common/result.h"

struct OwnPaths {
    std::wstring module_path;    // full path of the running executable
    std::wstring source_folder;  // its folder, no trailing backslash, in short (8.3) form where the platform gives one
    std::wstring program_name;   // the file name after the last backslash
};

// Splits a module path at its last backslash into folder and name (the folder not yet shortened).
void SplitModulePath(const std::wstring& module_path, OwnPaths& paths);

#ifdef _WIN32
// Asks the platform for the program's own path. Returns 0, or the platform's error
// when the path cannot be had; a failed short-name conversion keeps the long folder.
Status FindOwnPaths(OwnPaths& paths);
#endif
