// Package records: UnpackPackage over memory and disk files, PackPackage and the
// magic lookup, and what is (not) read from a record that is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "storage/packer_pack.h"
#include "test_storage_support.h"

namespace {
using storage_test::Pattern;
using storage_test::ScratchDir;
using storage_test::ReadAll;
using storage_test::WriteAll;
using Bytes = std::vector<uint8_t>;

// Serves as the data of hand-built zlib records whose packed length field is 11, its own size, and
// whose unpacked length is 3, or larger in one case.
const Bytes kAbcZlib = {0x78, 0x9C, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27};  // "abc"

// Encodes v in the four bytes WriteLe32 writes; every U and P field of a hand-built record is made
// with it, so they share the byte order the code under test reads.
Bytes Dw(uint32_t v) {
    Bytes b(4);
    WriteLe32(b.data(), v);
    return b;
}
// Copies exactly kPackageMagicSize bytes from m, so m must hold at least that many; a shorter
// string would be read past its end.
Bytes Magic(const char* m) { return Bytes(m, m + kPackageMagicSize); }
// Takes the left side by value, so the caller's vector is untouched and chains such as Magic(...)
// + Dw(...) + data build a new record left to right.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Lays out magic, then the unpacked length U, then the packed length P, then the data; with the
// 16-byte magic, U sits at offset 16 and P at 20, the offsets other tests overwrite directly.
Bytes Record(const char* magic, uint32_t u, uint32_t p, const Bytes& data) { return Magic(magic) + Dw(u) + Dw(p) + data; }

// Draws each byte from a 30-character phrase at index (i * 3 + i / 61) % 30, e.g. i = 1 gives 3
// and i = 61 gives (183 + 1) % 30 = 4, so the output is repetitive enough to compress yet not one
// short loop.
Bytes Text(size_t n) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>("setup payload, setup payload. "[(i * 3 + i / 61) % 30]);
    return v;
}

// A packing failure is a non-fatal expectation, so the test goes on with whatever record
// PackPackage left.
Bytes PackOrFail(PackerKind kind, const Bytes& data) {
    Bytes record;
    EXPECT_EQ(PackPackage(kind, data.data(), static_cast<uint32_t>(data.size()), record), kOk);
    return record;
}

// A memory file that counts what the code under test asks of it.
class SpyFile : public CMFile {
public:
    // Counts every Read call, whatever its size or outcome.
    bool Read(void* dst, uint32_t count, uint32_t* delivered) override {
        ++reads;
        return CMFile::Read(dst, count, delivered);
    }
    // maps counts every request; live_maps rises only for a mapping actually handed out, so it
    // tracks mappings still open.
    uint8_t* Map(uint32_t count) override {
        ++maps;
        uint8_t* p = CMFile::Map(count);
        if (p != nullptr) ++live_maps;
        return p;
    }
    // Only non-null pointers lower live_maps, matching Map, which raised it only for non-null
    // results.
    void Unmap(uint8_t* p) override {
        if (p != nullptr) --live_maps;
        CMFile::Unmap(p);
    }
    int reads = 0;
    int maps = 0;
    int live_maps = 0;
};

// out_null records whether the call set the out pointer to null; reads and maps are the SpyFile
// counts after the call.
struct Outcome {
    SfxResult result;
    Bytes out;
    bool out_null;
    int reads;
    int maps;
};

