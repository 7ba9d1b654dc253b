// Which folder values of an installed product are taken as its program folder.
#include "launcher/installed_product.h"

namespace {
bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
}  // namespace

bool IsUsableProgramFolder(const wchar_t* folder) {
    if (folder == nullptr) return false;
    if (folder[0] == L'\\' && folder[1] == L'\\') return true;
    return IsAsciiLetter(folder[0]) && folder[1] == L':' && folder[2] == L'\\';
}
