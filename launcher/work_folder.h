// The private working folder under the temporary directory: its naming rule, its
// exclusive creation, and its removal at the end of a run.
#pragma once
#include <cstdint>
#include <string>

#include "storage/result_codes.h"

constexpr wchar_t kFallbackTempFolder[] = L"C:\\TEMP";
constexpr wchar_t kWorkFolderPrefix[] = L"_ve_sfx.tm~";
// One lower-case letter, then the last five decimal digits of the thread identifier.
constexpr int kWorkFolderLetters = 26;
constexpr uint32_t kWorkFolderDigitModulus = 100000;

// temp folder, a backslash unless it already ends in one, and the prefix.
std::wstring WorkFolderStem(const std::wstring& temp_folder);

// The candidate name for letter 0..25 ('a'..'z'); empty for any other letter.
std::wstring WorkFolderCandidate(const std::wstring& stem, int letter, uint32_t thread_id);

#ifdef _WIN32
// Picks the temporary directory ("TEMP", then "TMP", else "C:\TEMP", which is also
// used when the chosen one cannot be read for a reason other than access denied)
// and creates a folder of the candidate names there that did not exist before:
// a name that already exists, as a file or a folder, moves on to the next letter,
// so the run never works in a folder somebody else made.
// Returns 0 with folder set; or the creation's error (183 when all 26 names are
// taken), folder then empty.
SfxResult CreateWorkFolder(std::wstring& folder);

// For every folder that path (a folder or a pattern) names, deletes what matches
// pattern inside it (descending into subfolders only with recurse; without it a
// subfolder is tried as a file and stays), then removes the folder.
// Returns 0, or the last nonzero platform error met.
SfxResult DeleteTree(const std::wstring& path, const wchar_t* pattern, bool recurse);
#endif