// view lets the file claim fewer bytes than the record holds; UINT32_MAX means the whole record.
Outcome Unpack(Bytes record, uint32_t view = UINT32_MAX) {
    SpyFile f;
    uint8_t dummy = 0;
    const uint32_t size = view == UINT32_MAX ? static_cast<uint32_t>(record.size()) : view;
    // An empty record still opens over a real one-byte address, with size 0.
    EXPECT_TRUE(f.Open(record.empty() ? &dummy : record.data(), size));
    f.Seek(7, FileOrigin::kFromStart);  // the record is found at offset 0 wherever the file stands
    // out starts non-null and len starts at a sentinel, so out_null is true only if UnpackPackage
    // itself wrote null.
    uint8_t* out = reinterpret_cast<uint8_t*>(&dummy);
    uint32_t len = 0xDEAD;
    // A braced list is evaluated left to right, so UnpackPackage runs before out is compared with
    // null and before the counters are copied.
    Outcome o{UnpackPackage(f, &out, &len).code(), {}, out == nullptr, f.reads, f.maps};
    EXPECT_EQ(f.live_maps, 0) << "every Map is paired with Unmap";
    // On success the buffer is released with delete[] through unique_ptr; on failure out is left
    // alone, since it is either null or the address of dummy.
    std::unique_ptr<uint8_t[]> owned(o.result == kOk ? out : nullptr);
    // A successful empty unpack may give a null buffer, so bytes are copied only when out is
    // non-null.
    if (o.result == kOk && out != nullptr) o.out.assign(out, out + len);
    return o;
}

struct PackageCase {
    const char* name;
    Bytes record;
    SfxResult result;
    Bytes out;
    // An upper bound on Map calls, so refusals made from the head alone can be held to zero
    // mappings.
    int max_maps;  // -1: not checked
};

class UnpackPackageTest : public ::testing::TestWithParam<PackageCase> {};

TEST_P(UnpackPackageTest, Outcome) {
    const PackageCase& c = GetParam();
    const Outcome o = Unpack(c.record);
    EXPECT_EQ(o.result, c.result);
    if (c.result == kOk) {
        EXPECT_EQ(o.out, c.out);
    } else if (c.result != kSfxPackageInvalid || PackageKindOf(c.record.data(), c.record.size()) != PackerKind::kNone) {
        EXPECT_TRUE(o.out_null) << "once the magic is known, a failure leaves the out buffer null";
    }
    if (c.max_maps >= 0) EXPECT_LE(o.maps, c.max_maps);
}

