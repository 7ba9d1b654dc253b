// The encoding half of the packers, for the build side: sfxtool, the tests and the
// benchmarks link it, the program that only unpacks does not.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "storage/packer.h"

// Told the number of input bytes packed so far, from the thread that packs; it never
// goes back and ends at the input's length.
using PackProgress = std::function<void(uint64_t done)>;

// zlib level 9, fed to the compressor a piece at a time: byte for byte what compress2
// gives. dstLen: in, the capacity; out, the bytes written. Returns 0 or zlib's code
// (-5 when dstLen is too small).
int32_t PackZlib(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen,
                 const PackProgress& progress = {});

// The LZMA SDK's encoder at its default properties: the 5-byte header 5D 00 00 00 01,
// then the stream without end marker. Returns 0, 234 for a capacity of 5 bytes or
// less (nothing written), 2 out of memory, 7 destination too small.
int32_t PackLzma(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen,
                 const PackProgress& progress = {});

// PackZlib or PackLzma by kind; 87 for any other kind.
int32_t PackBlock(PackerKind kind, const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen,
                  const PackProgress& progress = {});

// The head of a record (the kind's magic, U, P) into the first kPackageHeadSize bytes
// at out; false, writing nothing, for PackerKind::kNone.
bool WritePackageHead(const PackageHead& head, uint8_t* out);

// The record of length bytes at data packed with kind, replacing record's contents:
// magic, U, P, packed data. Returns 0, 87 for PackerKind::kNone, 8 out of memory, 234 when
// the packed data did not fit the packer's MaxPackedSize.
Status PackPackage(PackerKind kind, const uint8_t* data, uint32_t length, std::vector<uint8_t>& record,
                                    const PackProgress& progress = {});

// The LZMA window the encoder uses when none is chosen: the SDK's default, 16 MiB.
constexpr uint32_t kLzmaDefaultWindow = 1u << 24;

// Packs `length` bytes read from `in` at its position into a record written at
// `out`'s position (head, then the stream; the head's P is filled in once the stream
// is done), holding a few MiB of input and output at once besides the codec's own
// state. The zlib stream is compress2's at level 9; LZMA keeps `lzma_window` bytes of
// history (0 or more than the default: the default; never more than the input needs)
// and its header still announces the default window, which a decoder of that window
// reads whatever the encoder kept. Returns the record's length, or fails with 87 for PackerKind::kNone, 8 out
// of memory, 234 when the packed data passes the packer's MaxPackedSize, 1006 when
// `in` ends before `length` bytes, 82 when `out` cannot be written.
// Ways of packing that the kind and the window leave open.
struct PackTuning {
    // zlib: stored blocks (deflate level 0) instead of level 9, for bytes that do not
    // shrink; every inflater copies them through.
    bool zlib_stored = false;
    // LZMA: 2 runs the SDK's match finder on threads of its own. Speed only: the
    // stream is the same bytes for 1 and 2.
    unsigned lzma_threads = 1;
};

Result<uint32_t> PackFileToRecord(PackerKind kind, CGenFile& in, uint32_t length, CGenFile& out,
                                  const PackProgress& progress = {}, uint32_t lzma_window = 0,
                                  const PackTuning& tuning = {});

// The packer and every setting that shapes the bytes PackFileToRecord makes of a
// `length`-byte input with these arguments, as one line of text (codec versions
// included; thread counts left out, as they change nothing): what a cache of packed
// records keys on.
std::string PackSettingsText(PackerKind kind, uint32_t lzma_window, uint64_t length, const PackTuning& tuning = {});

// An upper bound of the memory PackFileToRecord takes for kind, window and input length.
uint64_t PackMemoryBound(PackerKind kind, uint32_t lzma_window, uint64_t length);

// Whether `length` bytes of `in`, from its start, look as if no packer would shrink
// them: up to thirty-two 32 KiB slices spread evenly over them (all of a small input)
// are deflated at the fastest level and shrink by less than 3 %, and less than 3 % of
// the bytes repeat an earlier stretch of at least 256 bytes (which an LZMA window may
// reach from farther than a slice shows). The answer depends on the bytes alone. The
// position is 0 afterwards; false when the input cannot be read.
bool BytesLookIncompressible(CGenFile& in, uint32_t length);
