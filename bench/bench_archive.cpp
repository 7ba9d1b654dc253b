// Opening and extracting a 100 MB installer against its raw floor (one MD5 pass over
// the file plus plain reads and writes of the entries), and building the same payload
// against its packing floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/sfx_archive.h"
#include "archive/sfx_builder.h"
#include "sfx_key_dirs.h"
#include "signature/keys.h"
#include "signature/md5_stream.h"
#include "storage/packer.h"

namespace {
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr size_t kMainSize = 36u << 20;     // a main setup program of the usual size
constexpr size_t kPackageSize = 17u << 20;  // five more packages, already compressed data
constexpr int kPackages = 5;
constexpr size_t kPiece = 1u << 20;

const fs::path& BenchFolder() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "sfx_bench_archive";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

uint32_t g_state = 2463534242u;
uint32_t Next() {
    g_state ^= g_state << 13;
    g_state ^= g_state >> 17;
    g_state ^= g_state << 5;
    return g_state;
}

// Program-like bytes: words with short random stretches, packing to well under half,
// as code and resources do.
Bytes MainProgram() {
    static const char* const kWords[] = {"setup ", "install ", "mov eax, ", "call ", "push ", "ret ", "0x4000 "};
    Bytes v;
    v.reserve(kMainSize);
    while (v.size() < kMainSize) {
        if (Next() % 8 == 0) {
            for (int i = 0; i < 16 && v.size() < kMainSize; ++i) v.push_back(static_cast<uint8_t>(Next()));
        } else {
            for (const char* w = kWords[Next() % 7]; *w != 0 && v.size() < kMainSize; ++w) v.push_back(*w);
        }
    }
    return v;
}

Bytes Random(size_t n) {
    Bytes v(n);
    for (auto& b : v) b = static_cast<uint8_t>(Next());
    return v;
}

InstallerPlan Payload() {
    g_state = 2463534242u;
    InstallerPlan plan;
    plan.stub = Random(200000);
    plan.stub[0] = 'M';
    plan.stub[1] = 'Z';
    BuildEntry main;
    main.name = "setup.exe";
    main.data = MainProgram();
    plan.entries.push_back(std::move(main));
    for (int i = 0; i < kPackages; ++i) {
        BuildEntry e;
        e.name = "package" + std::to_string(i) + ".bin";
        e.data = Random(kPackageSize);
        plan.entries.push_back(std::move(e));
    }
    plan.sfx_name = "bench.exe";
    plan.cmd_template = "%CMDLINE%";
    plan.method = kPackerZlib;
    return plan;
}

struct Keys {
    DsaPrivateKey set0, set1;
    bool ok = false;
    Keys() {
        std::string error;
        ok = LoadPrivateKeySet(SFX_DEFAULT_KEY_DIR, 0, set0, error) &&
             LoadPrivateKeySet(SFX_DEFAULT_KEY_DIR, 1, set1, error);
    }
};

const Keys& BuildKeysOnce() {
    static Keys keys;
    return keys;
}

// The installer, built once and kept between runs; rebuilt when it no longer opens
// (other keys compiled in, or a changed layout).
const fs::path& Installer() {
    static const fs::path path = [] {
        const fs::path p = BenchFolder() / "installer-100mb.exe";
        CUFile probe_file;
        CSfxArchive probe;
        if (fs::exists(p) && probe_file.OpenRead(p.wstring().c_str()) && probe.OpenArchive(probe_file) == kOk) return p;
        InstallerPlan plan = Payload();
        Bytes out;
        if (!BuildKeysOnce().ok || BuildInstaller(plan, BuildKeys{&BuildKeysOnce().set0, &BuildKeysOnce().set1}, out) != kOk)
            return fs::path();
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        return p;
    }();
    return path;
}

// Peak memory of the timed runs alone: the kernel's high-water mark is reset before them
// (clear_refs 5), so building the fixture installer does not count.
void ResetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void ReportPeakMemory(benchmark::State& state) {
    std::ifstream status("/proc/self/status");
    std::string line;
    double kb = -1;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) kb = std::stod(line.substr(6));
    state.counters["peak_rss_MB"] = kb / 1024.0;
}