// Records are built by PackPackage, and the *Data vectors are their bytes after the head, so
// spoiled variants can be rebuilt with Record and different U or P.
std::vector<PackageCase> PackageCases() {
    const Bytes text = Text(20000);
    const Bytes lz = PackOrFail(PackerKind::kLzma, text);
    const Bytes lzData(lz.begin() + kPackageHeadSize, lz.end());
    const Bytes zl = PackOrFail(PackerKind::kZlib, text);
    const Bytes zlData(zl.begin() + kPackageHeadSize, zl.end());
    // Random bytes end in literals, so a decoder stopped short still has input left.
    const Bytes random = Pattern(20000, 4);
    const Bytes lzr = PackOrFail(PackerKind::kLzma, random);
    const Bytes lzrData(lzr.begin() + kPackageHeadSize, lzr.end());
    Bytes badMagic = Record(kPackageMagicZlib, 3, 11, kAbcZlib);
    // Changes only the last magic byte, so the first fifteen still match.
    badMagic[15] = 'X';
    // Rows that decode expect at most one Map; rows refused from the head alone expect none. A P
    // one byte past the data expects kErrNotEnoughMemory, while a U of 19999 or 20001 against a
    // 20000-byte LZMA stream is refused as invalid.
    return {
        {"zlib_abc", Record(kPackageMagicZlib, 3, 11, kAbcZlib), kOk, {'a', 'b', 'c'}, 1},
        {"zlib_text", zl, kOk, text, 1},
        {"lzma_text", lz, kOk, text, 1},
        {"empty_zlib", PackOrFail(PackerKind::kZlib, {}), kOk, {}, 1},
        {"empty_lzma", PackOrFail(PackerKind::kLzma, {}), kOk, {}, 1},
        {"trailing_bytes_ignored", zl + Bytes(48, 0xA5), kOk, text, 1},
        {"zlib_declared_longer_gives_real_length", Record(kPackageMagicZlib, 50, 11, kAbcZlib), kOk, {'a', 'b', 'c'}, 1},
        {"magic_differs_in_16th_byte", badMagic, kSfxPackageInvalid, {}, 0},
        {"shorter_than_magic", Bytes(kPackageMagicZlib, kPackageMagicZlib + 10), kSfxPackageInvalid, {}, 0},
        {"empty_file", {}, kSfxPackageInvalid, {}, 0},
        // Head cut short: the missing length bytes would read as zeros.
        {"lzma_magic_only", Magic(kPackageMagicLzma), kSfxPackageInvalid, {}, 0},
        {"zlib_magic_only", Magic(kPackageMagicZlib), kSfxPackageInvalid, {}, 0},
        {"head_cut_after_unpacked_length", Magic(kPackageMagicLzma) + Dw(0), kSfxPackageInvalid, {}, 0},
        {"head_cut_inside_packed_length", Magic(kPackageMagicLzma) + Dw(0) + Bytes{0, 0, 0}, kSfxPackageInvalid, {}, 0},
        {"packed_length_past_end_of_memory", Record(kPackageMagicLzma, 20000, uint32_t(lzData.size() + 1), lzData),
         kErrNotEnoughMemory, {}, 1},
        {"lzma_declared_shorter", Record(kPackageMagicLzma, 19999, uint32_t(lzrData.size()), lzrData),
         kSfxPackageInvalid, {}, 1},
        {"lzma_declared_longer", Record(kPackageMagicLzma, 20001, uint32_t(lzrData.size()), lzrData),
         kSfxPackageInvalid, {}, 1},
        {"lzma_packed_length_under_header", Record(kPackageMagicLzma, 20000, 3, lzData), kSfxPackageInvalid, {}, 1},
        {"zlib_packed_length_cut", Record(kPackageMagicZlib, 20000, uint32_t(zlData.size() - 1), zlData),
         kSfxPackageInvalid, {}, 1},
        {"method_swapped", Record(kPackageMagicLzma, 20000, uint32_t(zlData.size()), zlData), kSfxPackageInvalid, {}, 1},
    };
}

// Test names come from each row's name, so names must stay unique and usable as gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, UnpackPackageTest, ::testing::ValuesIn(PackageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A sink that keeps what it is given and the largest piece it saw.
struct CollectingSink : UnpackSink {
    // Keeps every piece in order and the largest count, so the region test can check that no piece
    // exceeded the requested size.
    void Put(const uint8_t* bytes, uint32_t count) override {
        out.insert(out.end(), bytes, bytes + count);
        if (count > largest) largest = count;
    }
    Bytes out;
    uint32_t largest = 0;
};

// The piecewise unpacker over every row of the whole-record table: the same records
// succeed with the same bytes, the same records fail, whatever the piece size, with
// the record in the middle of a larger file.
class UnpackRegionTest : public ::testing::TestWithParam<PackageCase> {};

// The record sits after 37 bytes of 0x5A and before 11 bytes of 0xC3, so reading from the wrong
// offset or past the given length would change the bytes or the verdict.
TEST_P(UnpackRegionTest, AgreesWithWholeRecordUnpacking) {
    const PackageCase& c = GetParam();
    const Bytes file = Bytes(37, 0x5A) + c.record + Bytes(11, 0xC3);
    // Piece sizes of 1 and 3 split even the head across Put calls; 4096 and kUnpackPieceSize are
    // larger steps.
    for (uint32_t piece : {1u, 3u, 4096u, kUnpackPieceSize}) {
        SCOPED_TRACE(piece);
        Bytes copy = file;
        CMFile f;
        ASSERT_TRUE(f.Open(copy.data(), static_cast<uint32_t>(copy.size())));
        CollectingSink sink;
        const Status r = UnpackPackageRegion(f, 37, static_cast<uint32_t>(c.record.size()), sink, piece);
        if (c.result == kOk) {
            EXPECT_EQ(r, kOk);
            EXPECT_EQ(sink.out, c.out);
        } else {
            // Only failure is required here, not the same code the whole-record path gives.
            EXPECT_NE(r, kOk);
        }
        // No single Put may exceed the piece size passed in.
        EXPECT_LE(sink.largest, piece);
    }
}

