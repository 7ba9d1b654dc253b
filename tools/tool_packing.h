// How `sfxtool build` packs its inputs: the packed-record cache, stored blocks for
// bytes that do not shrink, and the LZMA match finder's threads; the options that
// steer them.
#pragma once
#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "archive/sfx_builder.h"
#include "storage/packer_pack.h"
#include "tool_pack_cache.h"

namespace sfxtool {

struct PackingOptions {
    std::string cache;              // --cache DIR; empty: the default folder
    bool no_cache = false;          // --no-cache
    uint64_t cache_max = 1ull << 30;  // --cache-max
    bool method_given = false;      // --method was on the command line
};

// --cache, --no-cache, --cache-max on cmd.
void AddPackingOptions(CLI::App* cmd, PackingOptions& options);

// The processors this process may run on (its affinity mask, so `taskset` counts).
unsigned UsableProcessors();

// How many packers run at once: --jobs when given (jobs_option != 0); else one per
// processor. An LZMA packer's match finder has threads of its own, but on text its
// binary-tree thread does most of the work and leaves the others waiting, so a second
// packer on the same processors still shortens the build.
unsigned PackersAtOnce(unsigned jobs_option, PackerKind method);

// Makes the stored bytes of build entries: a package input's record from the cache
// when it holds one for the same bytes and settings, else packed (stored blocks for
// bytes that do not shrink, unless the method was asked for) and kept in the cache;
// then StageEntry signs it. Safe to call for different entries on several threads.
class EntryStager {
public:
    EntryStager() = default;
    EntryStager(const EntryStager&) = delete;
    EntryStager& operator=(const EntryStager&) = delete;
    // Holds the cache to its bound once the build is done with it.
    ~EntryStager() {
        if (cache_.IsOpen()) cache_.Trim();
    }

    // Opens the cache the options name. An unusable --cache is an error; an unusable
    // default folder only means no cache (with a warning unless quiet).
    bool Setup(const PackingOptions& options, bool quiet, std::string& error);

    // StageEntry for entry, whose input file is input_path (size bytes; is_record when
    // it already is a package record), its record made at scratch_path first.
    [[nodiscard]] SfxResult Stage(StagedEntry& entry, const std::string& input_path, uint64_t size, bool is_record,
                                  PackerKind method, const DsaPrivateKey& key, const PackProgress& progress,
                                  uint32_t lzma_window, const std::string& scratch_path);

    // How many records came from the cache.
    unsigned CacheHits() const { return cache_hits_; }

private:
    SfxResult MakeRecord(const std::string& input_path, PackerKind method, uint32_t lzma_window,
                         const std::string& record_path, const PackProgress& progress);
    void Warn(const std::string& what);

    PackCache cache_;
    bool method_given_ = false;
    unsigned lzma_threads_ = 1;
    std::mutex warn_mutex_;
    std::atomic<unsigned> cache_hits_{0};
};

}  // namespace sfxtool
