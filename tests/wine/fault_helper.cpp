// Windows-side helper of the fault runs: starts the installer with a changed environment
// or current folder, holds a working-folder file open so that it cannot be deleted, ends
// the running main program from outside, or stands in for a main program that crashes.
//
//   fault_helper run [--cwd DIR] [--set NAME=VALUE]... [--unset NAME]... "COMMAND LINE"
//       prints "pid N", "ended TICKS" and "exitcode 0x........" like run_child
//   fault_helper hold FOLDER_PATTERN NAME READY_FILE STOP_FILE TIMEOUT_MS
//       once READY_FILE exists, opens FOLDER\NAME for the first folder FOLDER_PATTERN
//       finds, without delete sharing; prints "held PATH", keeps it until STOP_FILE exists
//   fault_helper kill EXE_NAME READY_FILE EXIT_CODE TIMEOUT_MS
//       once READY_FILE exists, ends every process named EXE_NAME with EXIT_CODE
//   fault_helper crash   (as the installer's main program; SFX_SETUP_LOG as demo_setup)
//       logs its start, then writes through a null pointer with no fault dialog
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_report.h"
#include "helper_text.h"

namespace {

const DWORD kPollMs = 20;

int Usage() {
  std::fprintf(stderr, "usage: fault_helper run|hold|kill|crash ... (see fault_helper.cpp)\n");
  return 2;
}

bool WaitForFile(const std::wstring& path, DWORD limit_ms) {
  DWORD begin = GetTickCount();
  while (!e2e::FileExists(path)) {
    if (GetTickCount() - begin > limit_ms) return false;
    Sleep(kPollMs);
  }
  return true;
}

int Run(int argc, wchar_t** argv) {
  std::wstring cwd;
  int i = 2;
  for (; i + 1 < argc; i += 2) {
    std::wstring opt = argv[i];
    std::wstring value = argv[i + 1];
    if (opt == L"--cwd") {
      cwd = value;
    } else if (opt == L"--set") {
      size_t eq = value.find(L'=');
      if (eq == std::wstring::npos) return Usage();
      SetEnvironmentVariableW(value.substr(0, eq).c_str(), value.substr(eq + 1).c_str());
    } else if (opt == L"--unset") {
      SetEnvironmentVariableW(value.c_str(), nullptr);
    } else {
      break;
    }
  }
  if (i != argc - 1) return Usage();
  std::wstring cmd = argv[i];
  PROCESS_INFORMATION pi = {};
  if (!e2e::StartChild(&cmd[0], 0, cwd.empty() ? nullptr : cwd.c_str(), &pi)) {
    std::printf("error %lu\n", GetLastError());
    return 1;
  }
  std::printf("pid %lu\n", pi.dwProcessId);
  std::fflush(stdout);
  return e2e::ReportChildExit(pi, true);
}

int Hold(wchar_t** argv) {
  std::wstring pattern = argv[2], name = argv[3], ready = argv[4], stop = argv[5];
  DWORD limit = wcstoul(argv[6], nullptr, 10);
  std::printf("watching\n");
  std::fflush(stdout);
  if (!WaitForFile(ready, limit)) {
    std::printf("timeout ready\n");
    return 1;
  }
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    std::printf("error no folder %lu\n", GetLastError());
    return 1;
  }
  FindClose(search);
  std::wstring folder = pattern.substr(0, pattern.rfind(L'\\') + 1) + found.cFileName;
  std::wstring path = folder + L"\\" + name;
  // Read and write sharing, no delete sharing: a virus scanner's kind of open.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("error open %lu\n", GetLastError());
    return 1;
  }
  e2e::PrintLine("held", path);
  bool stopped = WaitForFile(stop, limit);
  CloseHandle(file);
  std::printf(stopped ? "released\n" : "timeout stop\n");
  std::fflush(stdout);
  return stopped ? 0 : 1;
}

int Kill(wchar_t** argv) {
  std::wstring exe = argv[2], ready = argv[3];
  DWORD code = wcstoul(argv[4], nullptr, 0);
  DWORD limit = wcstoul(argv[5], nullptr, 10);
  std::printf("watching\n");
  std::fflush(stdout);
  if (!WaitForFile(ready, limit)) {
    std::printf("timeout ready\n");
    return 1;
  }
  int killed = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W pe = {};
  pe.dwSize = sizeof pe;
  for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
    if (lstrcmpiW(pe.szExeFile, exe.c_str()) != 0) continue;
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pe.th32ProcessID);
    if (process == nullptr) continue;
    if (TerminateProcess(process, code)) {
      WaitForSingleObject(process, 10000);
      std::printf("killed %lu\n", pe.th32ProcessID);
      ++killed;
    }
    CloseHandle(process);
  }
  CloseHandle(snap);
  std::printf("kills %d\n", killed);
  std::fflush(stdout);
  return killed > 0 ? 0 : 1;
}

LONG WINAPI EndWithTheExceptionCode(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

int Crash() {
  std::wstring log = e2e::EnvText(L"SFX_SETUP_LOG");
  wchar_t buf[32768];
  std::wstring module(buf, GetModuleFileNameW(nullptr, buf, 32768));
  std::string text = "start 1\nmodule " + e2e::Escaped(module) + "\nfolder " +
                     e2e::Escaped(module.substr(0, module.rfind(L'\\'))) + "\n";
  HANDLE h = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    DWORD put = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
    CloseHandle(h);
  }
  // As a program on a machine without crash reporting: no dialog, the process just ends
  // with the exception's code. Wine ignores the error mode and starts its debugger with a
  // dialog, so the last-chance filter says the same thing explicitly.
  SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
  SetUnhandledExceptionFilter(EndWithTheExceptionCode);
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return Usage();
  std::wstring mode = argv[1];
  if (mode == L"run" && argc >= 3) return Run(argc, argv);
  if (mode == L"hold" && argc == 7) return Hold(argv);
  if (mode == L"kill" && argc == 6) return Kill(argv);
  if (mode == L"crash") return Crash();
  return Usage();
}
