// Wide text to UTF-8, for paths handed to narrow runtime calls and for messages.
#include <cstdint>
#include <string>

#include "common/wide_utf8.h"

namespace {
constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

// Tests for the two halves of a UTF-16 surrogate pair: D800–DBFF comes first and DC00–DFFF second.
bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Encodes one code point in one to four bytes, chosen by its range; U+00E9 gives 0xC0|3 = 0xC3,
// then 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}
}  // namespace

std::string WidePathToNative(const wchar_t* path) {
    std::string out;
    if (path == nullptr) return out;
    for (const wchar_t* p = path; *p != 0; ++p) {
        uint32_t c = static_cast<uint32_t>(*p);
        // Text that came from UTF-16 carries surrogate pairs, whatever the width of
        // wchar_t on this platform.
        const uint32_t next = static_cast<uint32_t>(p[1]);
        // Reading p[1] stays in bounds because *p is not the terminator. A high half followed by a
        // low half is joined, so D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (IsHighSurrogate(c) && IsLowSurrogate(next)) {
            c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
            // Steps over the low half; the loop's own increment then moves past it.
            ++p;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c) || c > kMaxCodePoint) {
            // A lone half, or a value above U+10FFFF where wchar_t is 32 bits wide, becomes
            // U+FFFD, written as EF BF BD.
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}
