/* setupUI.dll: the user-interface library the stub carries by default and writes
   into the working folder for the main setup program. A vendor's own library can
   take its place at build time (SFX_UI_LIBRARY). */
#include <windows.h>

/* The interface revision this library answers to. */
#define SETUP_UI_VERSION 0x00010000u

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}

__declspec(dllexport) DWORD WINAPI SetupUiVersion(void) { return SETUP_UI_VERSION; }