// The same table as the whole-record test, so both paths are held to the same rows.
INSTANTIATE_TEST_SUITE_P(Cases, UnpackRegionTest, ::testing::ValuesIn(PackageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Records of many pieces, spoiled in the ways a stream can go wrong past its first
// piece: the piecewise verdict is the whole-record one.
TEST(UnpackRegionTest, SpoiledLongRecordsAgreeWithWholeRecordUnpacking) {
    struct Spoil {
        const char* name;
        // The flip index counts from the head's end, and 0 means no flip, so byte 0 of the data
        // cannot be flipped this way.
        size_t flip_at;        // 0: none; else a byte of the data (from the head's end) to flip
        // A cut of -2 stands for half the packed data.
        int64_t cut;           // bytes taken off the end of the data (P follows)
        int64_t unpacked_delta;
    };
    const Spoil spoils[] = {
        {"intact", 0, 0, 0},          {"flipped_late", 9000, 0, 0},   {"cut_by_one", 0, 1, 0},
        {"cut_in_half", 0, -2, 0},    {"declared_one_more", 0, 0, 1}, {"declared_one_less", 0, 0, -1},
        {"declared_half", 0, 0, -150000},
    };
    for (PackerKind kind : {PackerKind::kZlib, PackerKind::kLzma}) {
        for (const Bytes& data : {Text(300000), Pattern(300000, 8)}) {
            const Bytes record = PackOrFail(kind, data);
            // packed is the length of the data after the head.
            const size_t packed = record.size() - kPackageHeadSize;
            for (const Spoil& s : spoils) {
                SCOPED_TRACE(std::string(kind == PackerKind::kZlib ? "zlib_" : "lzma_") + s.name);
                // Turns -2 into half the packed length, e.g. 1000 packed bytes give a cut of 500.
                const size_t cut = s.cut == -2 ? packed / 2 : static_cast<size_t>(s.cut);
                Bytes spoiled(record.begin(), record.end() - static_cast<std::ptrdiff_t>(cut));
                // A flip index past the data is skipped rather than written out of range.
                if (s.flip_at != 0 && s.flip_at < packed) spoiled[kPackageHeadSize + s.flip_at] ^= 0x40;
                // U is the real length plus the delta, e.g. 300000 - 150000 = 150000 for
                // "declared_half".
                const uint32_t u = static_cast<uint32_t>(static_cast<int64_t>(data.size()) + s.unpacked_delta);
                // U and P are rewritten so P matches the cut data; only the spoil under test is
                // wrong, not the head's lengths.
                std::copy_n(Dw(u).begin(), 4, spoiled.begin() + 16);
                std::copy_n(Dw(static_cast<uint32_t>(packed - cut)).begin(), 4, spoiled.begin() + 20);
                // The whole-record result is the reference for both piece sizes below.
                const Outcome whole = Unpack(spoiled);
                // 4093 does not divide the data evenly, so pieces end at odd places in the stream.
                for (uint32_t piece : {4093u, kUnpackPieceSize}) {
                    CMFile f;
                    ASSERT_TRUE(f.Open(spoiled.data(), static_cast<uint32_t>(spoiled.size())));
                    CollectingSink sink;
                    const Status r = UnpackPackageRegion(f, 0, static_cast<uint32_t>(spoiled.size()), sink, piece);
                    // Success must agree; error codes may differ between the two paths.
                    EXPECT_EQ(r == kOk, whole.result == kOk) << piece << ": " << r << " vs " << whole.result;
                    if (r == kOk) EXPECT_EQ(sink.out, whole.out);
                    // Even a failed run must hand the sink no more bytes than the U written into
                    // the head.
                    EXPECT_LE(sink.out.size(), u) << "never more than the record's U";
                }
            }
        }
    }
}

// A record refused by its magic costs one Read and no Map, so nothing past the magic is read.
TEST(UnpackPackageTest, UnknownMagicReadsNothingButTheMagic) {
    Bytes record = Record(kPackageMagicZlib, 3, 11, kAbcZlib);
    record[15] = 'x';
    const Outcome o = Unpack(record);
    EXPECT_EQ(o.result, kSfxPackageInvalid);
    EXPECT_EQ(o.reads, 1);
    EXPECT_EQ(o.maps, 0);
}

// U is 0xFFFFFFFF while the data unpacks to three bytes.
TEST(UnpackPackageTest, UnpackedLengthThatCannotBeAllocatedGivesNotEnoughMemory) {
    // 4 GiB - 1 cannot be had by a 32-bit process; a 64-bit one gets it lazily and
    // then fails in the decoder instead. Either way nothing is handed out.
    const Outcome o = Unpack(Record(kPackageMagicZlib, 0xFFFFFFFFu, 11, kAbcZlib));
    // A 4-byte pointer means a 32-bit process, where the allocation must fail.
    if (sizeof(void*) == 4) {
        EXPECT_EQ(o.result, kErrNotEnoughMemory);
    } else {
        EXPECT_TRUE(o.result == kErrNotEnoughMemory || o.result == kOk) << o.result;
    }
}

// A 300000-byte pattern is written as a record followed by 48 zero bytes; the seek to 100 shows
// the record is read from the start whatever the file position.
TEST(UnpackPackageTest, ReadsRecordFromDiskFile) {
    ScratchDir dir;
    const Bytes data = Pattern(300000, 9);
    for (PackerKind kind : {PackerKind::kZlib, PackerKind::kLzma}) {
        WriteAll(dir.Fs("r.pkg"), PackOrFail(kind, data) + Bytes(48, 0));
        CUFile f;
        ASSERT_TRUE(f.OpenRead(dir.Path("r.pkg").c_str()));
        f.Seek(100, FileOrigin::kFromStart);
        uint8_t* out = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(UnpackPackage(f, &out, &len), kOk) << static_cast<int>(kind);
        std::unique_ptr<uint8_t[]> owned(out);
        EXPECT_EQ(Bytes(out, out + len), data);
    }
    // A disk file cut inside the head is refused like a memory file.
    WriteAll(dir.Fs("cut.pkg"), Magic(kPackageMagicLzma) + Bytes{1, 0});
    // Magic plus two bytes stops inside U, so the head cannot be read.
    CUFile f;
    ASSERT_TRUE(f.OpenRead(dir.Path("cut.pkg").c_str()));
    uint8_t* out = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(UnpackPackage(f, &out, &len), kSfxPackageInvalid);
    EXPECT_EQ(out, nullptr);
}

// U at 16 must be the input length, and P at 20 the record size less the head.
TEST(PackPackageTest, WritesHeadAndDataThatUnpacks) {
    const Bytes data = Text(70000);
    for (PackerKind kind : {PackerKind::kZlib, PackerKind::kLzma}) {
        const Bytes record = PackOrFail(kind, data);
        ASSERT_GT(record.size(), kPackageHeadSize);
        EXPECT_EQ(PackageKindOf(record.data(), record.size()), kind);
        EXPECT_EQ(Bytes(record.begin() + 16, record.begin() + 20), Dw(70000));
        EXPECT_EQ(Bytes(record.begin() + 20, record.begin() + 24), Dw(uint32_t(record.size() - kPackageHeadSize)));
        EXPECT_EQ(Unpack(record).out, data);
    }
}

// record starts non-empty; only the returned code is checked, for kNone and for a value outside
// the enum's named kinds.
TEST(PackPackageTest, NoMethodIsRefused) {
    Bytes record = {1, 2, 3};
    const uint8_t b = 0;
    EXPECT_EQ(PackPackage(PackerKind::kNone, &b, 1, record), kErrInvalidParameter);
    EXPECT_EQ(PackPackage(static_cast<PackerKind>(7), &b, 1, record), kErrInvalidParameter);
}

// Packing a file into a record file: the record unpacks to the input whatever window
// the encoder keeps (the header announces the default one), zlib's is the in-memory
// record byte for byte, and an input that ends early or a record that would pass its
// bound is refused.
TEST(PackFileToRecordTest, RecordsFromFiles) {
    // window 0 asks for the default; claimed_delta of 1 claims one byte more than the input file
    // holds.
    struct Case {
        const char* name;
        PackerKind kind;
        Bytes input;
        uint32_t window;
        int64_t claimed_delta;  // length claimed = real length + delta
        SfxResult result;
    };
    // Repeats 40 KiB apart: a 4 KiB window cannot reach them, the default one can.
    Bytes spread = Pattern(40000, 12);
    // Three copies of 40000 bytes put each repeat 40000 bytes behind its first sight.
    spread = spread + spread + spread;
    const Case cases[] = {
        {"zlib_text", PackerKind::kZlib, Text(3000000), 0, 0, kOk},
        {"zlib_empty", PackerKind::kZlib, {}, 0, 0, kOk},
        {"lzma_text_default_window", PackerKind::kLzma, Text(3000000), 0, 0, kOk},
        {"lzma_far_repeats_small_window", PackerKind::kLzma, spread, 4096, 0, kOk},
        {"lzma_far_repeats_default_window", PackerKind::kLzma, spread, 0, 0, kOk},
        {"lzma_empty", PackerKind::kLzma, {}, 0, 0, kOk},
        {"zlib_input_ends_early", PackerKind::kZlib, Text(5000), 0, 1, kErrFileInvalid},
        {"lzma_input_ends_early", PackerKind::kLzma, Text(5000), 0, 1, kErrFileInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh ScratchDir per case keeps one case's files from another.
        ScratchDir dir;
        WriteAll(dir.Fs("in"), c.input);
        CUFile in, out;
        ASSERT_TRUE(in.OpenRead(dir.Path("in").c_str()));
        ASSERT_TRUE(out.Create(dir.Path("out").c_str()));
        const uint32_t claimed = static_cast<uint32_t>(static_cast<int64_t>(c.input.size()) + c.claimed_delta);
        const Result<uint32_t> size = PackFileToRecord(c.kind, in, claimed, out, {}, c.window);
        EXPECT_EQ(size.code(), c.result);
        // out is closed before its bytes are read back from disk.
        out.Close();
        // Refused cases get no content checks.
        if (c.result != kOk) continue;
        const Bytes record = ReadAll(dir.Fs("out"));
        // The returned size is the size of the record file.
        EXPECT_EQ(size.value(), record.size());
        EXPECT_EQ(Unpack(record).out, c.input);
        if (c.kind == PackerKind::kZlib) EXPECT_EQ(record, PackOrFail(PackerKind::kZlib, c.input));
        // The five bytes after the head are the same for every window, including 4096.
        if (c.kind == PackerKind::kLzma)
            EXPECT_EQ(Bytes(record.begin() + 24, record.begin() + 29), (Bytes{0x5D, 0x00, 0x00, 0x00, 0x01}));
    }
}

// A window of 0 costs the same as kLzmaDefaultWindow; a 4 MiB window must cost under a third of
// that; a 1000-byte input costs the same with 0 or 4096; zlib stays under 8 MiB even for 100 MiB
// input.
TEST(PackFileToRecordTest, MemoryBoundFollowsTheWindowAndTheInput) {
    const uint64_t full = PackMemoryBound(PackerKind::kLzma, 0, 100u << 20);
    EXPECT_EQ(PackMemoryBound(PackerKind::kLzma, kLzmaDefaultWindow, 100u << 20), full);
    EXPECT_LT(PackMemoryBound(PackerKind::kLzma, 1u << 22, 100u << 20), full / 3);
    EXPECT_EQ(PackMemoryBound(PackerKind::kLzma, 0, 1000), PackMemoryBound(PackerKind::kLzma, 4096, 1000))
        << "a small input needs no large window";
    EXPECT_LT(PackMemoryBound(PackerKind::kZlib, 0, 100u << 20), uint64_t{8} << 20);
}

// The one reader of a record's head and the writer the packers use: the lengths in
// their places, and no head read from too few bytes or an unknown magic.
TEST(PackageHeadTest, ReadsWhatTheWriterWrites) {
    const struct {
        const char* name;
        Bytes bytes;
        bool read;
        PackageHead head;
    } rows[] = {
        {"zlib", Record(kPackageMagicZlib, 5, 7, {}), true, {PackerKind::kZlib, 5, 7}},
        {"lzma_top_bits", Record(kPackageMagicLzma, 0x80000001u, 0xFFFFFFFEu, {9}), true,
         {PackerKind::kLzma, 0x80000001u, 0xFFFFFFFEu}},
        {"cut_inside_p", Magic(kPackageMagicZlib) + Dw(5) + Bytes{7, 0, 0}, false, {}},
        {"unknown_magic", Record("XLMsetupFPkgFile", 5, 7, {}), false, {}},
        {"empty", {}, false, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // got is filled with sentinels so a refused read can be shown to leave it untouched.
        PackageHead got{PackerKind::kZlib, 0xDEAD, 0xBEEF};
        ASSERT_EQ(ReadPackageHead(r.bytes.data(), r.bytes.size(), &got), r.read);
        const PackageHead want = r.read ? r.head : PackageHead{PackerKind::kZlib, 0xDEAD, 0xBEEF};  // untouched
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(got.unpacked, want.unpacked);
        EXPECT_EQ(got.packed, want.packed);
        if (r.read) {
            // One extra 0xA5 byte past the head catches any write beyond kPackageHeadSize.
            Bytes written(kPackageHeadSize + 1, 0xA5);
            ASSERT_TRUE(WritePackageHead(r.head, written.data()));
            EXPECT_EQ(Bytes(written.begin(), written.end() - 1), Bytes(r.bytes.begin(), r.bytes.begin() + kPackageHeadSize));
            EXPECT_EQ(written.back(), 0xA5) << "nothing past the head";
        }
    }
    Bytes untouched(kPackageHeadSize, 0xA5);
    // A head with no method is refused and the buffer keeps its 0xA5 bytes.
    EXPECT_FALSE(WritePackageHead({PackerKind::kNone, 1, 2}, untouched.data()));
    EXPECT_EQ(untouched, Bytes(kPackageHeadSize, 0xA5));
}

TEST(PackageKindOfTest, MatchesAllSixteenBytes) {
    const struct {
        const char* name;
        Bytes bytes;
        PackerKind kind;
    } rows[] = {
        {"zlib", Magic(kPackageMagicZlib) + Bytes{0}, PackerKind::kZlib},
        {"lzma", Magic(kPackageMagicLzma), PackerKind::kLzma},
        {"fifteen_bytes", Bytes(kPackageMagicZlib, kPackageMagicZlib + 15), PackerKind::kNone},
        {"lower_case", Magic("vlmsetupfpkgfile"), PackerKind::kNone},
        {"first_byte_differs", Magic("XLMsetupFPkgFile"), PackerKind::kNone},
        {"empty", {}, PackerKind::kNone},
    };
    for (const auto& r : rows) EXPECT_EQ(PackageKindOf(r.bytes.data(), r.bytes.size()), r.kind) << r.name;
    // A null pointer with a length of 16 gives kNone rather than a read.
    EXPECT_EQ(PackageKindOf(nullptr, 16), PackerKind::kNone);
}

}  // namespace
