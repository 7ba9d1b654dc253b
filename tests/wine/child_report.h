// Waiting for a started program and printing how it ended, in the lines the drivers
// read: "ended <ticks>" (when asked), then "exitcode 0x........", or "error <code>"
// when the exit code cannot be had. Shared by the helpers that start installers.
#pragma once
#include <windows.h>
#include <cstdio>

#include "helper_text.h"

namespace e2e {

// Waits for pi's process without a time limit, closes both of its handles, prints the
// lines above. Returns the helper's own exit status: 0, or 1 after "error".
inline int ReportChildExit(PROCESS_INFORMATION& pi, bool print_ended) {
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  const BOOL ok = GetExitCodeProcess(pi.hProcess, &code);
  const DWORD error = ok ? 0 : GetLastError();
  if (print_ended) std::printf("ended %llu\n", NowTicks());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (!ok) {
    std::printf("error %lu\n", error);
    return 1;
  }
  std::printf("exitcode 0x%08lX\n", code);
  std::fflush(stdout);
  return 0;
}

}  // namespace e2e
