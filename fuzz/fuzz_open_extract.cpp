// Fuzzes the whole open-and-extract path over mutated installers. The signature check
// is skipped (a mutated file never passes it): the trailer is taken to end where a
// binary block would begin. Nothing may be written outside the target folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/sfx_archive.h"

namespace {
namespace fs = std::filesystem;
constexpr uint32_t kBlockSize = 48;

const fs::path& Sandbox() {
    static const fs::path dir = [] {
        char pattern[] = "/tmp/sfx_fuzz_open_XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        return fs::path(pattern);
    }();
    return dir;
}

std::wstring Wide(const fs::path& p) {
    const std::string s = p.string();
    return std::wstring(s.begin(), s.end());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x400000) return 0;
    const fs::path input = Sandbox() / "installer.exe";
    const fs::path out = Sandbox() / "out";
    {
        std::ofstream f(input, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    fs::create_directory(out);
    const uint32_t trailer_end = size >= kBlockSize ? static_cast<uint32_t>(size - kBlockSize) : 0;
    {
        CUFile file;
        CSfxArchive archive;
        if (file.OpenRead(Wide(input).c_str()) && archive.OpenArchiveTrusted(file, trailer_end) == kOk) {
            archive.ExtractMainProgram(Wide(out / "setup.ovr").c_str());
            archive.ExtractFiles(Wide(out).c_str());
        }
    }
    // Only the input and the target folder may exist beside each other.
    for (const auto& e : fs::directory_iterator(Sandbox())) {
        const std::string name = e.path().filename().string();
        if (name != "installer.exe" && name != "out") {
            std::fprintf(stderr, "written outside the target folder: %s\n", e.path().c_str());
            std::abort();
        }
    }
    fs::remove_all(out);
    return 0;
}
