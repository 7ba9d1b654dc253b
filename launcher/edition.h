// Edition carried by the installer and the age rule for the main program's command line.
#pragma once
#include <cstdint>
#include <string>

// Package files in the working folder that tell the edition apart.
extern const wchar_t kProgramPartPattern[];    // "part-prg*.qjz"
extern const wchar_t kProductPackagePattern[]; // "prod-*.qjz"
// A build older than this (180 days of 86,400 seconds) adds "/inet" for "/GetEdition:".
constexpr int64_t kBuildAgeLimitSeconds = 15552000;
// Size of the name buffer that FindProductPackage fills, terminator included.
constexpr size_t kPackageNameChars = 260;

// The program's build date in the compiler's date-macro form ("Nov 28 2011"): the
// compile date, or the text the build was configured with (SFX_BUILD_DATE).
const char* BuildDateText();

// Seconds since 1970-01-01 00:00 UTC of local midnight of the day in date_text
// ("Mmm dd yyyy"), as mktime gives it; 0 when the text is not such a date or the
// conversion fails.
int64_t BuildDateSeconds(const char* date_text);

// True when now (seconds since 1970 UTC) is more than kBuildAgeLimitSeconds after the
// build date; false at the limit itself and whenever the date cannot be read.
bool IsBuildOutdated(const char* date_text, int64_t now);
bool IsBuildOutdated(); // BuildDateText() and the current time

// True for the product packages whose installers consult an installed product:
// "prod-kto.qjz" and "prod-rmn.qjz", in any letter case.
bool IsConsultingEdition(const wchar_t* package_name);

// Equality of two texts ignoring the case of ASCII letters only, as the product codes
// and package names are ASCII; a null text equals nothing.
bool EqualsIgnoringCase(const wchar_t* a, const wchar_t* b);

// When the build is outdated and command_line holds "/GetEdition:" (case-sensitive),
// appends " /inet" and returns true: the run then closes its progress window, as the
// main program will fetch its edition over the network. Otherwise changes nothing.
bool ApplyEditionRules(std::wstring& command_line, bool build_outdated);

#if defined(_WIN32)
// True when the folder holds a file matching kProgramPartPattern.
bool HasProgramPart(const std::wstring& folder);
// True when the folder holds a file matching kProductPackagePattern; name (of
// kPackageNameChars) then holds the first such file's name, zero-filled behind it.
// Only the first entry the directory search lists is looked at.
bool FindProductPackage(const std::wstring& folder, wchar_t* name);
// The edition test: a program part and a product package of a consulting edition.
bool EditionConsultsInstalledProduct(const std::wstring& folder);
#endif