void BM_OpenAndExtract(benchmark::State& state) {
    const fs::path& installer = Installer();
    if (installer.empty()) return state.SkipWithError("no installer: dev keys missing");
    const fs::path out = BenchFolder() / "out";
    ResetPeakMemory();
    for (auto _ : state) {
        fs::remove_all(out);
        fs::create_directories(out);
        CUFile file;
        CSfxArchive archive;
        if (!file.OpenReadDenyWrite(installer.wstring().c_str()) || archive.OpenArchive(file) != kOk ||
            archive.ExtractMainProgram((out / "setup.ovr").wstring().c_str()) != kOk ||
            archive.ExtractFiles(out.wstring().c_str()) != kOk)
            return state.SkipWithError("open or extract failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(installer)));
    ReportPeakMemory(state);
}
BENCHMARK(BM_OpenAndExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same file digested once in large reads, and every entry's bytes
// copied out with plain reads and writes.
void BM_RawFloor(benchmark::State& state) {
    const fs::path& installer = Installer();
    if (installer.empty()) return state.SkipWithError("no installer: dev keys missing");
    CUFile file;
    CSfxArchive archive;
    if (!file.OpenRead(installer.wstring().c_str()) || archive.OpenArchive(file) != kOk)
        return state.SkipWithError("open failed");
    std::vector<SfxEntry> entries = archive.Entries();
    const fs::path out = BenchFolder() / "floor";
    Bytes buffer(kPiece);
    uint8_t digest[16];
    ResetPeakMemory();
    for (auto _ : state) {
        fs::remove_all(out);
        fs::create_directories(out);
        const int in = ::open(installer.c_str(), O_RDONLY);
        Md5Stream md5;
        for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) md5.Update(buffer.data(), static_cast<size_t>(n));
        md5.Finish(digest);
        benchmark::DoNotOptimize(digest);
        for (const SfxEntry& e : entries) {
            const int dst = ::open((out / fs::path(std::string(e.name.begin(), e.name.end()))).c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
            for (uint32_t done = 0; done < e.size;) {
                const size_t want = std::min<size_t>(buffer.size(), e.size - done);
                const ssize_t n = ::pread(in, buffer.data(), want, static_cast<off_t>(e.offset) + done);
                if (n <= 0 || ::write(dst, buffer.data(), static_cast<size_t>(n)) != n) break;
                done += static_cast<uint32_t>(n);
            }
            ::close(dst);
        }
        ::close(in);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(installer)));
    ReportPeakMemory(state);
}
BENCHMARK(BM_RawFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// Building: packing every input, signing, laying out (one thread, as the library call
// runs) against packing alone.
void BM_BuildInstaller(benchmark::State& state) {
    if (!BuildKeysOnce().ok) return state.SkipWithError("dev keys missing");
    const InstallerPlan payload = Payload();
    int64_t input = 0;
    for (const BuildEntry& e : payload.entries) input += static_cast<int64_t>(e.data.size());
    for (auto _ : state) {
        state.PauseTiming();
        InstallerPlan plan = payload;
        Bytes out;
        state.ResumeTiming();
        if (BuildInstaller(plan, BuildKeys{&BuildKeysOnce().set0, &BuildKeysOnce().set1}, out) != kOk)
            return state.SkipWithError("build failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * input);
}
BENCHMARK(BM_BuildInstaller)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PackingFloor(benchmark::State& state) {
    const InstallerPlan payload = Payload();
    int64_t input = 0;
    for (const BuildEntry& e : payload.entries) input += static_cast<int64_t>(e.data.size());
    for (auto _ : state) {
        for (const BuildEntry& e : payload.entries) {
            Bytes record;
            if (PackPackage(kPackerZlib, e.data.data(), static_cast<uint32_t>(e.data.size()), record) != kOk)
                return state.SkipWithError("pack failed");
            benchmark::DoNotOptimize(record.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * input);
}
BENCHMARK(BM_PackingFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}  // namespace
