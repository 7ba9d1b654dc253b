// A content-addressed cache of packed records shared by builds: the key names the
// input's bytes, the packer and its settings and the tool's version; the value is
// the record the packer made of them. Entries are written under a temporary name and
// renamed into place, so readers see a whole entry or none; each entry carries its
// record's length and SHA-256 and is checked when read back.
#pragma once
#include <cstdint>
#include <string>

namespace sfxtool {

// "$XDG_CACHE_HOME/sfxstub", else "$HOME/.cache/sfxstub"; empty when neither is set.
std::string DefaultPackCacheFolder();

// The SHA-256 of a file's bytes as 64 hex digits; false with error set when it
// cannot be read whole.
bool FileSha256Hex(const std::string& path, std::string& hex, std::string& error);

// The cache key of a record: the SHA-256, in hex, of a text naming the tool's
// version, the packer's settings text, the input's length and the input's SHA-256.
std::string PackCacheKey(const std::string& settings_text, uint64_t input_length, const std::string& input_sha256);

class PackCache {
public:
    // Uses (and makes) folder; max_bytes bounds the entries' total size. False with
    // error set when the folder cannot be made or written.
    bool Open(const std::string& folder, uint64_t max_bytes, std::string& error);
    bool IsOpen() const { return !folder_.empty(); }

    // Copies the record kept under key into record_path. False (record_path removed)
    // when there is none, or when the entry fails its checks (length, SHA-256, the
    // record's own head): such an entry is removed, so the caller packs afresh.
    // *damaged tells the second case.
    bool Fetch(const std::string& key, const std::string& record_path, bool* damaged = nullptr);

    // Keeps a copy of the record at record_path under key. False when the copy could
    // not be made (the build goes on without it).
    bool Store(const std::string& key, const std::string& record_path);

    // Drops the entries used longest ago while the total passes the bound. A build
    // calls it once, when it is done with the cache: then every entry it took or kept
    // counts as used now, whatever order its packers ran in, so a build never drops
    // an entry it is about to take.
    void Trim();

    // The file an entry lives in (for tests and messages).
    std::string EntryPath(const std::string& key) const;

private:
    std::string folder_;
    uint64_t max_bytes_ = 0;
};

}  // namespace sfxtool
