// Signature costs: the streamed region digest (1 MiB reads) against MD5 over the
// same bytes in memory, and one DSA check.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sfx_key_dirs.h"
#include "signature/sign.h"
#include "signature/verify.h"

namespace {
constexpr uint32_t kRegionSize = 64u << 20;

const std::vector<uint8_t>& Region() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> v(kRegionSize);
        uint32_t x = 88172645u;
        for (auto& b : v) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<uint8_t>(x);
        }
        return v;
    }();
    return bytes;
}

// The region written once to a file in the temporary folder; the page cache keeps it,
// so the figure is the cost of the reads and the hashing, not of the disk.
const std::filesystem::path& RegionFile() {
    static const std::filesystem::path path = [] {
        const auto p = std::filesystem::temp_directory_path() / "sfx_bench_signature_region.bin";
        FILE* f = std::fopen(p.string().c_str(), "wb");
        if (f != nullptr) {
            std::fwrite(Region().data(), 1, Region().size(), f);
            std::fclose(f);
        }
        return p;
    }();
    return path;
}

void BM_DigestFileRegion(benchmark::State& state) {
    const std::wstring path = RegionFile().wstring();
    uint8_t digest[kMd5DigestSize];
    for (auto _ : state) {
        if (DigestFileRegion(path.c_str(), digest, 0) != kOk) state.SkipWithError("digest failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRegionSize);
}
BENCHMARK(BM_DigestFileRegion)->Unit(benchmark::kMillisecond);

void BM_Md5BufferInMemory(benchmark::State& state) {
    const std::vector<uint8_t>& region = Region();
    uint8_t digest[kMd5DigestSize];
    for (auto _ : state) {
        Md5Buffer(region.data(), static_cast<int32_t>(region.size()), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRegionSize);
}
BENCHMARK(BM_Md5BufferInMemory)->Unit(benchmark::kMillisecond);

// One DSA check under a 1024/160 key of the build tree (set 1, the set a good
// installer is checked against first).
void BM_VerifyDsaDigest(benchmark::State& state) {
    uint8_t digest[kMd5DigestSize];
    Md5Buffer(reinterpret_cast<const uint8_t*>("bench"), 5, digest);
    uint8_t signature[kDsaSignatureSize];
    DsaPrivateKey key;
    StatusText room;
    const std::string dir = std::string(SFX_TEST_KEY_DIR).empty() ? SFX_DEFAULT_KEY_DIR : SFX_TEST_KEY_DIR;
    const Status loaded = LoadPrivateKeySet(dir, 1, key, room);
    if (!loaded.ok() || SignDigest(key, digest, signature) != kOk) {
        state.SkipWithError((std::string("no signing key: ") + loaded.detail()).c_str());
        return;
    }
    DsaKeySet set;
    const Status usable = ToKeySet(key.pub, set);
    if (!usable.ok()) {
        state.SkipWithError(usable.detail());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(VerifyDsaDigestWithKey(digest, kMd5DigestSize, signature, set));
}
BENCHMARK(BM_VerifyDsaDigest)->Unit(benchmark::kMicrosecond);

}  // namespace
