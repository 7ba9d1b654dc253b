// The packed-record cache on disk: one file per entry, named by its key, holding a
// 64-byte head (magic, the record's length, the record's SHA-256) and the record.
#include "tool_pack_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/byte_order.h"
#include "signature/sha256.h"
#include "storage/packer.h"

#ifndef SFXTOOL_VERSION
// The version goes into every key text in PackCacheKey, so a build with another version never
// fetches this one's entries.
#define SFXTOOL_VERSION "1.0.0.0"
#endif

namespace sfxtool {
namespace {
// Entry head: bytes 0..15 this magic, 16..23 the record's length as two little-endian 32-bit
// halves, 24..55 the record's SHA-256, the rest of the 64 bytes zero.
constexpr char kEntryMagic[] = "SFXSTUB-RECORD01";  // 16 bytes, no terminator stored
constexpr size_t kMagicSize = 16;
constexpr size_t kHeadSize = 64;
constexpr size_t kDigestSize = kSha256Size;
// 1 MiB: the copy and digest buffer, and so the most that RecordHeadFits sees of a record.
constexpr size_t kPiece = 1u << 20;
constexpr char kSuffix[] = ".rec";
constexpr char kTempPrefix[] = ".tmp-";
// A temporary file this old belongs to a build that was killed: it is removed.
constexpr time_t kStaleTempSeconds = 24 * 60 * 60;
// The layout of the key text; a change to it or to the entry format starts afresh.
constexpr char kKeyFormat[] = "sfxstub packed-record cache 1";

// Lowercase, two digits per byte, high half first: byte 0xA5 becomes "a5", and a 32-byte digest
// becomes 64 characters.
std::string Hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Clears fd_ first, so the destructor has nothing left to close; true when there was nothing
    // open, else close's own result, which a writer checks because a failed close can mean lost
    // data.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// Loops over short reads and EINTR; false on an error or on end of file before n bytes, so a file
// cut short fails instead of yielding fewer bytes.
bool ReadFull(int fd, uint8_t* p, size_t n) {
    while (n != 0) {
        const ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteFull(int fd, const uint8_t* p, size_t n) {
    while (n != 0) {
        const ssize_t put = ::write(fd, p, n);
        if (put < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure here, so the loop cannot spin without progress.
        if (put <= 0) return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// Copies length bytes from in to out, digesting them; the first piece also goes to
// check_head when given.
bool CopyDigesting(int in, int out, uint64_t length, Sha256Stream& digest, uint8_t* buffer,
                   bool (*check_head)(const uint8_t*, size_t, uint64_t)) {
    bool first = true;
    const uint64_t total = length;
    while (length != 0) {
        // Pieces of at most kPiece: a record of 2.5 MiB goes as 1 MiB, 1 MiB, then 0.5 MiB, each
        // digested and then written.
        const size_t n = length < kPiece ? static_cast<size_t>(length) : kPiece;
        if (!ReadFull(in, buffer, n)) return false;
        if (first && check_head != nullptr && !check_head(buffer, n, total)) return false;
        first = false;
        digest.Update(buffer, n);
        if (!WriteFull(out, buffer, n)) return false;
        length -= n;
    }
    return true;
}

// A record's own head agrees with the length the entry gives it: a known magic and
// a packed length P with 24 + P bytes in all.
bool RecordHeadFits(const uint8_t* head, size_t n, uint64_t length) {
    // The first piece has to hold the whole package head and start with a magic PackageKindOf
    // knows.
    if (n < kPackageHeadSize || PackageKindOf(head, kPackageMagicSize) == PackerKind::kNone) return false;
    // The packed length sits 4 bytes past the package magic; a packed length of 1000 fits only a
    // record of 1024 bytes.
    return uint64_t{kPackageHeadSize} + ReadLe32(head + kPackageMagicSize + 4) == length;
}

bool EndsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}
}  // namespace

std::string DefaultPackCacheFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // The XDG rule: a relative value is ignored.
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/sfxstub";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.cache/sfxstub";
    return {};
}

bool FileSha256Hex(const std::string& path, std::string& hex, std::string& error) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kPiece]);
    Sha256Stream digest;
    if (fd.get() < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.get(), kPiece);
        // Reads until end of file, retrying EINTR, so the digest covers the whole file whatever
        // its size.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        digest.Update(buffer.get(), static_cast<size_t>(got));
    }
    uint8_t out[kDigestSize];
    if (!digest.Finish(out)) {
        error = "cannot compute the SHA-256 of " + path;
        return false;
    }
    hex = Hex(out, kDigestSize);
    return true;
}

std::string PackCacheKey(const std::string& settings_text, uint64_t input_length, const std::string& input_sha256) {
    // One line each for the key format, tool version, packer settings, input length and input
    // digest: a change in any of them gives another key, and hashing the text makes a 64-character
    // file name.
    const std::string text = std::string(kKeyFormat) + "\ntool " + SFXTOOL_VERSION + "\npacker " + settings_text +
                             "\nlength " + std::to_string(input_length) + "\ninput-sha256 " + input_sha256 + "\n";
    uint8_t out[kDigestSize];
    // A key that cannot be computed is one that matches nothing: the record is packed.
    if (!Sha256(text.data(), text.size(), out)) return std::string();
    return Hex(out, kDigestSize);
}

bool PackCache::Open(const std::string& folder, uint64_t max_bytes, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // create_directories also succeeds on a folder that already exists; write and search access
    // are needed to create and rename entries in it.
    if (ec || ::access(folder.c_str(), W_OK | X_OK) != 0) {
        error = "cannot use the cache folder " + folder + ": " + (ec ? ec.message() : std::strerror(errno));
        return false;
    }
    folder_ = folder;
    max_bytes_ = max_bytes;
    return true;
}

