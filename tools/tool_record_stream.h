// Unpacking a package record as a stream, for sfxtool unpack and extract: bounded
// memory whatever the record announces (1 MiB pieces on each side of the codec plus
// the LZMA window, which may be at most kMaxLzmaWindow), never more than the announced
// length, and a record whose data ends before it is refused.
#pragma once
#include <cstdint>
#include <string>

#include "storage/packer.h"
#include "storage/packer_stream.h"

namespace sfxtool {

constexpr uint32_t kMaxLzmaWindow = 64u << 20;

// Where the unpacked bytes go. Put returns false (errno set) to stop the unpacking.
class RecordWriter {
public:
    virtual ~RecordWriter() = default;
    virtual bool Put(const uint8_t* bytes, uint32_t count) = 0;
};

// Reads one record from source (its head first, into facts) and hands its unpacked
// bytes to out; on success all of the head's U bytes were written.
// Returns an empty string when exactly U bytes came out of a sound stream; else the
// reason in plain words, beginning with `name` ("rec.pkg: ..."). write_error tells
// when the writer stopped it (errno of the write in write_errno).
std::string UnpackRecordStream(storage_detail::PackedSource& source, const std::string& name, RecordWriter& out,
                               PackageHead& facts, bool& write_error, int& write_errno);

}  // namespace sfxtool
