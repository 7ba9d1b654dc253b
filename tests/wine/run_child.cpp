// Starts a program with the command line given as one argument, waits for it and prints
// its full 32-bit exit code (a Unix exit status keeps only 8 bits). With --short it
// prints the short (8.3) form of a path instead, with --env an environment variable.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "child_report.h"
#include "helper_text.h"

int main() {
  int argc = 0;
  // The command line is split here, not sliced by hand: wine re-quotes what it passes on.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) {
    std::fprintf(stderr, "usage: run_child \"COMMAND LINE\" | --short PATH | --env NAME\n");
    return 2;
  }
  if (std::wstring(argv[1]) == L"--env" && argc == 3) {
    e2e::PrintLine("env", e2e::EnvText(argv[2]));
    return 0;
  }
  if (std::wstring(argv[1]) == L"--short" && argc == 3) {
    wchar_t buf[32768];
    DWORD n = GetShortPathNameW(argv[2], buf, 32768);
    if (n == 0 || n >= 32768) {
      std::printf("error %lu\n", GetLastError());
      return 1;
    }
    e2e::PrintLine("short", std::wstring(buf, n));
    return 0;
  }
  std::wstring cmd = argv[1];
  PROCESS_INFORMATION pi = {};
  std::printf("started %llu\n", e2e::NowTicks());
  std::fflush(stdout);
  if (!e2e::StartChild(&cmd[0], 0, nullptr, &pi)) {
    std::printf("error %lu\n", GetLastError());
    return 1;
  }
  std::printf("pid %lu\n", pi.dwProcessId);
  std::fflush(stdout);
  return e2e::ReportChildExit(pi, true);
}
