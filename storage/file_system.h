// Whole-file operations on wide paths that the file objects do not cover: removing
// a file, stamping its times, and the narrow form of a path for the runtime.
#pragma once
#include <cstdint>
#include <string>

#include "common/wide_utf8.h"

// True when the file is gone afterwards because this call removed it.
bool RemoveFilePath(const wchar_t* path);
// Sets both the access and the modification time (seconds since 1970-01-01 UTC).
// True on success.
bool SetFileTimesPath(const wchar_t* path, int64_t seconds_since_1970);

struct HeldFolder;
// Removes name inside folder, not through a link (the partly written file of a failed
// copy). True when it is gone.
bool RemoveFileIn(const HeldFolder& folder, const wchar_t* name);
