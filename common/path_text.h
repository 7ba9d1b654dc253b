// Path joining and byte-to-wide text, shared by the archive, the launcher and the tool.
#pragma once
#include <cstdint>
#include <string>

// folder + name with one backslash between them; a folder written in double quotes
// gives the whole path in quotes. Nothing else is normalised.
std::wstring JoinPath(const std::wstring& folder, const wchar_t* name);

// New buffers owned by the caller (delete[]), or null when memory is short. Each
// byte becomes the wide character of the same value and back (the C locale);
// WideToNarrow stops at the first character above 0xFF.
char* WideToNarrow(const wchar_t* text);
wchar_t* NarrowToWide(const char* text);
// The same for a value of known length, cut at its first zero byte.
std::wstring NarrowToWide(const uint8_t* bytes, uint32_t length);
