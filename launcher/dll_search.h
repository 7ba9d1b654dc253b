// Where the program looks for libraries it loads by name, and how it loads a library
// given by its full path.
#pragma once

#ifdef _WIN32
#include <windows.h>

// Takes the current folder and the program's own folder out of the library search:
// the program is started from download folders where anybody may have left a file named
// like a system library. Where the system knows SetDefaultDllDirectories (looked up at
// run time; older systems lack it) only the system folder stays; elsewhere
// SetDllDirectoryW(L"") drops the current folder. Returns true when the system-folder-
// only search is in force, false when only the current folder could be dropped.
// Called first thing in the entry point, before any library is loaded by name.
bool RestrictDllSearch();

// The LoadLibraryExW flags for a library given by its full path whose own dependencies
// lie beside it. Where the restricted search exists, LOAD_WITH_ALTERED_SEARCH_PATH must
// not be combined with it: the library's folder is searched for its dependencies through
// LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR, then the system folder. Older systems take
// LOAD_WITH_ALTERED_SEARCH_PATH (they reject the LOAD_LIBRARY_SEARCH_* flags).
DWORD FullPathLibraryFlags();
#endif
