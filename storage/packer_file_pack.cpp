// Packing a file into a record file with bounded memory: the input read and the
// output written a piece at a time through zlib's deflate or the LZMA SDK's stream
// encoder.
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/byte_order.h"
#include "storage/lzma_encoder_props.h"

#include "storage/packer_pack.h"

namespace {
constexpr uint32_t kPiece = 1u << 20;
constexpr int kZlibLevel = 9;
constexpr int kZlibStoredLevel = 0;
constexpr uint32_t kLzmaHeaderSize = LZMA_PROPS_SIZE;

void* LzmaAlloc(ISzAllocPtr, size_t size) { return size == 0 ? nullptr : std::malloc(size); }
void LzmaFree(ISzAllocPtr, void* address) { std::free(address); }
const ISzAlloc g_lzma_alloc = {LzmaAlloc, LzmaFree};

// What both codecs share: the input counted down from `length`, the output counted
// against the record's bound, and why a transfer stopped. With the LZMA SDK's
// threaded match finder the reads come from its thread and the writes from the
// encoder's, so each side keeps its own failure.
struct Transfer {
    CGenFile& in;
    CGenFile& out;
    uint32_t left;         // input bytes not read yet
    uint64_t written = 0;  // stream bytes written
    uint64_t bound;        // the most the stream may take
    std::atomic<SfxResult> read_failure{kOk};
    SfxResult write_failure = kOk;

    Transfer(CGenFile& i, CGenFile& o, uint32_t length, uint64_t most) : in(i), out(o), left(length), bound(most) {}

    Status Failure() const { return read_failure != kOk ? read_failure.load() : write_failure; }

    // Up to count input bytes; fewer only at the end of `length`. 0 with a failure
    // when the file ends early.
    uint32_t Read(uint8_t* dst, uint32_t count) {
        const uint32_t want = count < left ? count : left;
        uint32_t got = 0;
        if (want != 0 && (!in.Read(dst, want, &got) || got != want)) {
            read_failure = kErrFileInvalid;
            return 0;
        }
        left -= want;
        return want;
    }
    bool Write(const uint8_t* src, uint32_t count) {
        if (written + count > bound) {
            write_failure = kErrMoreData;
            return false;
        }
        uint32_t put = 0;
        if (!out.Write(src, count, &put) || put != count) {
            write_failure = kErrCannotMake;
            return false;
        }
        written += count;
        return true;
    }
};

Status DeflateFile(Transfer& t, uint32_t length, const PackProgress& progress, int level) {
    std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[kPiece]);
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[kPiece]);
    if (!in || !out) return kErrNotEnoughMemory;
    z_stream z{};
    if (deflateInit(&z, level) != Z_OK) return kErrNotEnoughMemory;
    int r = Z_OK;
    do {
        const uint32_t n = t.Read(in.get(), kPiece);
        if (t.Failure() != kOk) break;
        z.next_in = in.get();
        z.avail_in = n;
        const int flush = t.left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = out.get();
            z.avail_out = kPiece;
            r = deflate(&z, flush);
            if (!t.Write(out.get(), kPiece - z.avail_out)) break;
        } while (z.avail_out == 0 && r != Z_STREAM_END);
        if (progress && t.Failure() == kOk) progress(length - t.left);
    } while (t.Failure() == kOk && r != Z_STREAM_END);
    deflateEnd(&z);
    if (t.Failure() != kOk) return t.Failure();
    return r == Z_STREAM_END ? kOk : kErrMoreData;
}

// The SDK's stream callbacks; each struct starts with the SDK's vtable.
struct InBridge {
    ISeqInStream vtable;
    Transfer* t;
};
struct OutBridge {
    ISeqOutStream vtable;
    Transfer* t;
};
struct ProgressBridge {
    ICompressProgress vtable;
    const PackProgress* progress;
};

SRes ReadIn(ISeqInStreamPtr p, void* buf, size_t* size) {
    Transfer* t = reinterpret_cast<const InBridge*>(p)->t;
    const uint32_t want = *size < kPiece ? static_cast<uint32_t>(*size) : kPiece;
    *size = t->Read(static_cast<uint8_t*>(buf), want);
    return t->read_failure == kOk ? SZ_OK : SZ_ERROR_READ;
}

size_t WriteOut(ISeqOutStreamPtr p, const void* buf, size_t size) {
    Transfer* t = reinterpret_cast<const OutBridge*>(p)->t;
    return t->Write(static_cast<const uint8_t*>(buf), static_cast<uint32_t>(size)) ? size : 0;
}

SRes ReportProgress(ICompressProgressPtr p, UInt64 in_size, UInt64) {
    const ProgressBridge* bridge = reinterpret_cast<const ProgressBridge*>(p);
    if (in_size != static_cast<UInt64>(-1)) (*bridge->progress)(in_size);
    return SZ_OK;
}

