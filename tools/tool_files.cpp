// Whole-file reading and writing for sfxtool's commands.
#include "tool_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace sfxtool {
namespace {
// Closes the stream when a FilePtr leaves scope, so each early return in ReadWholeFile releases
// the file.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// An errno of 0 after a failure means no system reason was recorded; errno is cleared before each
// fopen so a stale value is not reported.
std::string Reason(int e) { return e != 0 ? std::strerror(e) : "unexpected end of file"; }
}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data, std::string& error) {
    errno = 0;
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        error = "cannot read " + path + ": " + Reason(errno);
        return false;
    }
    data.clear();
    uint8_t piece[1 << 16];
    for (;;) {
        const size_t got = std::fread(piece, 1, sizeof piece, f.get());
        data.insert(data.end(), piece, piece + got);
        // A short read means end of file or an error, and ferror below tells which; a file of
        // exactly 65536 bytes takes one more fread that returns 0.
        if (got < sizeof piece) break;
    }
    if (std::ferror(f.get())) {
        error = "cannot read " + path + ": " + Reason(errno);
        return false;
    }
    return true;
}

bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size, std::string& error) {
    errno = 0;
    FilePtr f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        error = "cannot write " + path + ": " + Reason(errno);
        return false;
    }
    // An empty buffer skips fwrite; fflush pushes buffered bytes out so a full disk shows up here
    // as well as at fclose.
    const bool ok = (size == 0 || std::fwrite(data, 1, size, f.get()) == size) && std::fflush(f.get()) == 0;
    // Saved before fclose can change errno: when the write itself failed, its errno is the one
    // reported.
    const int saved = errno;
    // release hands the stream to fclose so FileCloser does not close it a second time.
    const bool closed = std::fclose(f.release()) == 0;
    if (!ok || !closed) {
        // A partly written or unclosed file is removed, so no truncated output stays behind.
        std::remove(path.c_str());
        error = "cannot write " + path + ": " + Reason(ok ? errno : saved);
        return false;
    }
    return true;
}

std::string Percent(uint64_t part, uint64_t whole) {
    if (whole == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

}  // namespace sfxtool
