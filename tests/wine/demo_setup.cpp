// Stand-in main setup program, for the end-to-end runs and the demo: records what the
// launcher handed it (command line, folders, the working folder's files and access list,
// whether it runs elevated) and exits with
// a code chosen through the environment.
//
//   SFX_SETUP_LOG      log file (UTF-8, appended); its "start" lines also number the runs
//   SFX_SETUP_EXIT     exit codes by run, comma separated ("0x20000010,0"); the last repeats
//   SFX_SETUP_KEEP     by run, 1 = keep the launch file for the next start, 0 = let it go
//   SFX_SETUP_COPY_DIR copy every file of the working folder there before exiting
//   SFX_SETUP_WAIT_MS  sleep this long before exiting
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "access_list.h"
#include "helper_text.h"

namespace {

// Whether this process (started by the launcher, with its token) runs elevated.
bool Elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  const bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                        elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

std::vector<std::wstring> SplitCommas(const std::wstring& text) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    size_t comma = text.find(L',', start);
    if (comma == std::wstring::npos) comma = text.size();
    parts.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return parts;
}

// The entry for this run, or the last one when there are fewer entries than runs.
std::wstring ForRun(const std::wstring& list, int run) {
  std::vector<std::wstring> parts = SplitCommas(list);
  if (parts.empty()) return std::wstring();
  return parts[static_cast<size_t>(run - 1) < parts.size() ? run - 1 : parts.size() - 1];
}

std::string ReadAll(const std::wstring& path) {
  std::string data;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return data;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) data.append(buf, got);
  CloseHandle(h);
  return data;
}

int RunsSoFar(const std::wstring& log) {
  std::string text = ReadAll(log);
  int runs = 0;
  for (size_t pos = 0; (pos = text.find("start ", pos)) != std::string::npos; pos += 6)
    if (pos == 0 || text[pos - 1] == '\n') ++runs;
  return runs;
}

void Append(const std::wstring& log, const std::string& text) {
  HANDLE h = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD put = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
  CloseHandle(h);
}

std::string Line(const char* key, const std::wstring& value) {
  return std::string(key) + " " + e2e::Escaped(value) + "\n";
}

std::wstring FolderOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  unsigned long long started = e2e::NowTicks();
  std::wstring log = e2e::EnvText(L"SFX_SETUP_LOG");
  int run = (log.empty() ? 0 : RunsSoFar(log)) + 1;

  wchar_t buf[32768];
  std::wstring module(buf, GetModuleFileNameW(nullptr, buf, 32768));
  std::wstring cwd(buf, GetCurrentDirectoryW(32768, buf));
  std::wstring folder = FolderOf(module);

  std::string record = "start " + std::to_string(run) + "\n";
  record += "time " + std::to_string(started) + "\n";
  record += Line("cmdline", GetCommandLineW());
  record += Line("cwd", cwd);
  record += Line("module", module);
  record += Line("folder", folder);
  record += Line("access", e2e::AccessListOf(folder));
  record += Line("elevated", Elevated() ? L"1" : L"0");

  std::wstring copyDir = e2e::EnvText(L"SFX_SETUP_COPY_DIR");
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      bool dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      unsigned long long size = (static_cast<unsigned long long>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
      record += Line(dir ? "dir" : "file", name + L"\t" + std::to_wstring(size));
      if (!dir && !copyDir.empty())
        CopyFileW((folder + L"\\" + name).c_str(), (copyDir + L"\\" + name).c_str(), FALSE);
    } while (FindNextFileW(find, &fd));
    FindClose(find);
  }

  DWORD code = static_cast<DWORD>(wcstoul(ForRun(e2e::EnvText(L"SFX_SETUP_EXIT"), run).c_str(), nullptr, 0));
  // The launcher deletes the launch file after every run. A read-only file survives
  // those attempts, which is how a main program that asks to be run again keeps it.
  bool keep = ForRun(e2e::EnvText(L"SFX_SETUP_KEEP"), run) == L"1";
  SetFileAttributesW(module.c_str(), keep ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);

  wchar_t hex[16];
  swprintf(hex, 16, L"0x%08X", static_cast<unsigned>(code));
  record += Line("exit", hex);
  record += "end " + std::to_string(run) + "\n";
  if (!log.empty()) Append(log, record);
  std::fputs(record.c_str(), stdout);
  std::fflush(stdout);

  DWORD wait = wcstoul(e2e::EnvText(L"SFX_SETUP_WAIT_MS").c_str(), nullptr, 10);
  if (wait > 0) Sleep(wait);
  return static_cast<int>(code);
}
