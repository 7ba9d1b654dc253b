// Copying and deleting with retries, for files that an antivirus scanner or the
// program just ended may still hold open for a moment.
#pragma once

constexpr int kFileRetryAttempts = 10;
constexpr unsigned kFileRetryDelayMs = 200;  // slept after every failed attempt, the last included

#ifdef _WIN32
// Copies the bytes of from into a new file to, replacing a file of that name; true at
// the first attempt that succeeds. A link at either path is not followed: the attempt
// fails. Attributes and times are not copied.
bool CopyFileRetry(const wchar_t* from, const wchar_t* to);
// Deletes the file; true at the first attempt that succeeds.
bool DeleteFileRetry(const wchar_t* path);
#endif
