// Edition test on package names and the build-age rule; the folder searches are in
// edition_win.cpp.
#include "launcher/edition.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>


const wchar_t kProgramPartPattern[] = L"part-prg*.qjz";
const wchar_t kProductPackagePattern[] = L"prod-*.qjz";

namespace {
const char kMonthTable[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
const wchar_t* const kConsultingEditions[] = {L"prod-kto.qjz", L"prod-rmn.qjz"};
const wchar_t kGetEditionOption[] = L"/GetEdition:";
const wchar_t kInetOption[] = L"/inet";

wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }
} // namespace

bool EqualsIgnoringCase(const wchar_t* a, const wchar_t* b) {
    if (a == nullptr || b == nullptr) return false;
    for (; *a != L'\0' && *b != L'\0'; ++a, ++b) {
        if (FoldAscii(*a) != FoldAscii(*b)) return false;
    }
    return *a == *b;
}

bool IsConsultingEdition(const wchar_t* package_name) {
    for (const wchar_t* edition : kConsultingEditions) {
        if (EqualsIgnoringCase(package_name, edition)) return true;
    }
    return false;
}

int64_t BuildDateSeconds(const char* date_text) {
    if (date_text == nullptr) return 0;
    // A word of up to 15 characters, then two numbers, each after optional blanks.
    const char* p = date_text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    char month[16] = {};
    size_t length = 0;
    while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p)) && length < sizeof month - 1) month[length++] = *p++;
    if (length == 0) return 0;
    char* end = nullptr;
    const long day_number = std::strtol(p, &end, 10);
    if (end == p) return 0;
    p = end;
    const long year_number = std::strtol(p, &end, 10);
    if (end == p) return 0;
    const int day = static_cast<int>(day_number);
    const int year = static_cast<int>(year_number);
    // Only a whole abbreviation at a 3-letter boundary names a month ("anF" is no month).
    const char* at = std::strlen(month) == 3 ? std::strstr(kMonthTable, month) : nullptr;
    if (at == nullptr || (at - kMonthTable) % 3 != 0) return 0;

    std::tm broken = {};
    broken.tm_year = year - 1900;
    broken.tm_mon = static_cast<int>((at - kMonthTable) / 3);
    broken.tm_mday = day;
    broken.tm_isdst = -1; // the platform decides whether daylight saving applies
    std::time_t seconds = std::mktime(&broken);
    // mktime reports failure as -1; neither that nor 0 is a usable build time.
    if (seconds == static_cast<std::time_t>(-1)) return 0;
    return static_cast<int64_t>(seconds);
}

bool IsBuildOutdated(const char* date_text, int64_t now) {
    int64_t built = BuildDateSeconds(date_text);
    if (built == 0) return false;
    return now > built + kBuildAgeLimitSeconds;
}

bool IsBuildOutdated() {
    return IsBuildOutdated(BuildDateText(), static_cast<int64_t>(std::time(nullptr)));
}

bool ApplyEditionRules(std::wstring& command_line, bool build_outdated) {
    if (!build_outdated) return false;
    if (command_line.find(kGetEditionOption) == std::wstring::npos) return false;
    command_line += L' ';
    command_line += kInetOption;
    return true;
}
