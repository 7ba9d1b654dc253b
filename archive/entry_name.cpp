// The entry-name rule shared by extraction, opening and the builder: a name stays
// inside the folder it is joined to, names a file of its own there, and none of the
// run's own files.
#include <string>

#include "archive/sfx_archive.h"
#include "common/path_text.h"

namespace {
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// Whether the part p[0..n) is base, ignoring ASCII case.
bool IsWord(const wchar_t* p, size_t n, const char* base) {
    size_t i = 0;
    for (; i < n && base[i] != '\0'; ++i) {
        if (AsciiUpper(p[i]) != static_cast<wchar_t>(base[i])) return false;
    }
    return i == n && base[i] == '\0';
}

// Windows opens a device, not a file, for these names in any folder, whatever the
// extension ("nul.txt"), letter case or trailing blanks before it ("CON .txt"). COM0
// and LPT0 and the superscript digits count as digits there too ("COM\u00B9").
bool IsDeviceName(const wchar_t* p, size_t n) {
    size_t base = 0;
    while (base < n && p[base] != L'.') ++base;
    while (base > 0 && p[base - 1] == L' ') --base;
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices) {
        if (IsWord(p, base, device)) return true;
    }
    if (base != 4 || !(IsWord(p, 3, "COM") || IsWord(p, 3, "LPT"))) return false;
    const wchar_t digit = p[3];
    return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}

// The upper case Windows compares names in, for the characters a one-byte name widens
// to (ASCII and Latin-1; the division sign and the sharp s have none), and one
// separator for both.
wchar_t FoldChar(wchar_t c) {
    if (IsSeparator(c)) return L'\\';
    if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - 0x20);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<wchar_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    if (c == 0xB5) return 0x39C;
    return c;
}

// The files every run writes into the working folder itself.
const wchar_t* const kRunOwnFiles[] = {L"SETUP.OVR", L"VELMO.SETUP", L"SETUPUI.DLL"};

size_t Length(const wchar_t* text) {
    size_t n = 0;
    while (text[n] != L'\0') ++n;
    return n;
}
}  // namespace

bool IsSafeEntryName(const std::wstring& name) {
    const wchar_t* p = name.c_str();
    const size_t n = name.size();
    if (n == 0 || IsSeparator(p[0])) return false;
    size_t start = 0;
    for (size_t i = 0; i <= n; ++i) {
        if (i < n && !IsSeparator(p[i])) {
            // A colon names a drive ("C:x", "C:\x") or an alternate data stream.
            if (p[i] == L':') return false;
            continue;
        }
        // Windows drops trailing dots and blanks from each part: "setup.ovr." opens
        // "setup.ovr", ".. " walks up like "..", and "." and ".." are such parts
        // themselves. An empty part ("sub\" or "a\\b") names no file of its own.
        const size_t length = i - start;
        if (length == 0 || p[i - 1] == L'.' || p[i - 1] == L' ') return false;
        if (IsDeviceName(p + start, length)) return false;
        start = i + 1;
    }
    return true;
}

bool SameEntryName(const std::wstring& a, const wchar_t* b, size_t b_size) {
    if (a.size() != b_size) return false;
    const wchar_t* p = a.c_str();
    for (size_t i = 0; i < b_size; ++i) {
        if (FoldChar(p[i]) != FoldChar(b[i])) return false;
    }
    return true;
}

Status CheckEntryNameAt(const std::vector<SfxEntry>& entries, size_t i) {
    const SfxEntry* e = entries.data();
    const std::wstring& name = e[i].name;
    if (!IsSafeEntryName(name)) return kErrInvalidName;
    for (const wchar_t* own : kRunOwnFiles) {
        if (SameEntryName(name, own, Length(own))) return kErrInvalidName;
    }
    for (size_t j = 0; j < i; ++j) {
        if (SameEntryName(name, e[j].name.c_str(), e[j].name.size())) return kErrAlreadyExists;
    }
    return kOk;
}

Status CheckEntryNameList(const std::vector<SfxEntry>& entries) {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!CheckEntryNameAt(entries, i).ok()) return kErrInvalidName;
    }
    return kOk;
}

std::wstring EntryPath(const std::wstring& folder, const std::wstring& name) {
    std::wstring path = JoinPath(folder, name.c_str());
#if !defined(_WIN32)
    // Names and JoinPath use the Windows separator; here it would be part of a name.
    for (wchar_t& c : path)
        if (c == L'\\') c = L'/';
#endif
    return path;
}
