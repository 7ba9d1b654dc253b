// Stand-in for an installed product's setup interface library. Its behaviour comes from
// "tarvix.mode" beside it; every call is appended to "tarvix.log" beside it:
//   "loaded" when loaded, "freed" when unloaded by FreeLibrary (not by process exit),
//   "call wide|narrow <path>" and "status-in <hex>" for each call.
// Modes (the first word of tarvix.mode):
//   accept   copies the file it was given to Sfx\velmo.setup beside it and returns 0
//   decline  returns 7 and stores nothing
//   refuse   stores 0x2000000a and returns 0
//   refuse-fail stores 0x2000000a and returns 7
// Built three times: with and without the "tarvixCopySfx" export (STAND_IN_NO_COPY_SFX),
// and importing a library of its own, "tarvixdep.dll" (STAND_IN_WITH_DEPENDENCY), whose
// answer it logs with each call as "dependency <n>".
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#if defined(STAND_IN_WITH_DEPENDENCY)
extern "C" __declspec(dllimport) int tarvixDependencyAnswer();
#endif

namespace {

HMODULE g_self = nullptr;
const uint32_t kProductUpdating = 0x2000000a;
const int kDeclined = 7;

std::wstring Beside(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(g_self, path, MAX_PATH);
    std::wstring folder(path, n);
    return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

std::string Mode() {
    char text[64] = {};
    HANDLE h = CreateFileW(Beside(L"tarvix.mode").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    DWORD got = 0;
    ReadFile(h, text, sizeof text - 1, &got, nullptr);
    CloseHandle(h);
    std::string mode(text, got);
    return mode.substr(0, mode.find_first_of(" \r\n"));
}

void Log(const std::string& line) {
    HANDLE h = CreateFileW(Beside(L"tarvix.log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD put = 0;
    WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &put, nullptr);
    CloseHandle(h);
}

std::string Utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

// The caller passes the same export either a wide or a narrow path. A drive-letter path
// ("C:\..." or "\\server\...") has a zero second byte only when it is wide.
bool LooksWide(const void* path) {
    const unsigned char* bytes = static_cast<const unsigned char*>(path);
    return bytes[0] != 0 && bytes[1] == 0;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_self = instance;
        Log("loaded\n");
    } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        // A null reserved pointer means FreeLibrary, not the end of the process.
        Log("freed\n");
    }
    return TRUE;
}

#if !defined(STAND_IN_NO_COPY_SFX)
extern "C" __declspec(dllexport) int __stdcall tarvixCopySfx(const void* path, uint32_t* status) {
    const bool wide = LooksWide(path);
    const std::wstring wide_path =
        wide ? std::wstring(static_cast<const wchar_t*>(path))
             : std::wstring(static_cast<const char*>(path), static_cast<const char*>(path) + strlen(static_cast<const char*>(path)));
    char status_in[32];
    std::snprintf(status_in, sizeof status_in, "0x%08X", static_cast<unsigned>(*status));
    Log(std::string("call ") + (wide ? "wide " : "narrow ") + Utf8(wide_path) + "\n");
    Log(std::string("status-in ") + status_in + "\n");
#if defined(STAND_IN_WITH_DEPENDENCY)
    Log("dependency " + std::to_string(tarvixDependencyAnswer()) + "\n");
#endif

    const std::string mode = Mode();
    if (mode == "accept") {
        CreateDirectoryW(Beside(L"Sfx").c_str(), nullptr);
        if (!CopyFileW(wide_path.c_str(), Beside(L"Sfx\\velmo.setup").c_str(), FALSE)) return kDeclined;
        return 0;
    }
    if (mode == "refuse") {
        *status = kProductUpdating;
        return 0;
    }
    if (mode == "refuse-fail") {
        *status = kProductUpdating;
        return kDeclined;
    }
    return kDeclined;
}
#endif

extern "C" __declspec(dllexport) int __stdcall tarvixIsSetupRunning() {
    Log("called tarvixIsSetupRunning\n");
    return 0;
}
