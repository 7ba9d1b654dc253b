// The attack of a process of the same user on a running installer: it starts the
// installer, and at a chosen moment renames the installer's file away and puts another
// file at its path. Also tries to open the installer's file for writing. Prints what
// each step gave and the installer's full exit code.
//
//   swap_probe "INSTALLER COMMAND LINE" TARGET REPLACEMENT WHEN
//   WHEN: "MS": milliseconds after the start;
//         "folder:MS": milliseconds after a new working folder (TEMP\_ve_sfx.tm~*) has
//         appeared, the moment the installer turns to its archive;
//         "log:PATH": once PATH (the stand-in main program's log) holds a "start" line,
//         that is while the main program runs;
//         "suspended": the installer is created suspended, its file swapped, and only
//         then resumed, so its first look at its own file meets the other file while its
//         image came from the installer.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <set>
#include <string>

#include "child_report.h"
#include "helper_text.h"

namespace {

bool LogShowsAStart(const std::wstring& log) {
  HANDLE h = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buf[4096];
  DWORD got = 0;
  std::string text;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
  CloseHandle(h);
  return text.rfind("start ", 0) == 0 || text.find("\nstart ") != std::string::npos;
}

std::set<std::wstring> WorkFolders(const std::wstring& temp) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((temp + L"\\_ve_sfx.tm~*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return names;
  do names.insert(fd.cFileName);
  while (FindNextFileW(find, &fd));
  FindClose(find);
  return names;
}

void Report(const char* step, BOOL ok) {
  if (ok)
    std::printf("%s ok\n", step);
  else
    std::printf("%s error %lu\n", step, GetLastError());
  std::fflush(stdout);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 5) {
    std::fprintf(stderr, "usage: swap_probe \"COMMAND LINE\" TARGET REPLACEMENT MS|folder:MS|log:PATH|suspended\n");
    return 2;
  }
  std::wstring cmd = argv[1];
  const std::wstring target = argv[2];
  const std::wstring replacement = argv[3];
  const std::wstring when = argv[4];
  const std::wstring away = target + L".away";

  const std::wstring temp = e2e::EnvText(L"TEMP");
  const std::set<std::wstring> folders_before = WorkFolders(temp);
  const bool suspended = when == L"suspended";
  PROCESS_INFORMATION pi = {};
  if (!e2e::StartChild(&cmd[0], suspended ? CREATE_SUSPENDED : 0, nullptr, &pi)) {
    std::printf("error %lu\n", GetLastError());
    return 1;
  }
  const unsigned long long started = e2e::NowTicks();
  if (suspended) {
    // Nothing to wait for: the swap comes before the installer's first instruction.
  } else if (when.rfind(L"log:", 0) == 0) {
    const std::wstring log = when.substr(4);
    while (!LogShowsAStart(log)) {
      if (WaitForSingleObject(pi.hProcess, 10) == WAIT_OBJECT_0) break;
    }
  } else if (when.rfind(L"folder:", 0) == 0) {
    while (WorkFolders(temp) == folders_before) {
      if (WaitForSingleObject(pi.hProcess, 1) == WAIT_OBJECT_0) break;
    }
    std::printf("folder_after_ms %llu\n", (e2e::NowTicks() - started) / 10000);
    Sleep(wcstoul(when.substr(7).c_str(), nullptr, 10));
  } else {
    Sleep(wcstoul(when.c_str(), nullptr, 10));
  }
  std::printf("acting_after_ms %llu\n", (e2e::NowTicks() - started) / 10000);

  // An open for writing, as a program that patches the file in place would try.
  HANDLE writer = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  Report("write_open", writer != INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  // Renames only: no elevation is needed for either.
  const BOOL renamed = MoveFileExW(target.c_str(), away.c_str(), 0);
  Report("rename", renamed);
  if (renamed) Report("replace", MoveFileExW(replacement.c_str(), target.c_str(), 0));
  if (suspended) ResumeThread(pi.hThread);
  // A swap after the installer's end shows nothing about it.
  std::printf("alive_after_swap %d\n", WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT ? 1 : 0);

  return e2e::ReportChildExit(pi, false);
}