struct EncoderOwner {
    CLzmaEncHandle enc;
    ~EncoderOwner() {
        if (enc != nullptr) LzmaEnc_Destroy(enc, &g_lzma_alloc, &g_lzma_alloc);
    }
};

Status LzmaFile(Transfer& t, uint32_t length, const PackProgress& progress, uint32_t window, unsigned threads) {
    const EncoderOwner owner{LzmaEnc_Create(&g_lzma_alloc)};
    if (owner.enc == nullptr) return kErrNotEnoughMemory;
    const CLzmaEncProps props = LzmaEncoderProps(window, length, threads);
    if (LzmaEnc_SetProps(owner.enc, &props) != SZ_OK) return kErrInvalidParameter;
    uint8_t header[kLzmaHeaderSize];
    SizeT header_size = kLzmaHeaderSize;
    if (LzmaEnc_WriteProperties(owner.enc, header, &header_size) != SZ_OK) return kErrInvalidParameter;
    WriteLe32(header + 1, kLzmaDefaultWindow);  // the window announced: never less than used
    if (!t.Write(header, kLzmaHeaderSize)) return t.Failure();

    InBridge in{{ReadIn}, &t};
    OutBridge out{{WriteOut}, &t};
    ProgressBridge bridge{{ReportProgress}, &progress};
    const SRes r = LzmaEnc_Encode(owner.enc, &out.vtable, &in.vtable, progress ? &bridge.vtable : nullptr,
                                  &g_lzma_alloc, &g_lzma_alloc);
    if (t.Failure() != kOk) return t.Failure();
    if (r == SZ_ERROR_MEM || r == SZ_ERROR_THREAD) return kErrNotEnoughMemory;
    if (r != SZ_OK) return kErrMoreData;
    if (progress) progress(length);
    return kOk;
}
}  // namespace

uint64_t PackMemoryBound(PackerKind kind, uint32_t lzma_window, uint64_t length) {
    // zlib: deflate's level-9 state (~270 KiB) and two pieces. LZMA: the binary-tree
    // match finder keeps two 32-bit links per byte of window, a hash of half the
    // window, and a buffer of about one and a half windows; then two pieces, and the
    // threaded match finder's hash and match blocks (about 5 MiB).
    if (kind != PackerKind::kLzma) return 2 * uint64_t{kPiece} + (1u << 20);
    const uint64_t w = LzmaEffectiveWindow(lzma_window, length);
    return w * 8 + w * 2 + w * 3 / 2 + 2 * uint64_t{kPiece} + (4u << 20) + (6u << 20);
}

std::string PackSettingsText(PackerKind kind, uint32_t lzma_window, uint64_t length, const PackTuning& tuning) {
    if (kind == PackerKind::kZlib)
        return std::string("zlib=") + zlibVersion() +
               " level=" + std::to_string(tuning.zlib_stored ? kZlibStoredLevel : kZlibLevel) +
               " window-bits=15 mem-level=8 strategy=0 piece=" + std::to_string(kPiece);
    if (kind == PackerKind::kLzma) return LzmaPropsText(LzmaEncoderProps(lzma_window, length, 1));
    return "none";
}

Result<uint32_t> PackFileToRecord(PackerKind kind, CGenFile& in, uint32_t length, CGenFile& out,
                                  const PackProgress& progress, uint32_t lzma_window, const PackTuning& tuning) {
    PackageHead record{kind, length, 0};
    uint8_t head[kPackageHeadSize];
    if (!WritePackageHead(record, head)) return Status(kErrInvalidParameter);
    DataPackerZlib zlib;
    DataPackerLzma lzma;
    DataPacker& bounds = kind == PackerKind::kZlib ? static_cast<DataPacker&>(zlib) : lzma;

    const uint32_t start = out.Position();
    uint32_t put = 0;
    if (!out.Write(head, kPackageHeadSize, &put) || put != kPackageHeadSize) return Status(kErrCannotMake);

    Transfer t(in, out, length, bounds.MaxPackedSize(length));
    const Status r = kind == PackerKind::kZlib
                            ? DeflateFile(t, length, progress, tuning.zlib_stored ? kZlibStoredLevel : kZlibLevel)
                            : LzmaFile(t, length, progress, lzma_window, tuning.lzma_threads);
    if (r != kOk) return r;

    const uint32_t packed = static_cast<uint32_t>(t.written);
    record.packed = packed;
    WritePackageHead(record, head);
    out.Seek(static_cast<int32_t>(start + kPackageMagicSize + 4), FileOrigin::kFromStart);
    if (!out.Write(head + kPackageMagicSize + 4, 4, &put) || put != 4) return Status(kErrCannotMake);
    out.Seek(static_cast<int32_t>(start + kPackageHeadSize + packed), FileOrigin::kFromStart);
    return kPackageHeadSize + packed;
}
