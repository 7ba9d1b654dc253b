// Entry names in the archive's one-byte form; see tool_names.h.
#include "tool_names.h"

#include <cstdint>
#include <cstdio>

namespace sfxtool {
namespace {
// The next code point of text at i, or -1 for bytes that are no UTF-8 (overlong forms
// and surrogates included).
int32_t NextCodePoint(const std::string& text, size_t& i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // The lead byte tells how many continuation bytes follow, its own payload bits and
    // the least value that needs this many bytes (smaller ones are overlong forms).
    struct Lead {
        uint8_t mask, value, bits;
        int extra;
        int32_t least;
    };
    static constexpr Lead kLeads[] = {{0xE0, 0xC0, 0x1F, 1, 0x80}, {0xF0, 0xE0, 0x0F, 2, 0x800},
                                      {0xF8, 0xF0, 0x07, 3, 0x10000}};
    const Lead* lead = nullptr;
    for (const Lead& l : kLeads)
        if ((b0 & l.mask) == l.value) lead = &l;
    if (lead == nullptr) return -1;
    const int extra = lead->extra;
    const int32_t least = lead->least;
    int32_t cp = b0 & lead->bits;
    if (i + extra >= text.size()) return -1;  // cut off before its last byte
    for (int k = 1; k <= extra; ++k) {
        const uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    i += static_cast<size_t>(extra) + 1;
    return cp;
}

}  // namespace

std::string Shown(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const size_t start = i;
        const int32_t cp = NextCodePoint(utf8, i);
        if (cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F)) {
            out.append(utf8, start, i - start);
            continue;
        }
        const size_t end = cp < 0 ? start + 1 : i;
        for (size_t k = start; k < end; ++k) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<uint8_t>(utf8[k])));
            out += hex;
        }
        i = end;
    }
    return out;
}

namespace {
std::string CodePointName(int32_t cp) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
    return text;
}
}  // namespace

bool ToArchiveName(const std::string& utf8, std::string& one_byte, std::string& reason) {
    one_byte.clear();
    for (size_t i = 0; i < utf8.size();) {
        const int32_t cp = NextCodePoint(utf8, i);
        if (cp < 0) {
            reason = "the name \"" + Shown(utf8) + "\" is not valid UTF-8; rename the file";
            return false;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            reason = "the name \"" + Shown(utf8) + "\" holds the control character " + CodePointName(cp) +
                     ", which no file name in the working folder may hold; rename the file";
            return false;
        }
        if (cp > 0xFF) {
            reason = "the name \"" + Shown(utf8) + "\" holds " + CodePointName(cp) +
                     ", past U+00FF: the installer keeps names in one byte per character (U+0001..U+00FF); "
                     "rename the file";
            return false;
        }
        one_byte += static_cast<char>(static_cast<uint8_t>(cp));
    }
    return true;
}

}  // namespace sfxtool