std::string PackCache::EntryPath(const std::string& key) const { return folder_ + "/" + key + kSuffix; }

bool PackCache::Fetch(const std::string& key, const std::string& record_path, bool* damaged) {
    // The record is written straight to record_path and unlinked on any failure, so true means it
    // is there whole and matches the stored digest.
    if (damaged != nullptr) *damaged = false;
    const std::string entry = EntryPath(key);
    Fd in(::open(entry.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return false;
    struct stat st;
    uint8_t head[kHeadSize];
    bool good = ::fstat(in.get(), &st) == 0 && ReadFull(in.get(), head, kHeadSize) &&
                std::memcmp(head, kEntryMagic, kMagicSize) == 0;
    // The low half is at byte 16 and the high half at byte 20: halves 5 and 1 give 4294967301.
    const uint64_t length = good ? ReadLe32(head + kMagicSize) | uint64_t{ReadLe32(head + kMagicSize + 4)} << 32 : 0;
    // The file must be exactly head plus length long, so an entry cut short or with bytes appended
    // is refused before any copying.
    good = good && length >= kPackageHeadSize && static_cast<uint64_t>(st.st_size) == kHeadSize + length;
    if (good) {
        Fd out(::open(record_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[kPiece]);
        Sha256Stream digest;
        uint8_t sum[kDigestSize];
        good = out.get() >= 0 && CopyDigesting(in.get(), out.get(), length, digest, buffer.get(), RecordHeadFits) &&
               digest.Finish(sum);
        // The close result counts as well, so a record whose data did not reach the disk is not
        // reported as fetched.
        good = good && std::memcmp(sum, head + kMagicSize + 8, kDigestSize) == 0 && out.Close();
        if (!good) ::unlink(record_path.c_str());
    }
    if (!good) {
        // Damaged (cut short, overwritten, not an entry at all): packed afresh and
        // stored again by the caller.
        if (damaged != nullptr) *damaged = true;
        ::unlink(entry.c_str());
        return false;
    }
    // Used now: the bound drops the entries used longest ago first.
    ::futimens(in.get(), nullptr);
    return true;
}

bool PackCache::Store(const std::string& key, const std::string& record_path) {
    Fd in(::open(record_path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0) return false;
    std::string temp = folder_ + "/" + kTempPrefix + "XXXXXX";
    Fd out(::mkstemp(temp.data()));
    if (out.get() < 0) return false;
    // The length is taken once at the start: the copy takes exactly that many bytes, and fails in
    // ReadFull if the record has become shorter.
    const uint64_t length = static_cast<uint64_t>(st.st_size);
    // The head is written with a zero digest first and patched once the copy has produced the
    // digest.
    uint8_t head[kHeadSize] = {};
    std::memcpy(head, kEntryMagic, kMagicSize);
    WriteLe32(head + kMagicSize, static_cast<uint32_t>(length));
    WriteLe32(head + kMagicSize + 4, static_cast<uint32_t>(length >> 32));
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kPiece]);
    Sha256Stream digest;
    uint8_t sum[kDigestSize];
    bool good = WriteFull(out.get(), head, kHeadSize) &&
                CopyDigesting(in.get(), out.get(), length, digest, buffer.get(), nullptr) && digest.Finish(sum);
    if (good) {
        std::memcpy(head + kMagicSize + 8, sum, kDigestSize);
        // pwrite at offset 0 leaves the file offset alone; 0644 replaces the 0600 that mkstemp
        // creates with.
        good = ::pwrite(out.get(), head, kHeadSize, 0) == static_cast<ssize_t>(kHeadSize) && ::fchmod(out.get(), 0644) == 0;
    }
    // Renamed only once whole: a build killed before this leaves a temporary file
    // that no reader takes for an entry.
    good = out.Close() && good && ::rename(temp.c_str(), EntryPath(key).c_str()) == 0;
    if (!good) ::unlink(temp.c_str());
    // Runs after each Store, whether or not it succeeded.
    Trim();
    return good;
}

void PackCache::Trim() {
    struct Entry {
        std::string path;
        uint64_t size;
        struct timespec used;
    };
    std::vector<Entry> entries;
    uint64_t total = 0;
    const time_t now = std::time(nullptr);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder_.c_str()), ::closedir);
    if (!dir) return;
    while (const dirent* d = ::readdir(dir.get())) {
        const std::string name = d->d_name;
        const std::string path = folder_ + "/" + name;
        struct stat st;
        // Only regular files are looked at; links and folders are never counted or removed.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (name.rfind(kTempPrefix, 0) == 0) {
            // Temporary files older than a day (86400 seconds) are removed and are never counted
            // toward the bound.
            if (now - st.st_mtime > kStaleTempSeconds) ::unlink(path.c_str());
            continue;
        }
        if (!EndsWith(name, kSuffix)) continue;
        entries.push_back({path, static_cast<uint64_t>(st.st_size), st.st_mtim});
        total += static_cast<uint64_t>(st.st_size);
    }
    // Nothing is removed while the entries' total is at or below the bound.
    if (total <= max_bytes_) return;
    // Oldest modification time first, ties broken by path, so the order does not depend on how
    // readdir lists the folder.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.used.tv_sec != b.used.tv_sec) return a.used.tv_sec < b.used.tv_sec;
        if (a.used.tv_nsec != b.used.tv_nsec) return a.used.tv_nsec < b.used.tv_nsec;
        return a.path < b.path;
    });
    for (const Entry& e : entries) {
        if (total <= max_bytes_) break;
        // A size is subtracted only when its unlink succeeds, so entries that cannot be removed
        // stay counted and the loop moves on to newer ones.
        if (::unlink(e.path.c_str()) == 0) total -= e.size;
    }
}

}  // namespace sfxtool
