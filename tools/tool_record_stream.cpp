// Unpacking a package record as a stream; see tool_record_stream.h.
#include "tool_record_stream.h"

#include <cerrno>
#include <cstring>

#include "common/byte_order.h"

namespace sfxtool {
namespace {
// The LZMA properties header: one byte of coder settings, then the dictionary size as 4
// little-endian bytes, read below with ReadLe32(props + 1).
constexpr uint32_t kLzmaPropsSize = 5;

// Hands the bytes already read (the LZMA properties) back first, notes whether the
// input came up short, and ends the input once the writer has failed so that the
// decoder stops at once.
class CountingSource : public storage_detail::PackedSource {
public:
    // stop is the caller's write_error, so once the sink fails the next Pull returns 0 without
    // marking the input short, and a failed write is not taken for truncation.
    CountingSource(storage_detail::PackedSource& inner, const bool& stop) : inner_(inner), stop_(stop) {}
    // count must be at most kLzmaPropsSize.
    void Prefix(const uint8_t* bytes, uint32_t count) {
        std::memcpy(prefix_, bytes, count);
        prefix_len_ = count;
    }
    // Serves the held-back prefix first, then the inner source; any inner pull returning fewer
    // bytes than asked marks the input short, and pulled_ counts prefix bytes too.
    uint32_t Pull(uint8_t* dst, uint32_t count) override {
        if (stop_) return 0;
        uint32_t done = 0;
        while (prefix_pos_ < prefix_len_ && done < count) dst[done++] = prefix_[prefix_pos_++];
        if (done < count) {
            const uint32_t got = inner_.Pull(dst + done, count - done);
            if (got < count - done) short_ = true;
            done += got;
        }
        pulled_ += done;
        return done;
    }
    bool CameShort() const { return short_; }
    uint64_t Pulled() const { return pulled_; }

private:
    storage_detail::PackedSource& inner_;
    const bool& stop_;
    uint8_t prefix_[kLzmaPropsSize] = {};
    uint32_t prefix_len_ = 0;
    uint32_t prefix_pos_ = 0;
    bool short_ = false;
    uint64_t pulled_ = 0;
};

// Remembers the first writer failure in the caller's flags and drops all later bytes.
class CountingSink : public UnpackSink {
public:
    CountingSink(RecordWriter& out, bool& failed, int& error) : out_(out), failed_(failed), error_(error) {}
    void Put(const uint8_t* bytes, uint32_t count) override {
        if (failed_) return;
        if (!out_.Put(bytes, count)) {
            failed_ = true;
            // Read right after the failed Put, before another call can change errno.
            error_ = errno;
            return;
        }
        // Counts only bytes the writer took.
        produced_ += count;
    }
    uint64_t Produced() const { return produced_; }

private:
    RecordWriter& out_;
    bool& failed_;
    int& error_;
    uint64_t produced_ = 0;
};

// Rounds up to whole MiB: 1 byte gives "1 MiB", 64 << 20 gives "64 MiB".
std::string MiB(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }
}  // namespace

std::string UnpackRecordStream(storage_detail::PackedSource& source, const std::string& name, RecordWriter& out,
                               PackageHead& facts, bool& write_error, int& write_errno) {
    write_error = false;
    write_errno = 0;
    uint8_t head[kPackageHeadSize];
    // got may be under kPackageHeadSize at the end of the input; both checks below look only at
    // the bytes got.
    const uint32_t got = source.Pull(head, kPackageHeadSize);
    if (!ReadPackageHead(head, got, &facts)) {
        // Wrong magic and a head cut short are told apart so each gets its own message.
        if (PackageKindOf(head, got) == PackerKind::kNone)
            return name + ": not a package record (it does not begin with \"" + kPackageMagicZlib + "\" or \"" +
                   kPackageMagicLzma + "\")";
        return name + ": the record's head is cut short (" + std::to_string(got) + " of " +
               std::to_string(kPackageHeadSize) + " bytes); the file is truncated";
    }

    CountingSource counted(source, write_error);
    if (facts.kind == PackerKind::kLzma) {
        uint8_t props[kLzmaPropsSize];
        // With fewer packed bytes than the header, nothing is read; the props come straight from
        // source and are handed back through Prefix, so the decoder still sees them and Pulled
        // includes them.
        const uint32_t n = facts.packed < kLzmaPropsSize ? 0 : source.Pull(props, kLzmaPropsSize);
        if (n < kLzmaPropsSize) return name + ": the LZMA data ends before its 5-byte header; the record is damaged";
        // The decoder's window is the stream's own, but never more than the output.
        const uint32_t dictionary = ReadLe32(props + 1);
        // A 16 MiB dictionary for 3 MB of output needs only a 3 MB window; a 128 MiB dictionary
        // for 1 GB of output is refused.
        const uint32_t window = dictionary < facts.unpacked ? dictionary : facts.unpacked;
        if (window > kMaxLzmaWindow)
            return name + ": the record asks for an LZMA window of " + MiB(window) + "; sfxtool unpacks windows of " +
                   MiB(kMaxLzmaWindow) + " at most (this project's records use 16 MiB)";
        counted.Prefix(props, kLzmaPropsSize);
    }
    CountingSink sink(out, write_error, write_errno);
    const Status r = facts.kind == PackerKind::kZlib
                            ? storage_detail::InflatePieces(counted, facts.packed, facts.unpacked, sink, kUnpackPieceSize)
                            : storage_detail::LzmaDecodePieces(counted, facts.packed, facts.unpacked, sink,
                                                               kUnpackPieceSize);
    // Tested first: a stopped source also makes the decoder fail, which must not be reported as
    // damaged data.
    if (write_error) return std::string();  // the caller names the output and the reason
    if (r == kErrNotEnoughMemory) return name + ": not enough memory for the decoder; free memory and retry";
    // Tested before r != kOk so a truncated file is named as such rather than as damaged data.
    if (counted.CameShort())
        return name + ": the file ends after " + std::to_string(counted.Pulled()) + " of the " +
               std::to_string(facts.packed) + " packed bytes the record announces; it is truncated";
    if (r != kOk)
        return name + ": the " + std::string(facts.kind == PackerKind::kZlib ? "zlib" : "LZMA") +
               " data is damaged (it does not unpack to the " + std::to_string(facts.unpacked) +
               " bytes the record announces)";
    // The decoder can report success yet stop before the announced length, so the count is checked
    // as well.
    if (sink.Produced() != facts.unpacked)
        return name + ": the record announces " + std::to_string(facts.unpacked) + " unpacked bytes, but its data ends after " +
               std::to_string(sink.Produced()) + "; it is incomplete";
    return std::string();
}

}  // namespace sfxtool
