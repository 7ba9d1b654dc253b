// Looks at the launcher's progress window from outside, through Win32.
//
//   window_probe watch EXENAME STOPFILE TIMEOUT_MS
//     until STOPFILE appears: whether a progress window ever existed, and the most
//     threads any process named EXENAME had at once.
//   window_probe inspect EXENAME GOFILE TIMEOUT_MS
//     waits for a progress window of a process named EXENAME ("owner_matches 1"; a
//     window of the class owned by another process is named by "foreign_window_pid"),
//     freezes the installer's other threads so that only the close event can end the
//     window, prints the window's geometry and the installer's
//     comctl32 path, prints "ready" and waits for GOFILE (the driver's screenshot is
//     taken meanwhile), then sets the close event, reports how long the window took to
//     go, and lets the installer run on.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "helper_text.h"

namespace {

const wchar_t kWindowClass[] = L"AniProgressClass";
const wchar_t kCloseEvent[] = L"vlmSetupIsForeground";
const int kAnimationId = 1000;
const int kBarId = 1001;

struct ProcessInfo {
  DWORD pid = 0;
  DWORD threads = 0;
};

std::vector<ProcessInfo> FindProcesses(const std::wstring& exe) {
  std::vector<ProcessInfo> found;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W pe = {};
  pe.dwSize = sizeof pe;
  for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe))
    if (lstrcmpiW(pe.szExeFile, exe.c_str()) == 0) found.push_back({pe.th32ProcessID, pe.cntThreads});
  CloseHandle(snap);
  return found;
}

std::vector<DWORD> ThreadsOf(DWORD pid) {
  std::vector<DWORD> ids;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 te = {};
  te.dwSize = sizeof te;
  for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
    if (te.th32OwnerProcessID == pid) ids.push_back(te.th32ThreadID);
  CloseHandle(snap);
  return ids;
}

void PrintModules(DWORD pid) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
  if (snap == INVALID_HANDLE_VALUE) return;
  MODULEENTRY32W me = {};
  me.dwSize = sizeof me;
  for (BOOL ok = Module32FirstW(snap, &me); ok; ok = Module32NextW(snap, &me))
    if (lstrcmpiW(me.szModule, L"comctl32.dll") == 0) e2e::PrintLine("comctl32", me.szExePath);
  CloseHandle(snap);
}

void PrintChild(const char* key, HWND window, int id) {
  HWND child = GetDlgItem(window, id);
  if (!child) {
    std::printf("%s missing\n", key);
    return;
  }
  RECT r;
  GetWindowRect(child, &r);
  POINT tl = {r.left, r.top};
  ScreenToClient(window, &tl);
  wchar_t cls[256];
  GetClassNameW(child, cls, 256);
  std::printf("%s %ld %ld %ld %ld visible=%d style=0x%08lX class=%s\n", key, tl.x, tl.y,
              r.right - r.left, r.bottom - r.top, IsWindowVisible(child) ? 1 : 0,
              static_cast<unsigned long>(GetWindowLongW(child, GWL_STYLE)), e2e::ToUtf8(cls).c_str());
}

void PrintGeometry(HWND window) {
  RECT wr, cr;
  GetWindowRect(window, &wr);
  GetClientRect(window, &cr);
  std::printf("window %ld %ld %ld %ld\n", wr.left, wr.top, wr.right - wr.left, wr.bottom - wr.top);
  std::printf("client %ld %ld\n", cr.right, cr.bottom);
  std::printf("screen %d %d\n", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  std::printf("style 0x%08lX exstyle 0x%08lX visible=%d\n",
              static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE)),
              static_cast<unsigned long>(GetWindowLongW(window, GWL_EXSTYLE)), IsWindowVisible(window) ? 1 : 0);
  wchar_t title[256];
  int n = GetWindowTextW(window, title, 256);
  e2e::PrintLine("title", std::wstring(title, n));
  PrintChild("animation", window, kAnimationId);
  PrintChild("bar", window, kBarId);
}

int Watch(const std::wstring& exe, const std::wstring& stop, DWORD limit) {
  DWORD begin = GetTickCount();
  int windows = 0;
  DWORD maxThreads = 0;
  bool seenProcess = false;
  while (!e2e::FileExists(stop) && GetTickCount() - begin < limit) {
    if (FindWindowW(kWindowClass, nullptr)) ++windows;
    for (const ProcessInfo& p : FindProcesses(exe)) {
      seenProcess = true;
      if (p.threads > maxThreads) maxThreads = p.threads;
    }
    Sleep(2);
  }
  std::printf("process_seen %d\nwindow_polls %d\nmax_threads %lu\n", seenProcess ? 1 : 0, windows,
              static_cast<unsigned long>(maxThreads));
  return 0;
}

