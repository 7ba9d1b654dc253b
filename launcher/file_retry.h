// Copying and deleting with retries, for files that an antivirus scanner or the
// program just ended may still hold open for a moment.
#pragma once

constexpr int kFileRetryAttempts = 10;
constexpr unsigned kFileRetryDelayMs = 200;  // slept after every failed attempt, the last included

#ifdef _WIN32
// Copies with overwriting allowed; true at the first attempt that succeeds.
bool CopyFileRetry(const wchar_t* from, const wchar_t* to);
// Deletes the file; true at the first attempt that succeeds.
bool DeleteFileRetry(const wchar_t* path);
#endif
