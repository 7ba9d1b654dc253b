// A program whose only use of shell32 goes through a delay-load import library (made
// with dlltool -y): the import check must refuse it, though GNU ld leaves the header's
// delay-import directory empty. Built for that check only, never run.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" __declspec(dllimport) int WINAPI ShellAboutW(HWND window, LPCWSTR title, LPCWSTR text, HICON icon);

int main() { return ShellAboutW(nullptr, L"delay", L"loaded", nullptr); }
