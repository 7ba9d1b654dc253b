/* A resource-only library with the progress window's icon and clip, for the tests
   that run the window inside a program that carries no resources of its own. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
