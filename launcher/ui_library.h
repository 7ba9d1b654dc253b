// The user-interface library that the program carries as a resource and writes
// into the working folder for the main program.
#pragma once
#include <string>

constexpr wchar_t kUiLibraryResourceType[] = L"FILE";
constexpr int kUiLibraryResourceId = 1002;
constexpr wchar_t kUiLibraryFileName[] = L"setupUI.dll";

#ifdef _WIN32
// Writes resource "FILE" 1002 of module as "setupUI.dll" in the working folder,
// replacing any file of that name. Failures are not reported: the library is then
// missing or incomplete, and the main program copes.
void WriteUiLibrary(void* module, const std::wstring& work_folder);
#endif
