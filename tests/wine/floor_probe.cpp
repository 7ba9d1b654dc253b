// The floor under an installer's start time: one MD5 pass over a file plus writing its
// bytes once into a folder, timed under the same runtime the launcher runs in.
//
//   floor_probe FILE OUTDIR
#include <windows.h>
#include <shellapi.h>

#include <tomcrypt.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const DWORD kChunk = 1 << 20;

double Ms(LARGE_INTEGER a, LARGE_INTEGER b, LARGE_INTEGER f) {
  return 1000.0 * static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(f.QuadPart);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 3) {
    std::fprintf(stderr, "usage: floor_probe FILE OUTDIR\n");
    return 2;
  }
  std::wstring out = std::wstring(argv[2]) + L"\\floor_probe.bin";
  std::vector<unsigned char> buf(kChunk);
  LARGE_INTEGER f, t0, t1, t2;
  QueryPerformanceFrequency(&f);

  QueryPerformanceCounter(&t0);
  HANDLE in = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    std::printf("error open %lu\n", GetLastError());
    return 1;
  }
  hash_state md5;
  md5_init(&md5);
  DWORD got = 0;
  unsigned long long total = 0;
  while (ReadFile(in, buf.data(), kChunk, &got, nullptr) && got > 0) {
    md5_process(&md5, buf.data(), got);
    total += got;
  }
  unsigned char digest[16];
  md5_done(&md5, digest);
  QueryPerformanceCounter(&t1);

  SetFilePointer(in, 0, nullptr, FILE_BEGIN);
  HANDLE dst = CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (dst == INVALID_HANDLE_VALUE) {
    std::printf("error create %lu\n", GetLastError());
    CloseHandle(in);
    return 1;
  }
  DWORD put = 0;
  while (ReadFile(in, buf.data(), kChunk, &got, nullptr) && got > 0) WriteFile(dst, buf.data(), got, &put, nullptr);
  CloseHandle(dst);
  CloseHandle(in);
  QueryPerformanceCounter(&t2);
  DeleteFileW(out.c_str());

  std::printf("bytes %llu\nmd5_ms %.1f\nwrite_ms %.1f\nfloor_ms %.1f\n", total, Ms(t0, t1, f), Ms(t1, t2, f),
              Ms(t0, t2, f));
  return 0;
}
