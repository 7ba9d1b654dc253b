// Watches for the launcher's message boxes ("Setup Selfextract"): prints the text of each
// one and presses OK, until a stop file appears or the time limit runs out. The driver
// creates the stop file once the installer has ended, so "no box" is a real observation.
//
//   box_reader STOPFILE TIMEOUT_MS
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "helper_text.h"

namespace {

const wchar_t kCaption[] = L"Setup Selfextract";
const wchar_t kDialogClass[] = L"#32770";
const int kStaticTextId = 0xFFFF;  // the message text control of a message box
const DWORD kPollMs = 20;

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 3) {
    std::fprintf(stderr, "usage: box_reader STOPFILE TIMEOUT_MS\n");
    return 2;
  }
  std::wstring stop = argv[1];
  DWORD limit = wcstoul(argv[2], nullptr, 10);
  DWORD begin = GetTickCount();
  int boxes = 0;
  for (;;) {
    HWND box = FindWindowW(kDialogClass, kCaption);
    // Read only once the box is shown: its text is set while it is still hidden.
    if (box && IsWindowVisible(box)) {
      static wchar_t text[32768];
      UINT n = GetDlgItemTextW(box, kStaticTextId, text, 32768);
      e2e::PrintLine("box", std::wstring(text, n));
      ++boxes;
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      for (int i = 0; i < 250 && IsWindow(box); ++i) Sleep(kPollMs);
      if (IsWindow(box)) {
        std::printf("stuck box did not close\n");
        return 1;
      }
      continue;
    }
    if (e2e::FileExists(stop)) break;
    if (GetTickCount() - begin > limit) {
      std::printf("timeout\n");
      break;
    }
    Sleep(kPollMs);
  }
  std::printf("boxes %d\n", boxes);
  std::fflush(stdout);
  return 0;
}
