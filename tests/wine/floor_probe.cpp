// The floor under an installer's hand-over, timed under the same runtime the launcher
// runs in: the least every run must do. It loads the libraries the launcher loads
// (common controls version 6 through its manifest, user32, gdi32), reads the
// installer once through the system's MD5, copies the listed byte ranges into a new
// folder under TEMP, starts the main program and waits for it, then deletes what it
// wrote.
//
//   floor_probe INSTALLER PROGRAM NAME:OFFSET:SIZE...
//
// Prints "md5_ms", "copy_ms", "start_ms" (to the program's start), "floor_ms" (all of
// it, clean-up included) and the program's "exitcode".
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <wincrypt.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const DWORD kChunk = 1 << 20;

double Ms(LARGE_INTEGER a, LARGE_INTEGER b, LARGE_INTEGER f) {
  return 1000.0 * static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(f.QuadPart);
}

struct Range {
  std::wstring name;
  unsigned long long offset = 0;
  unsigned long long size = 0;
};

bool ParseRange(const wchar_t* text, Range& r) {
  const wchar_t* a = wcsrchr(text, L':');
  if (a == nullptr || a == text) return false;
  std::wstring head(text, a);
  const size_t b = head.rfind(L':');
  if (b == std::wstring::npos) return false;
  r.name = head.substr(0, b);
  r.offset = wcstoull(head.c_str() + b + 1, nullptr, 10);
  r.size = wcstoull(a + 1, nullptr, 10);
  return !r.name.empty();
}

int Fail(const char* what) {
  std::printf("error %s %lu\n", what, GetLastError());
  return 1;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 3) {
    std::fprintf(stderr, "usage: floor_probe INSTALLER PROGRAM NAME:OFFSET:SIZE...\n");
    return 2;
  }
  std::vector<Range> ranges;
  for (int i = 3; i < argc; ++i) {
    Range r;
    if (!ParseRange(argv[i], r)) {
      std::fprintf(stderr, "bad range\n");
      return 2;
    }
    ranges.push_back(r);
  }
  LARGE_INTEGER f, t0, t1, t2, t3, t4;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t0);

  // What the launcher loads before any work: the controls, the window and drawing libraries.
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS | ICC_ANIMATE_CLASS};
  InitCommonControlsEx(&icc);
  if (GetModuleHandleW(L"user32.dll") == nullptr || LoadLibraryW(L"gdi32.dll") == nullptr) return Fail("libraries");

  std::vector<unsigned char> buf(kChunk);
  HANDLE in = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return Fail("open");
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  if (!CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) ||
      !CryptCreateHash(prov, CALG_MD5, 0, 0, &hash))
    return Fail("md5");
  DWORD got = 0;
  while (ReadFile(in, buf.data(), kChunk, &got, nullptr) && got > 0) CryptHashData(hash, buf.data(), got, 0);
  BYTE digest[16];
  DWORD digest_size = sizeof digest;
  CryptGetHashParam(hash, HP_HASHVAL, digest, &digest_size, 0);
  CryptDestroyHash(hash);
  CryptReleaseContext(prov, 0);
  QueryPerformanceCounter(&t1);

  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + L"floor" + std::to_wstring(GetCurrentProcessId());
  if (!CreateDirectoryW(folder.c_str(), nullptr)) return Fail("folder");
  std::vector<std::wstring> written;
  for (const Range& r : ranges) {
    std::wstring path = folder + L"\\" + r.name;
    HANDLE dst = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (dst == INVALID_HANDLE_VALUE) return Fail("create");
    written.push_back(path);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(r.offset);
    SetFilePointerEx(in, at, nullptr, FILE_BEGIN);
    unsigned long long left = r.size;
    DWORD put = 0;
    while (left > 0) {
      const DWORD n = left < kChunk ? static_cast<DWORD>(left) : kChunk;
      if (!ReadFile(in, buf.data(), n, &got, nullptr) || got != n) return Fail("read");
      if (!WriteFile(dst, buf.data(), n, &put, nullptr) || put != n) return Fail("write");
      left -= n;
    }
    CloseHandle(dst);
  }
  CloseHandle(in);
  QueryPerformanceCounter(&t2);

  std::wstring cmd = L"\"" + std::wstring(argv[2]) + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi))
    return Fail("start");
  QueryPerformanceCounter(&t3);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  for (const std::wstring& path : written) DeleteFileW(path.c_str());
  RemoveDirectoryW(folder.c_str());
  QueryPerformanceCounter(&t4);

  std::printf("md5_ms %.1f\ncopy_ms %.1f\nstart_ms %.1f\nfloor_ms %.1f\nexitcode 0x%08lX\n", Ms(t0, t1, f),
              Ms(t1, t2, f), Ms(t0, t3, f), Ms(t0, t4, f), code);
  return 0;
}
