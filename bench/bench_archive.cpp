// Opening and extracting a 100 MB installer against its raw floor (one MD5 pass over
// the file plus plain reads and writes of the entries), and building the same payload
// against its packing floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <zlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/unit/test_bind_image.h"
#include "archive/sfx_archive.h"
#include "archive/sfx_builder.h"
#include "sfx_key_dirs.h"
#include "signature/keys.h"
#include "signature/md5_stream.h"
#include "storage/packer_pack.h"

namespace {
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr size_t kMainSize = 36u << 20;     // a main setup program of the usual size
// The hand-over under wine starts a stand-in main program that exits at once: the same
// payload with such a small program gives the native side of that figure.
constexpr size_t kStandInMainSize = 64u << 10;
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
Bytes MainProgram(size_t main_size) {
    static const char* const kWords[] = {"setup ", "install ", "mov eax, ", "call ", "push ", "ret ", "0x4000 "};
    Bytes v;
    v.reserve(main_size);
    while (v.size() < main_size) {
        if (Next() % 8 == 0) {
            for (int i = 0; i < 16 && v.size() < main_size; ++i) v.push_back(static_cast<uint8_t>(Next()));
        } else {
            for (const char* w = kWords[Next() % 7]; *w != 0 && v.size() < main_size; ++w) v.push_back(*w);
        }
    }
    return v;
}

Bytes Random(size_t n) {
    Bytes v(n);
    for (auto& b : v) b = static_cast<uint8_t>(Next());
    return v;
}

InstallerPlan Payload(size_t main_size = kMainSize) {
    g_state = 2463534242u;
    InstallerPlan plan;
    // An image of the stub's size whose binding slot the build fills.
    plan.stub = bind_image::StandInImage(false, Random(200000));
    BuildEntry main;
    main.name = "setup.exe";
    main.data = MainProgram(main_size);
    plan.entries.push_back(std::move(main));
    for (int i = 0; i < kPackages; ++i) {
        BuildEntry e;
        e.name = "package" + std::to_string(i) + ".bin";
        e.data = Random(kPackageSize);
        plan.entries.push_back(std::move(e));
    }
    plan.sfx_name = "bench.exe";
    plan.cmd_template = "%CMDLINE%";
    plan.method = PackerKind::kZlib;
    return plan;
}

struct Keys {
    DsaPrivateKey set0, set1;
    bool ok = false;
    Keys() {
        StatusText room;
        ok = LoadPrivateKeySet(SFX_DEFAULT_KEY_DIR, 0, set0, room).ok() &&
             LoadPrivateKeySet(SFX_DEFAULT_KEY_DIR, 1, set1, room).ok();
    }
};

const Keys& BuildKeysOnce() {
    static Keys keys;
    return keys;
}

// The installer, built once and kept between runs; rebuilt when it no longer opens
// (other keys compiled in, or a changed layout).
const fs::path& Installer(size_t main_size = kMainSize) {
    static std::map<size_t, fs::path> built;
    auto known = built.find(main_size);
    if (known != built.end()) return known->second;
    const fs::path& path = built[main_size] = [main_size] {
        const fs::path p = BenchFolder() / ("installer-100mb-main" + std::to_string(main_size >> 10) + "k.exe");
        CUFile probe_file;
        CSfxArchive probe;
        if (fs::exists(p) && probe_file.OpenRead(p.wstring().c_str()) && probe.OpenArchive(probe_file) == kOk) return p;
        InstallerPlan plan = Payload(main_size);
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
// Freed heap is handed back first, so that what a run allocates shows above the mark.
void ResetPeakMemory() {
    malloc_trim(0);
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

double PeakMemoryMB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    double kb = -1;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) kb = std::stod(line.substr(6));
    return kb / 1024.0;
}

// What the program does: open (the whole file verified), unpack the main program,
// copy every entry.
bool OpenAndExtractOnce(const fs::path& installer, const fs::path& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    CUFile file;
    CSfxArchive archive;
    return file.OpenReadDenyWrite(installer.wstring().c_str()) && archive.OpenArchive(file) == kOk &&
           archive.ExtractMainProgram((out / "setup.ovr").wstring().c_str()) == kOk &&
           archive.ExtractFiles(out.wstring().c_str()) == kOk;
}

// The floor: the same file digested once in large reads, and every entry's bytes
// copied out with plain reads and writes.
void RawFloorOnce(const fs::path& installer, const std::vector<SfxEntry>& entries, const fs::path& out, Bytes& buffer) {
    fs::remove_all(out);
    fs::create_directories(out);
    uint8_t digest[16];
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

// The one step every run adds to the raw floor: the main program's record inflated to
// its file, with zlib's own streaming calls and buffers of one piece.
void UnpackMainOnce(const fs::path& installer, uint32_t offset, uint32_t size, const fs::path& target, Bytes& in,
                    Bytes& out) {
    const int src = ::open(installer.c_str(), O_RDONLY);
    const int dst = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    z_stream z{};
    inflateInit(&z);
    uint32_t done = kPackageHeadSize;
    int r = Z_OK;
    while (r == Z_OK) {
        if (z.avail_in == 0 && done < size) {
            const ssize_t n = ::pread(src, in.data(), std::min<size_t>(in.size(), size - done), static_cast<off_t>(offset) + done);
            if (n <= 0) break;
            done += static_cast<uint32_t>(n);
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        r = inflate(&z, Z_NO_FLUSH);
        const size_t made = out.size() - z.avail_out;
        if (made != 0 && ::write(dst, out.data(), made) != static_cast<ssize_t>(made)) break;
    }
    inflateEnd(&z);
    ::close(dst);
    ::close(src);
}

std::vector<SfxEntry> ListedEntries(const fs::path& installer) {
    CUFile file;
    CSfxArchive archive;
    if (!file.OpenRead(installer.wstring().c_str()) || archive.OpenArchive(file) != kOk) return {};
    return archive.Entries();
}

void BM_OpenAndExtract(benchmark::State& state) {
    const fs::path& installer = Installer();
    if (installer.empty()) return state.SkipWithError("no installer: dev keys missing");
    ResetPeakMemory();
    for (auto _ : state)
        if (!OpenAndExtractOnce(installer, BenchFolder() / "out")) return state.SkipWithError("open or extract failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(installer)));
    ReportPeakMemory(state);
}
BENCHMARK(BM_OpenAndExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawFloor(benchmark::State& state) {
    const fs::path& installer = Installer();
    if (installer.empty()) return state.SkipWithError("no installer: dev keys missing");
    const std::vector<SfxEntry> entries = ListedEntries(installer);
    if (entries.empty()) return state.SkipWithError("open failed");
    Bytes buffer(kPiece);
    ResetPeakMemory();
    for (auto _ : state) RawFloorOnce(installer, entries, BenchFolder() / "floor", buffer);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(installer)));
    ReportPeakMemory(state);
}
BENCHMARK(BM_RawFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two side by side in the same run, in turns: the medians of each and their ratio,
// also against the raw floor plus the main program's unpacking, and the peak memory
// each adds to the process (the high-water mark reset before each).
// The argument is the main program's size in KiB: the usual 36 MiB, or the stand-in's.
void BM_OpenAndExtractVsRawFloor(benchmark::State& state) {
    const fs::path& installer = Installer(static_cast<size_t>(state.range(0)) << 10);
    if (installer.empty()) return state.SkipWithError("no installer: dev keys missing");
    const std::vector<SfxEntry> entries = ListedEntries(installer);
    if (entries.empty()) return state.SkipWithError("open failed");
    CUFile listed_file;
    CSfxArchive listed;
    if (!listed_file.OpenRead(installer.wstring().c_str()) || listed.OpenArchive(listed_file) != kOk)
        return state.SkipWithError("open failed");
    const uint32_t main_offset = listed.MainProgramOffset(), main_size = listed.MainProgramSize();
    Bytes buffer(kPiece), in(kPiece), out(kPiece);
    std::vector<double> program_ms, floor_ms, floor_unpack_ms;
    double program_peak = 0, floor_peak = 0, base = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        ResetPeakMemory();
        base = PeakMemoryMB();
        auto t0 = Clock::now();
        if (!OpenAndExtractOnce(installer, BenchFolder() / "out")) return state.SkipWithError("open or extract failed");
        auto t1 = Clock::now();
        program_peak = std::max(program_peak, PeakMemoryMB() - base);
        ResetPeakMemory();
        base = PeakMemoryMB();
        RawFloorOnce(installer, entries, BenchFolder() / "floor", buffer);
        auto t2 = Clock::now();
        floor_peak = std::max(floor_peak, PeakMemoryMB() - base);
        UnpackMainOnce(installer, main_offset, main_size, BenchFolder() / "floor" / "setup.ovr", in, out);
        auto t3 = Clock::now();
        program_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        floor_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        floor_unpack_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t1).count());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double p = median(program_ms), f = median(floor_ms), fu = median(floor_unpack_ms);
    state.counters["extract_ms"] = p;
    state.counters["floor_ms"] = f;
    state.counters["time_ratio"] = f > 0 ? p / f : 0;
    // The raw floor never unpacks the main program, which every run must do.
    state.counters["floor_with_unpack_ms"] = fu;
    state.counters["time_ratio_with_unpack"] = fu > 0 ? p / fu : 0;
    state.counters["extract_peak_MB"] = program_peak;
    state.counters["floor_peak_MB"] = floor_peak;
    state.counters["peak_over_floor_MB"] = program_peak - floor_peak;
}
BENCHMARK(BM_OpenAndExtractVsRawFloor)
    ->ArgName("main_KiB")
    ->Arg(static_cast<int64_t>(kMainSize >> 10))
    ->Arg(static_cast<int64_t>(kStandInMainSize >> 10))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(7);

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
            if (PackPackage(PackerKind::kZlib, e.data.data(), static_cast<uint32_t>(e.data.size()), record) != kOk)
                return state.SkipWithError("pack failed");
            benchmark::DoNotOptimize(record.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * input);
}
BENCHMARK(BM_PackingFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}  // namespace