// A top-level window of the progress class owned by a process named exe; *foreign_pid
// is set when a window of the class belongs to some other process.
HWND FindOwnWindow(const std::wstring& exe, DWORD* foreign_pid) {
  HWND w = FindWindowExW(nullptr, nullptr, kWindowClass, nullptr);
  if (!w) return nullptr;
  const std::vector<ProcessInfo> installers = FindProcesses(exe);
  for (; w; w = FindWindowExW(nullptr, w, kWindowClass, nullptr)) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    for (const ProcessInfo& p : installers)
      if (p.pid == pid) return w;
    *foreign_pid = pid;
  }
  return nullptr;
}

int Inspect(const std::wstring& exe, const std::wstring& go, DWORD limit) {
  DWORD begin = GetTickCount();
  HWND window = nullptr;
  DWORD foreign = 0;
  while (!(window = FindOwnWindow(exe, &foreign)) && GetTickCount() - begin < limit) Sleep(1);
  // Only a window of the installer's own process is inspected, and only its threads are
  // frozen: a progress window left by another program in the prefix must not pass.
  std::printf("owner_matches %d\n", window ? 1 : 0);
  if (foreign) std::printf("foreign_window_pid %lu\n", static_cast<unsigned long>(foreign));
  if (!window) {
    std::printf("no_window\n");
    return 1;
  }
  DWORD pid = 0;
  DWORD uiThread = GetWindowThreadProcessId(window, &pid);
  HANDLE ui = OpenThread(SYNCHRONIZE, FALSE, uiThread);
  // Freeze everything but the window's thread, so the window stays up for the picture and
  // only the close event can take it down.
  std::vector<HANDLE> frozen;
  for (DWORD tid : ThreadsOf(pid)) {
    if (tid == uiThread) continue;
    HANDLE t = OpenThread(THREAD_SUSPEND_RESUME, FALSE, tid);
    if (t && SuspendThread(t) != static_cast<DWORD>(-1)) frozen.push_back(t);
    else if (t) CloseHandle(t);
  }
  std::printf("threads %u\n", static_cast<unsigned>(ThreadsOf(pid).size()));
  std::printf("frozen %u\n", static_cast<unsigned>(frozen.size()));
  Sleep(400);  // let the animation draw a few frames
  if (IsWindow(window)) PrintGeometry(window);
  else std::printf("gone_before_inspection\n");
  PrintModules(pid);
  std::printf("ready\n");
  std::fflush(stdout);

  DWORD waitBegin = GetTickCount();
  while (!e2e::FileExists(go) && GetTickCount() - waitBegin < 20000) Sleep(10);

  bool released = false;
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, kCloseEvent);
  if (!event) {
    std::printf("event_missing %lu\n", GetLastError());
  } else {
    DWORD t0 = GetTickCount();
    SetEvent(event);
    // Destroying a window hides it first: the hidden time is when the window's thread
    // acted on the event, the closed time when the handle was gone.
    bool hidden = false;
    while (IsWindow(window) && GetTickCount() - t0 < 5000) {
      if (!hidden && !IsWindowVisible(window)) {
        hidden = true;
        std::printf("hidden_ms %lu\n", static_cast<unsigned long>(GetTickCount() - t0));
      }
      // Closing the clip may wait for a helper thread of the animation control that is
      // frozen with the rest: once the window has had its second, let them all run.
      if (!released && GetTickCount() - t0 > 1000) {
        for (HANDLE t : frozen) ResumeThread(t);
        released = true;
        std::printf("released_ms %lu\n", static_cast<unsigned long>(GetTickCount() - t0));
      }
      Sleep(2);
    }
    DWORD closedAt = GetTickCount() - t0;
    if (IsWindow(window)) {
      std::printf("not_closed\n");
    } else {
      // Gone between two polls: it was hidden no later than that.
      if (!hidden) std::printf("hidden_ms %lu\n", static_cast<unsigned long>(closedAt));
      std::printf("closed_ms %lu\n", static_cast<unsigned long>(closedAt));
    }
    DWORD spent = GetTickCount() - t0;
    if (!ui || WaitForSingleObject(ui, spent < 8000 ? 8000 - spent : 0) != WAIT_OBJECT_0)
      std::printf("ui_thread_alive\n");
    else
      std::printf("ui_thread_gone_ms %lu\n", static_cast<unsigned long>(GetTickCount() - t0));
    CloseHandle(event);
  }
  for (HANDLE t : frozen) {
    if (!released) ResumeThread(t);
    CloseHandle(t);
  }
  if (ui) CloseHandle(ui);
  std::printf("resumed\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 5) {
    std::fprintf(stderr, "usage: window_probe watch|inspect EXENAME FILE TIMEOUT_MS\n");
    return 2;
  }
  std::wstring mode = argv[1];
  // The driver starts the installer only once this line is out.
  std::printf("watching\n");
  std::fflush(stdout);
  DWORD limit = wcstoul(argv[4], nullptr, 10);
  int rc = mode == L"watch" ? Watch(argv[2], argv[3], limit) : Inspect(argv[2], argv[3], limit);
  std::fflush(stdout);
  return rc;
}
