// Storage throughput: unpacking package records of a 32 MiB mixed payload with
// zlib and LZMA, and reading a disk file through CUFile.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "storage/file.h"
#include "storage/packer_pack.h"

namespace {
// 32 MiB in stretches of kStretch (1 MiB) gives exactly 32 stretches, alternating 16 text-like and
// 16 random, so both packers see the same half-compressible mix.
constexpr uint32_t kPayloadSize = 32u << 20;
constexpr uint32_t kStretch = 1u << 20;

// Alternating 1 MiB stretches: text-like runs of words (what installers mostly
// carry besides code) and random bytes (already compressed resources).
const std::vector<uint8_t>& MixedPayload() {
    // Built on the first call only; the record cache and the read fixture file both take their
    // bytes from this one copy.
    static const std::vector<uint8_t> payload = [] {
        static const char* const kWords[] = {"setup ",  "install ", "program ", "folder ", "file ",  "the ",
                                             "version ", "update ", "product ", "window ", "error ", "path "};
        std::vector<uint8_t> v;
        v.reserve(kPayloadSize);
        // A fixed seed for the xorshift steps below makes the payload, and so the packed record
        // sizes, the same on every run.
        uint32_t x = 2463534242u;
        auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return x;
        };
        for (uint32_t stretch = 0; v.size() < kPayloadSize; ++stretch) {
            // The end is capped at kPayloadSize, and the word loop checks it per byte, so a
            // stretch may end mid-word and the total is exactly 32 MiB.
            const size_t end = std::min<size_t>(v.size() + kStretch, kPayloadSize);
            if (stretch % 2 == 0) {
                while (v.size() < end) {
                    for (const char* w = kWords[next() % 12]; *w != 0 && v.size() < end; ++w) v.push_back(*w);
                }
            } else {
                while (v.size() < end) v.push_back(static_cast<uint8_t>(next()));
            }
        }
        return v;
    }();
    return payload;
}

// One cached record per packer, indexed by the kind's integer value, so the kind must be below 3;
// the payload is packed only on the first request for that kind.
const std::vector<uint8_t>& Record(PackerKind kind) {
    static std::vector<uint8_t> records[3];
    std::vector<uint8_t>& r = records[static_cast<int>(kind)];
    if (r.empty()) {
        const std::vector<uint8_t>& p = MixedPayload();
        // A failed pack leaves the record empty, which the benchmark reports as a skip, and the
        // next call tries packing again.
        if (PackPackage(kind, p.data(), static_cast<uint32_t>(p.size()), r) != kOk) r.clear();
    }
    return r;
}

void BM_UnpackPackage(benchmark::State& state) {
    const PackerKind kind = static_cast<PackerKind>(state.range(0));
    // Copied once before the timed loop; each iteration opens a fresh view over it so every unpack
    // starts at the record's first byte.
    std::vector<uint8_t> record = Record(kind);
    if (record.empty()) {
        state.SkipWithError("packing the payload failed");
        return;
    }
    for (auto _ : state) {
        CMFile file;
        file.Open(record.data(), static_cast<uint32_t>(record.size()));
        uint8_t* out = nullptr;
        uint32_t length = 0;
        // A wrong length counts as failure too, so a truncated unpack cannot pass as a fast one.
        if (UnpackPackage(file, &out, &length) != kOk || length != kPayloadSize) {
            state.SkipWithError("unpacking failed");
            break;
        }
        // The caller owns the unpacked buffer; freeing it each iteration keeps memory from growing
        // by 32 MiB per run.
        std::unique_ptr<uint8_t[]> owned(out);
        benchmark::DoNotOptimize(owned.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayloadSize);
    // The packed size is reported beside the timing, so the compression ratio of each packer on
    // this payload can be read off against 32 MiB.
    state.counters["record_bytes"] = static_cast<double>(record.size());
}
BENCHMARK(BM_UnpackPackage)->Arg(static_cast<int>(PackerKind::kZlib))->Arg(static_cast<int>(PackerKind::kLzma))->ArgName("kind")->Unit(benchmark::kMillisecond);

// A 32 MiB file in the temporary folder, written once and removed at exit.
class ReadFixtureFile {
public:
    // ok_ is true only when every byte was written and the close succeeded, since a short file
    // would make the read loop fail.
    ReadFixtureFile() : path_(std::filesystem::temp_directory_path() / "sfx_bench_cufile_read.bin") {
        const std::vector<uint8_t>& p = MixedPayload();
        std::FILE* f = std::fopen(path_.string().c_str(), "wb");
        ok_ = f != nullptr && std::fwrite(p.data(), 1, p.size(), f) == p.size();
        if (f != nullptr) ok_ = std::fclose(f) == 0 && ok_;
    }
    // The error_code overload keeps removal failures from throwing during static destruction at
    // exit.
    ~ReadFixtureFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    bool ok() const { return ok_; }
    std::wstring wide() const { return path_.wstring(); }

private:
    std::filesystem::path path_;
    bool ok_ = false;
};

// Whole-file reads (the 4 MiB pieces inside CUFile) and 2048-byte reads (what the
// signature digest asks for). The file stays in the page cache: this measures the
// file object and the runtime, not the disk.
void BM_CUFileRead(benchmark::State& state) {
    // Static, so both arguments share one file, written on first use and removed when the program
    // exits.
    static const ReadFixtureFile fixture;
    if (!fixture.ok()) {
        state.SkipWithError("cannot write the fixture file");
        return;
    }
    const std::wstring path = fixture.wide();
    const uint32_t piece = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> buffer(piece);
    for (auto _ : state) {
        CUFile file;
        if (!file.OpenRead(path.c_str())) {
            state.SkipWithError("cannot open the fixture file");
            break;
        }
        // Both piece sizes divide 32 MiB exactly: 2048 bytes gives 16384 reads, the whole-file
        // piece gives one, so each pass reads the file once to its end.
        for (uint32_t done = 0; done < kPayloadSize; done += piece) {
            if (!file.Read(buffer.data(), piece)) {
                state.SkipWithError("read failed");
                break;
            }
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayloadSize);
}
BENCHMARK(BM_CUFileRead)->Arg(2048)->Arg(kPayloadSize)->ArgName("piece")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
