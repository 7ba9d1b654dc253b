// The open-and-extract fuzz targets' shared body. The input is an installer held in
// memory, opened trusted where its layout puts the trailer's end (a mutated file never
// passes the signature check, so that check is skipped), then extracted into a sandbox
// folder on a memory file system. Nothing may be written outside the sandbox: it sits a
// few folders deep in a sentinel folder of this process, in which nothing else may appear,
// and every place outside it that an entry name reaches (absolute, or by climbing out)
// must be as it was before the extraction.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "archive/sfx_archive.h"
#include "common/byte_order.h"
#include "storage/file_system.h"
#include "storage/packer.h"

namespace open_extract_fuzz {
namespace fs = std::filesystem;

constexpr uint32_t kOwnBlockSize = 48;
// Folders between the sentinel and the sandbox: a name climbing this many levels or
// fewer lands inside the sentinel, where the scan after each extraction sees it.
constexpr int kSentinelDepth = 4;

// A package record is unpacked into a buffer of the size it announces. Past this size a
// run would time the allocator and the pages it hands out, not the code under test
// (fuzz_package caps its records the same way).
constexpr uint32_t kMaxAnnounced = 16u << 20;


inline bool AnnouncesTooMuch(const uint8_t* data, size_t size, uint32_t offset) {
    PackageHead head;
    return offset <= size && ReadPackageHead(data + offset, size - offset, &head) && head.unpacked > kMaxAnnounced;
}

inline std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

struct Sandbox {
    fs::path sentinel;
    std::vector<fs::path> chain;  // sentinel/level0 ... sentinel/level0/.../out (the sandbox)
    fs::path dir;
    std::wstring wide_dir;
    std::wstring wide_main;
};

inline void Fail(const char* what, const std::string& path) {
    std::fprintf(stderr, "open-and-extract: %s: %s\n", what, path.c_str());
    std::abort();
}

inline const Sandbox& TheSandbox() {
    static const Sandbox box = [] {
        Sandbox b;
        // A memory file system keeps the extraction cheap; /tmp when there is none. A run
        // that ends in a finding skips the clean-up, so scripts/fuzz.sh names a folder of
        // its own (SFX_FUZZ_SCRATCH) and removes it at the end.
        const char* scratch = std::getenv("SFX_FUZZ_SCRATCH");
        const std::string base = scratch && *scratch ? scratch : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/sfx_fuzz_open_XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot make the sentinel folder", pattern);
        b.sentinel = pattern;
        fs::path p = b.sentinel;
        for (int i = 0; i < kSentinelDepth; ++i) b.chain.push_back(p /= "level" + std::to_string(i));
        b.chain.push_back(p /= "out");
        b.dir = p;
        fs::create_directories(b.dir);
        b.wide_dir = Wide(b.dir.string());
        b.wide_main = Wide((b.dir / "setup.ovr").string());
        // A copy that outlives the static object, for the clean-up at exit.
        static const std::string* sentinel = new std::string(pattern);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(*sentinel, ec);
        });
        return b;
    }();
    return box;
}

inline bool Inside(const fs::path& normal, const fs::path& dir) {
    const std::string s = normal.string(), d = dir.string() + "/";
    return s.compare(0, d.size(), d) == 0;
}

inline bool Exists(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// Places outside the sandbox that the listed names point at, with whether each existed.
struct Outside {
    fs::path path;
    bool existed;
};

inline std::vector<Outside> PlacesOutside(const CSfxArchive& archive, const Sandbox& box) {
    std::vector<Outside> places;
    for (const SfxEntry& e : archive.Entries()) {
        const fs::path joined =
            fs::path(WidePathToNative(EntryPath(box.wide_dir, e.name).c_str())).lexically_normal();
        if (!Inside(joined, box.dir)) places.push_back({joined, Exists(joined)});
        // The name on its own, should a join ever drop the folder.
        std::wstring name = e.name;
        for (wchar_t& c : name)
            if (c == L'\\') c = L'/';
        if (!name.empty() && name[0] == L'/') {
            const fs::path absolute = fs::path(WidePathToNative(name.c_str())).lexically_normal();
            if (!Inside(absolute, box.dir)) places.push_back({absolute, Exists(absolute)});
        }
    }
    return places;
}

// Each folder of the chain holds exactly the next one; the sandbox itself is emptied.
inline void CheckAndEmpty(const Sandbox& box, const std::vector<Outside>& places) {
    for (const Outside& o : places)
        if (!o.existed && Exists(o.path)) Fail("written outside the target folder", o.path.string());
    fs::path parent = box.sentinel;
    for (const fs::path& next : box.chain) {
        std::error_code ec;
        for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec))
            if (it->path() != next) Fail("written outside the target folder", it->path().string());
        if (ec) Fail("cannot list", parent.string());
        parent = next;
    }
    std::error_code ec;
    for (fs::directory_iterator it(box.dir, ec), end; !ec && it != end; it.increment(ec)) fs::remove_all(it->path());
}

// gap: bytes between the trailer and the 48-byte own block (0 binary, 2 for MD5's CR LF).
inline int Run(const uint8_t* data, size_t size, uint32_t gap) {
    if (size > 0x400000) return 0;
    const Sandbox& box = TheSandbox();
    // Exactly the input's size, so that ASan sees any read past the end.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(copy.get(), data, size);
    CMFile file;  // outlives the archive, which borrows it
    if (!file.Open(copy.get(), static_cast<uint32_t>(size))) std::abort();
    const uint32_t trailer_end = size >= kOwnBlockSize + gap ? static_cast<uint32_t>(size - kOwnBlockSize - gap) : 0;
    if (trailer_end >= kTrailerSize && AnnouncesTooMuch(data, size, ReadLe32(data + trailer_end - kTrailerSize))) return 0;
    CSfxArchive archive;
    if (archive.OpenArchiveTrusted(file, trailer_end) != kOk) return 0;
    const std::vector<Outside> places = PlacesOutside(archive, box);
    // Either extraction may fail on damaged input; what matters is where it wrote.
    if (!AnnouncesTooMuch(data, size, archive.MainProgramOffset()))
        static_cast<void>(archive.ExtractMainProgram(box.wide_main.c_str()));
    static_cast<void>(archive.ExtractFiles(box.wide_dir.c_str()));
    CheckAndEmpty(box, places);
    return 0;
}
}  // namespace open_extract_fuzz
