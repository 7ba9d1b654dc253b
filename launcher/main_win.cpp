// Entry point of the self-extracting installer.
#include <windows.h>

#include "launcher/dll_search.h"
#include "launcher/run.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR command_line, int) {
    // Before anything can load a library by name (the common controls load some of
    // theirs late): the folder we were started from is not to be trusted.
    RestrictDllSearch();
    return static_cast<int>(RunSetup(instance, command_line));
}
