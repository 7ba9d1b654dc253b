// Naming rule of the working folder.
#include "launcher/work_folder.h"

#include <cstdio>

std::wstring WorkFolderStem(const std::wstring& temp_folder) {
    std::wstring stem = temp_folder;
    if (stem.empty() || stem.back() != L'\\') stem += L'\\';
    stem += kWorkFolderPrefix;
    return stem;
}

std::wstring WorkFolderCandidate(const std::wstring& stem, int letter, uint32_t thread_id) {
    if (letter < 0 || letter >= kWorkFolderLetters) return std::wstring();
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(thread_id % kWorkFolderDigitModulus));
    std::wstring name = stem;
    name += static_cast<wchar_t>(L'a' + letter);
    for (const char* d = digits; *d != '\0'; ++d) name += static_cast<wchar_t>(*d);
    return name;
}
