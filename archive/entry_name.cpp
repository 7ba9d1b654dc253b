// The entry-name rule shared by extraction and the builder: a name stays inside the
// folder it is joined to.
#include <string>

#include "archive/sfx_archive.h"
#include "common/path_text.h"

namespace {
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Windows drops trailing dots and blanks from each path part, so ".. " and "..." walk
// up like "..": any part made only of dots and blanks, other than ".", is refused.
bool IsParentLike(const std::wstring& part) {
    if (part.size() < 2) return false;
    return part.find_first_not_of(L". ") == std::wstring::npos;
}

wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// Windows opens a device, not a file, for these names in any folder, whatever the
// extension ("nul.txt"), letter case or trailing dots and blanks ("CON . ."). The
// superscript digits count as digits there too ("COM\u00B9").
bool IsDeviceName(const std::wstring& part) {
    std::wstring base = part.substr(0, part.find(L'.'));
    const size_t end = base.find_last_not_of(L' ');
    base.erase(end == std::wstring::npos ? 0 : end + 1);
    for (wchar_t& c : base) c = AsciiUpper(c);
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* device : kDevices) {
        if (base == device) return true;
    }
    if (base.size() != 4 || (base.compare(0, 3, L"COM") != 0 && base.compare(0, 3, L"LPT") != 0)) return false;
    const wchar_t digit = base[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}
}  // namespace

bool IsSafeEntryName(const std::wstring& name) {
    if (name.empty() || IsSeparator(name.front())) return false;
    // A colon names a drive ("C:x", "C:\x") or an alternate data stream.
    if (name.find(L':') != std::wstring::npos) return false;
    std::wstring part;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || IsSeparator(name[i])) {
            if (IsParentLike(part) || IsDeviceName(part)) return false;
            part.clear();
        } else {
            part += name[i];
        }
    }
    // "sub\" would name the folder itself, not a file in it.
    return !IsSeparator(name.back());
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
