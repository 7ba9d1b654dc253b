// The user-interface library that the program carries as a resource and writes
// into the working folder for the main program.
#pragma once
#include <string>

#include "storage/file.h"

constexpr wchar_t kUiLibraryResourceType[] = L"FILE";
constexpr int kUiLibraryResourceId = 1002;
constexpr wchar_t kUiLibraryFileName[] = L"setupUI.dll";

#ifdef _WIN32
// Writes resource "FILE" 1002 of module as "setupUI.dll" in the working folder,
// replacing any file of that name; with held, as a new file made inside that folder
// (CUFile::CreateNewIn; work_folder then unused). Failures are not reported: the
// library is then missing or incomplete, and the main program copes.
void WriteUiLibrary(void* module, const std::wstring& work_folder, const HeldFolder* held = nullptr);
#endif
