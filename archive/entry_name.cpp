// The entry-name rule shared by extraction and the builder: a name stays inside the
// folder it is joined to.
#include <string>

#include "archive/sfx_archive.h"
#include "launcher/path_text.h"

namespace {
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Windows drops trailing dots and blanks from each path part, so ".. " and "..." walk
// up like "..": any part made only of dots and blanks, other than ".", is refused.
bool IsParentLike(const std::wstring& part) {
    if (part.size() < 2) return false;
    return part.find_first_not_of(L". ") == std::wstring::npos;
}
}  // namespace

bool IsSafeEntryName(const std::wstring& name) {
    if (name.empty() || IsSeparator(name.front())) return false;
    // A colon names a drive ("C:x", "C:\x") or an alternate data stream.
    if (name.find(L':') != std::wstring::npos) return false;
    std::wstring part;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || IsSeparator(name[i])) {
            if (IsParentLike(part)) return false;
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
