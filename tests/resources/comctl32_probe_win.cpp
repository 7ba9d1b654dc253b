// A Windows program carrying the stub's resources: reports where comctl32 was loaded
// from (the manifest should bring in the version-6 side-by-side copy) and shows the
// progress window for a screenshot.
//   comctl32_probe comctl32        prints the loaded comctl32's path
//   comctl32_probe show MS         shows the window for MS ms, printing its and the clip's
//                                  screen rectangles
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "progress/progress_window_win.h"

namespace {

int PrintComctl32Path() {
    HMODULE module = GetModuleHandleW(L"comctl32.dll");
    if (!module) {
        std::printf("comctl32 not loaded\n");
        return 1;
    }
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 1;
    std::printf("%ls\n", path);
    return 0;
}

int ShowWindowFor(DWORD ms) {
    CProgressWindow progress;
    if (!progress.Start(GetModuleHandleW(nullptr)).ok()) {
        std::printf("no window thread\n");
        return 1;
    }
    HWND window = nullptr;
    for (int i = 0; i < 500 && !(window && IsWindowVisible(window)); ++i) {
        Sleep(10);
        window = progress.Handle();
    }
    if (!window || !IsWindowVisible(window)) {
        std::printf("no window\n");
        return 1;
    }
    // Part-way through, so the picture shows the bar filled as well as the clip.
    progress.SetTotal(1000);
    progress.Advance(450);
    RECT r{}, a{};
    GetWindowRect(window, &r);
    GetWindowRect(GetDlgItem(window, kAnimationControlId), &a);
    std::printf("window %ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    std::printf("clip %ld %ld %ld %ld\n", a.left, a.top, a.right - a.left, a.bottom - a.top);
    std::fflush(stdout);
    Sleep(ms);
    return progress.Close().ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Through ordinal 17, as the stub does; this also loads comctl32 at start-up.
    InitCommonControls();
    if (argc == 2 && std::strcmp(argv[1], "comctl32") == 0) return PrintComctl32Path();
    if (argc == 3 && std::strcmp(argv[1], "show") == 0) return ShowWindowFor(std::strtoul(argv[2], nullptr, 10));
    std::fprintf(stderr, "usage: comctl32_probe comctl32 | show MS\n");
    return 2;
}
