// Path joining and byte-to-wide text, shared by the archive, the launcher and the tool.
#include "common/path_text.h"

#include <cstring>
#include <cwchar>
#include <new>

std::wstring JoinPath(const std::wstring& folder, const wchar_t* name) {
    if (folder.empty()) return name ? std::wstring(name) : std::wstring();
    if (name == nullptr || name[0] == L'\0') return folder;
    std::wstring s = folder;
    if (s.back() == L'"') s.pop_back();
    if (name[0] == L':') {
        // A name that begins with a colon replaces the folder's last character together
        // with the separator (a drive-relative form); nothing the launcher forms uses it.
        if (!s.empty()) s.pop_back();
    } else if (s.empty() || (s.back() != L'\\' && name[0] != L'\\')) {
        s += L'\\';
    }
    s += name;
    if (folder.front() == L'"') s += L'"';
    return s;
}

char* WideToNarrow(const wchar_t* text) {
    if (text == nullptr) return nullptr;
    size_t n = std::wcslen(text);
    char* out = new (std::nothrow) char[n + 1];
    if (out == nullptr) return nullptr;
    std::memset(out, 0, n + 1);
    for (size_t i = 0; i < n && static_cast<uint32_t>(text[i]) <= 0xFF; ++i) out[i] = static_cast<char>(text[i]);
    return out;
}

wchar_t* NarrowToWide(const char* text) {
    if (text == nullptr) return nullptr;
    size_t n = std::strlen(text);
    wchar_t* out = new (std::nothrow) wchar_t[n + 1];
    if (out == nullptr) return nullptr;
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    out[n] = L'\0';
    return out;
}

std::wstring NarrowToWide(const uint8_t* bytes, uint32_t length) {
    std::wstring s;
    for (uint32_t i = 0; i < length && bytes[i] != 0; ++i) s += static_cast<wchar_t>(bytes[i]);
    return s;
}
