// A library that the stand-in tarvix.dll of the "with dependency" build imports, as an
// installed product's library imports its own libraries from its folder. When loaded it
// appends "dependency-loaded" to "tarvix.log" beside itself.
#include <windows.h>

namespace {
HMODULE g_self = nullptr;

void LogBeside(const char* line) {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(g_self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    wchar_t* slash = wcsrchr(path, L'\\');
    if (slash == nullptr || (slash - path) + 12 >= MAX_PATH) return;
    lstrcpyW(slash + 1, L"tarvix.log");
    HANDLE h = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD put = 0;
    WriteFile(h, line, lstrlenA(line), &put, nullptr);
    CloseHandle(h);
}
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_self = instance;
        LogBeside("dependency-loaded\n");
    }
    return TRUE;
}

extern "C" __declspec(dllexport) int tarvixDependencyAnswer() { return 42; }
