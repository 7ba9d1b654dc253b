// Waiting for a started program and printing how it ended, in the lines the drivers
// read: "ended <ticks>" (when asked), then "exitcode 0x........", or "error <code>"
// when the exit code cannot be had. Shared by the helpers that start installers.
#pragma once
#include <windows.h>
#include <cstdio>

#include "helper_text.h"

namespace e2e {

// Starts cmd as CreateProcessW would (flags, cwd may be null). Wine starts every
// program elevated; with SFX_RUN_AS_USER=1 in the environment the child gets this
// token's linked, not elevated, token instead (CreateProcessAsUserW), as a user's own
// start of the installer without the elevation prompt would: the installer then works
// in the user's TEMP. Returns what the create call returns.
inline BOOL StartChild(wchar_t* cmd, DWORD flags, const wchar_t* cwd, PROCESS_INFORMATION* pi) {
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  wchar_t as_user[4] = L"";
  GetEnvironmentVariableW(L"SFX_RUN_AS_USER", as_user, 4);
  if (as_user[0] != L'1') return CreateProcessW(nullptr, cmd, nullptr, nullptr, FALSE, flags, nullptr, cwd, &si, pi);
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return FALSE;
  TOKEN_LINKED_TOKEN linked = {};
  DWORD size = 0;
  const BOOL got = GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &size);
  CloseHandle(token);
  if (!got) return FALSE;
  HANDLE primary = nullptr;
  const BOOL made =
      DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary);
  CloseHandle(linked.LinkedToken);
  if (!made) return FALSE;
  const BOOL started = CreateProcessAsUserW(primary, nullptr, cmd, nullptr, nullptr, FALSE, flags, nullptr, cwd, &si, pi);
  CloseHandle(primary);
  return started;
}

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
