// Directory searches that tell which edition the working folder's package files carry.
#include "launcher/edition.h"

#include <windows.h>

#include <cwchar>

#include "launcher/handles_win.h"
#include "common/path_text.h"

bool HasProgramPart(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    FindHandle search(FindFirstFileW(JoinPath(folder, kProgramPartPattern).c_str(), &found));
    return search.valid();
}

bool FindProductPackage(const std::wstring& folder, wchar_t* name) {
    WIN32_FIND_DATAW found;
    FindHandle search(FindFirstFileW(JoinPath(folder, kProductPackagePattern).c_str(), &found));
    if (!search.valid()) return false;
    std::wmemset(name, L'\0', kPackageNameChars);
    // cFileName holds MAX_PATH characters; keep the last one for the terminator.
    std::wcsncpy(name, found.cFileName, kPackageNameChars - 1);
    return true;
}

bool EditionConsultsInstalledProduct(const std::wstring& folder) {
    wchar_t name[kPackageNameChars];
    return HasProgramPart(folder) && FindProductPackage(folder, name) && IsConsultingEdition(name);
}
