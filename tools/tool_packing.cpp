// The packing side of `sfxtool build`: the cache, the stored-blocks choice, threads.
#include "tool_packing.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "storage/file.h"
#include "tool_keys.h"

namespace sfxtool {

void AddPackingOptions(CLI::App* cmd, PackingOptions& o) {
    CLI::Option* cache =
        cmd->add_option("--cache", o.cache,
                        "Folder of the packed-record cache (default $XDG_CACHE_HOME/sfxstub, else ~/.cache/sfxstub): "
                        "an input packed before with the same settings and tool version is taken from there");
    cmd->add_flag("--no-cache", o.no_cache, "Pack every input afresh and keep nothing in the cache")->excludes(cache);
    cmd->add_option("--cache-max", o.cache_max,
                    "Most the cache may hold (such as 500M or 2G; default 1G); the entries used longest ago go first")
        ->transform(CLI::AsSizeValue(false));
}

unsigned UsableProcessors() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned PackersAtOnce(unsigned jobs_option, PackerKind) {
    if (jobs_option != 0) return jobs_option;
    return UsableProcessors();
}

bool EntryStager::Setup(const PackingOptions& o, bool quiet, std::string& error) {
    method_given_ = o.method_given;
    // The match finder on threads of its own lets one large input use the processors
    // that other packers leave idle; on a single processor it would only take turns.
    // The bytes are the same either way.
    lzma_threads_ = UsableProcessors() >= 2 ? 2 : 1;
    if (o.no_cache) return true;
    const std::string folder = o.cache.empty() ? DefaultPackCacheFolder() : o.cache;
    if (folder.empty()) return true;  // no HOME: nowhere to keep one
    std::string why;
    if (cache_.Open(folder, o.cache_max, why)) return true;
    if (!o.cache.empty()) {
        error = why;
        return false;
    }
    if (!quiet) std::fprintf(stderr, "sfxtool: warning: %s; packing without the cache\n", why.c_str());
    return true;
}

void EntryStager::Warn(const std::string& what) {
    const std::lock_guard<std::mutex> lock(warn_mutex_);
    std::fprintf(stderr, "sfxtool: warning: %s\n", what.c_str());
}

SfxResult EntryStager::MakeRecord(const std::string& input_path, PackerKind method, uint32_t lzma_window,
                                  const std::string& record_path, const PackProgress& progress) {
    CUFile in;
    if (!in.OpenRead(WidePath(input_path).c_str())) return in.GetError();
    const uint32_t size = in.GetSize();
    PackerKind kind = method;
    PackTuning tuning;
    tuning.lzma_threads = lzma_threads_;
    if (!method_given_ && BytesLookIncompressible(in, size)) {
        kind = PackerKind::kZlib;
        tuning.zlib_stored = true;
    }
    std::string key, sha;
    if (cache_.IsOpen()) {
        std::string error;
        if (FileSha256Hex(input_path, sha, error)) {
            key = PackCacheKey(PackSettingsText(kind, lzma_window, size, tuning), size, sha);
            bool damaged = false;
            if (!key.empty() && cache_.Fetch(key, record_path, &damaged)) {
                ++cache_hits_;
                if (progress) progress(size);
                return kOk;
            }
            if (damaged) Warn("the cached record of " + input_path + " was damaged; packing it afresh");
        }
    }
    CUFile out;
    if (!out.Create(WidePath(record_path).c_str())) return kErrCannotMake;
    const Result<uint32_t> packed = PackFileToRecord(kind, in, size, out, progress, lzma_window, tuning);
    out.Close();
    if (!packed.ok()) return packed.code();
    // Kept only when the input still has the bytes its key names: a file changed while
    // it was packed must not leave its new record under its old bytes' key.
    std::string sha_after, error;
    if (!key.empty() && FileSha256Hex(input_path, sha_after, error) && sha_after == sha &&
        !cache_.Store(key, record_path))
        Warn("could not keep the record of " + input_path + " in the cache " + cache_.EntryPath(key));
    return kOk;
}

SfxResult EntryStager::Stage(StagedEntry& entry, const std::string& input_path, uint64_t size, bool is_record,
                             PackerKind method, const DsaPrivateKey& key, const PackProgress& progress,
                             uint32_t lzma_window, const std::string& scratch_path) {
    if (entry.kind != EntryKind::kPackage || is_record)
        return StageEntry(entry, method, key, progress, lzma_window).code();
    // Counts input bytes: the record's own copy below counts no further.
    const PackProgress bounded = [&](uint64_t done) {
        if (progress) progress(std::min(done, size));
    };
    SfxResult r = MakeRecord(input_path, method, lzma_window, scratch_path, bounded);
    if (r == kOk) {
        // A package record as input goes in as it is, with its block appended.
        const std::wstring original = entry.input;
        entry.input = WidePath(scratch_path);
        r = StageEntry(entry, method, key, bounded, lzma_window).code();
        entry.input = original;
    }
    ::unlink(scratch_path.c_str());
    return r;
}

}  // namespace sfxtool
