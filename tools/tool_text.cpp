// Text forms sfxtool prints: file names, codes, wide names and times.
#include "tool_text.h"

#include <cstdio>
#include <ctime>

#include "common/wide_utf8.h"

namespace sfxtool {

std::string BaseName(const std::string& path) {
    // Only '/' separates parts. "a/b.exe" gives "b.exe", a path without a slash is returned whole,
    // and a trailing slash gives "".
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JsonString(const std::string& utf8) {
    std::string out = "\"";
    for (const unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Hex(uint32_t value, HexCase letters) {
    char text[16];
    // "0x" plus eight digits plus the terminator fits in 16.
    std::snprintf(text, sizeof text, letters == HexCase::kUpper ? "0x%08X" : "0x%08x", value);
    return text;
}

std::string Utf8(const std::wstring& text) { return WidePathToNative(text.c_str()); }

std::string FormatTime(int64_t seconds_since_1970) {
    const std::time_t t = static_cast<std::time_t>(seconds_since_1970);
    std::tm tm{};
    // When the value cannot be converted to a UTC date, "-" is printed instead.
    if (gmtime_r(&t, &tm) == nullptr) return "-";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

}  // namespace sfxtool
