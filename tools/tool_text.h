// Text forms sfxtool prints: file names, codes, wide names and times.
#pragma once
#include <cstdint>
#include <string>

namespace sfxtool {

// The last part of a slash-separated path.
std::string BaseName(const std::string& path);

// "0x2000000b" (kLower) or "0x2000000B" (kUpper): always eight digits.
enum class HexCase { kLower, kUpper };
std::string Hex(uint32_t value, HexCase letters = HexCase::kLower);

// Wide text as UTF-8 for printing.
std::string Utf8(const std::wstring& text);

// A JSON string literal (quotes included) of UTF-8 text.
std::string JsonString(const std::string& utf8);

// "2011-11-28 18:19:24" (UTC).
std::string FormatTime(int64_t seconds_since_1970);

}  // namespace sfxtool
