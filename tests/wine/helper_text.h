// Text helpers shared by the end-to-end helper programs: UTF-8 output of wide text,
// with line breaks and backslashes escaped so that one value stays on one line.
#pragma once
#include <windows.h>
#include <cstdio>
#include <string>

namespace e2e {

inline std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

// "\n" -> "\\n", "\r" -> "\\r", "\t" -> "\\t", "\\" -> "\\\\": the driver reverses this.
inline std::string Escaped(const std::wstring& text) {
  std::wstring e;
  for (wchar_t c : text) {
    switch (c) {
      case L'\\': e += L"\\\\"; break;
      case L'\n': e += L"\\n"; break;
      case L'\r': e += L"\\r"; break;
      case L'\t': e += L"\\t"; break;
      default: e += c;
    }
  }
  return ToUtf8(e);
}

inline void PrintLine(const char* key, const std::wstring& value) {
  std::printf("%s %s\n", key, Escaped(value).c_str());
  std::fflush(stdout);
}

inline std::wstring EnvText(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  if (n == 0 || n >= 32768) return std::wstring();
  return std::wstring(buf, n);
}

inline bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// 100 ns ticks since 1601, the clock every helper stamps its events with.
inline unsigned long long NowTicks() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace e2e
