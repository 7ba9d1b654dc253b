// Entry point of the self-extracting installer.
#include <windows.h>

#include "launcher/run.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR command_line, int) {
    return static_cast<int>(RunSetup(instance, command_line));
}
