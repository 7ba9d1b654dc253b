// CMFile: reads, writes and views clamped to the block, also for counts that wrap
// 32-bit arithmetic; the little-endian readers; the errno mapping.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <numeric>
#include <vector>

#include "storage/file.h"

namespace {
// The wrapping rows in the tables are worked against this size. For example, 90 + (0xFFFFFFFF -
// 30) wraps to 59 modulo 2^32, which is below 150, and 90 + (0xFFFFFFFF - 89) wraps to exactly 0.
constexpr uint32_t kBlock = 150;

// With n up to 150 no value wraps, so byte i holds i and any copy taken from the wrong offset
// shows up as a wrong value.
std::vector<uint8_t> Counting(uint32_t n) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t{0});
    return v;
}

struct TransferCase {
    const char* name;
    uint32_t position;
    uint32_t count;
    bool ok;
    uint32_t moved;          // bytes copied, when ok
    // Expected position after the call, also on failure: the failing rows keep the position they
    // started with, such as 400.
    uint32_t position_after;
};

// The wrapping rows: position + count overflows 32 bits to a value below the size,
// which an unguarded bound reads as "fits" and copies count bytes past the block.
const TransferCase kTransferCases[] = {
    {"inside", 10, 20, true, 20, 30},
    {"runs_past_end_is_clamped", 90, 100, true, 60, 150},
    {"ends_exactly_at_end", 90, 60, true, 60, 150},
    {"zero_count_inside", 90, 0, true, 0, 90},
    {"at_end_fails", 150, 1, false, 0, 150},
    {"zero_count_at_end_fails", 150, 0, false, 0, 150},
    {"past_end_fails", 400, 1, false, 0, 400},
    {"count_wraps_to_below_size", 90, 0xFFFFFFFFu - 30, true, 60, 150},
    {"count_wraps_to_zero", 90, 0xFFFFFFFFu - 89, true, 60, 150},
    {"largest_count", 1, 0xFFFFFFFFu, true, 149, 150},
};

class MemoryFileTransfer : public ::testing::TestWithParam<TransferCase> {};

// A read that starts at or past the end fails even with a zero count, while a zero count inside
// succeeds with 0. dst is 16 bytes longer than the block and filled with 0xEE, so dst[moved] stays
// in range and catches any overrun.
TEST_P(MemoryFileTransfer, ReadClampsToBlock) {
    const TransferCase& c = GetParam();
    std::vector<uint8_t> block = Counting(kBlock);
    CMFile f;
    ASSERT_TRUE(f.Open(block.data(), kBlock));
    f.Seek(static_cast<int32_t>(c.position), FileOrigin::kFromStart);
    std::vector<uint8_t> dst(kBlock + 16, 0xEE);
    // Preset so the failing rows can show that a failed read leaves the out-parameter untouched.
    uint32_t delivered = 0xDEAD;
    EXPECT_EQ(f.Read(dst.data(), c.count, &delivered), c.ok);
    EXPECT_EQ(f.Position(), c.position_after);
    if (!c.ok) {
        EXPECT_EQ(delivered, 0xDEADu);
        return;
    }
    EXPECT_EQ(delivered, c.moved);
    for (uint32_t i = 0; i < c.moved; ++i) ASSERT_EQ(dst[i], block[c.position + i]) << i;
    EXPECT_EQ(dst[c.moved], 0xEE) << "wrote past the clamped count";
}

// Open is told 150 bytes of a 214-byte buffer; the extra 64 zero bytes must still be zero
// afterwards.
TEST_P(MemoryFileTransfer, WriteClampsToBlock) {
    const TransferCase& c = GetParam();
    // A guard zone after the block shows any byte written past it.
    std::vector<uint8_t> memory(kBlock + 64, 0);
    CMFile f;
    ASSERT_TRUE(f.Open(memory.data(), kBlock));
    f.Seek(static_cast<int32_t>(c.position), FileOrigin::kFromStart);
    const std::vector<uint8_t> src(kBlock, 0xAB);
    uint32_t written = 0xDEAD;
    EXPECT_EQ(f.Write(src.data(), c.count, &written), c.ok);
    EXPECT_EQ(f.Position(), c.position_after);
    EXPECT_EQ(written, c.ok ? c.moved : 0xDEADu);
    for (uint32_t i = 0; i < memory.size(); ++i) {
        // position + moved cannot wrap because moved is already clamped. For largest_count, bytes
        // 1 to 149 become 0xAB, while byte 0 and bytes 150 to 213 stay 0.
        const bool inside = c.ok && i >= c.position && i < c.position + c.moved;
        ASSERT_EQ(memory[i], inside ? 0xAB : 0) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryFileTransfer, ::testing::ValuesIn(kTransferCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Map does not clamp as Read does: a view that would run past the end gives nullptr and leaves the
// position alone, while a zero-length view exactly at the end succeeds.
struct MapCase {
    const char* name;
    uint32_t position;
    uint32_t count;
    bool mapped;
    uint32_t position_after;
};

const MapCase kMapCases[] = {
    {"to_exact_end", 90, 60, true, 150},
    {"one_past_end", 90, 61, false, 90},
    {"zero_at_end", 150, 0, true, 150},
    {"zero_past_end", 151, 0, false, 151},
    {"whole_block", 0, 150, true, 150},
    {"count_wraps_to_below_size", 90, 0xFFFFFFFFu - 30, false, 90},
    {"count_wraps_to_zero", 90, 0xFFFFFFFFu - 89, false, 90},
    {"largest_count", 0, 0xFFFFFFFFu, false, 0},
};

class MemoryFileMap : public ::testing::TestWithParam<MapCase> {};

// The expected pointer lies inside the caller's block, so Map hands out the block itself, and a
// successful map advances the position by count.
TEST_P(MemoryFileMap, ViewStaysInsideBlock) {
    const MapCase& c = GetParam();
    std::vector<uint8_t> block = Counting(kBlock);
    CMFile f;
    ASSERT_TRUE(f.Open(block.data(), kBlock));
    f.Seek(static_cast<int32_t>(c.position), FileOrigin::kFromStart);
    // The wrapped counts fail here, whereas the same counts in Read are clamped to 60 bytes.
    uint8_t* p = f.Map(c.count);
    EXPECT_EQ(p, c.mapped ? block.data() + c.position : nullptr);
    EXPECT_EQ(f.Position(), c.position_after);
    f.Unmap(p);
    EXPECT_EQ(block, Counting(kBlock)) << "Unmap must leave the owner's block alone";
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryFileMap, ::testing::ValuesIn(kMapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Open refuses a null block and refuses a second block while open. After Close, Read, Write and
// Map all fail; a fresh Open starts again at position 0 with the new size.
TEST(MemoryFileLifecycle, OpenRefusesNullBlockAndSecondOpen) {
    uint8_t a[4] = {1, 2, 3, 4};
    uint8_t b[2] = {9, 9};
    CMFile f;
    EXPECT_FALSE(f.Open(nullptr, 4));
    EXPECT_FALSE(f.IsOpen());
    ASSERT_TRUE(f.Open(a, 4));
    f.Seek(2, FileOrigin::kFromStart);
    EXPECT_FALSE(f.Open(b, 2));
    // Still the first block, position untouched.
    uint8_t got = 0;
    // After seeking to 2, the byte read is a[2] = 3, which proves the refused Open kept both the
    // block and the position.
    EXPECT_TRUE(f.Read(&got, 1));
    EXPECT_EQ(got, 3);
    f.Close();
    EXPECT_FALSE(f.Read(&got, 1));
    EXPECT_FALSE(f.Write(&got, 1));
    EXPECT_EQ(f.Map(0), nullptr);
    f.Close();  // closing twice is harmless
    ASSERT_TRUE(f.Open(b, 2));
    EXPECT_EQ(f.Position(), 0u);
    EXPECT_EQ(f.GetSize(), 2u);
}

struct SeekCase {
    const char* name;
    uint32_t start;
    int32_t offset;
    FileOrigin origin;
    uint32_t position;
    uint32_t size;
};

// kFromEnd does not move the position here. It shrinks the size by the offset when 0 <= offset <=
// size, so 50 leaves 100 and 150 leaves 0. Larger or negative offsets and an unknown origin change
// nothing, and a forward seek from the start stores 1000 unclamped.
const SeekCase kSeekCases[] = {
    {"from_start", 7, 40, FileOrigin::kFromStart, 40, 150},
    {"from_current_forward", 7, 40, FileOrigin::kFromCurrent, 47, 150},
    {"from_current_back", 47, -40, FileOrigin::kFromCurrent, 7, 150},
    {"past_end_is_not_bounded", 7, 1000, FileOrigin::kFromStart, 1000, 150},
    {"from_end_shortens_view", 7, 50, FileOrigin::kFromEnd, 7, 100},
    {"from_end_whole_size", 7, 150, FileOrigin::kFromEnd, 7, 0},
    {"from_end_larger_than_size_ignored", 7, 151, FileOrigin::kFromEnd, 7, 150},
    {"from_end_negative_never_grows_view", 7, -10, FileOrigin::kFromEnd, 7, 150},
    {"unknown_origin_ignored", 7, 40, static_cast<FileOrigin>(3), 7, 150},
};

class MemoryFileSeek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(MemoryFileSeek, MovesPositionOrSize) {
    const SeekCase& c = GetParam();
    std::vector<uint8_t> block = Counting(kBlock);
    CMFile f;
    ASSERT_TRUE(f.Open(block.data(), kBlock));
    f.Seek(static_cast<int32_t>(c.start), FileOrigin::kFromStart);
    // Seek's return value is the resulting position, checked against Position() as well.
    EXPECT_EQ(f.Seek(c.offset, c.origin), c.position);
    EXPECT_EQ(f.Position(), c.position);
    EXPECT_EQ(f.GetSize(), c.size);
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryFileSeek, ::testing::ValuesIn(kSeekCases),
                         [](const auto& info) { return std::string(info.param.name); });

// After the size shrinks to 100, a 100-byte read at 90 yields 10 bytes and leaves the position at
// 100, so Map(1) would pass the new end and fails.
TEST(MemoryFileSeek, ShortenedViewBoundsLaterReads) {
    std::vector<uint8_t> block = Counting(kBlock);
    CMFile f;
    ASSERT_TRUE(f.Open(block.data(), kBlock));
    f.Seek(50, FileOrigin::kFromEnd);
    f.Seek(90, FileOrigin::kFromStart);
    uint8_t dst[kBlock];
    uint32_t n = 0;
    EXPECT_TRUE(f.Read(dst, 100, &n));
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(f.Map(1), nullptr);
}

struct LittleEndianCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool dword;
    uint32_t value;
    uint32_t position_after;
};

class LittleEndian : public ::testing::TestWithParam<LittleEndianCase> {};

// Bytes combine with the first as the lowest. When too few remain, the missing high bytes count as
// zero: {01, 02} read as a dword gives 0x0201 and stops at position 2.
TEST_P(LittleEndian, AssemblesFirstByteLowest) {
    const LittleEndianCase& c = GetParam();
    std::vector<uint8_t> bytes = c.bytes;
    CMFile f;
    ASSERT_TRUE(f.Open(bytes.data(), static_cast<uint32_t>(bytes.size())));
    const uint32_t value = c.dword ? ReadDwordLE(f) : ReadWordLE(f);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(f.Position(), c.position_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LittleEndian,
    ::testing::Values(LittleEndianCase{"dword", {0x01, 0x02, 0x03, 0x04}, true, 0x04030201u, 4},
                      LittleEndianCase{"word", {0x4D, 0x5A}, false, 0x5A4Du, 2},
                      LittleEndianCase{"dword_high_bit", {0xFF, 0xFE, 0xFD, 0xFC, 0x00}, true, 0xFCFDFEFFu, 4},
                      LittleEndianCase{"dword_two_bytes_left", {0x01, 0x02}, true, 0x0201u, 2},
                      LittleEndianCase{"word_one_byte_left", {0x7F}, false, 0x7Fu, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Bare overrides everything except Read, so the base Read is the one used: it returns false, and
// ReadDwordLE built on it yields 0.
TEST(LittleEndian, BaseReadDeliversNothing) {
    // A file family member that keeps the base Read gets zeros, never garbage.
    struct Bare : CGenFile {
        bool Write(const void*, uint32_t, uint32_t*) override { return false; }
        uint8_t* Map(uint32_t) override { return nullptr; }
        void Unmap(uint8_t*) override {}
        uint32_t Seek(int32_t, FileOrigin) override { return 0; }
        void Close() override {}
    } bare;
    uint8_t b = 7;
    EXPECT_FALSE(bare.Read(&b, 1));
    EXPECT_EQ(ReadDwordLE(bare), 0u);
}

// Each listed errno maps to its own code; anything else, including 0, -1, EISDIR and ERANGE, falls
// back to 120.
TEST(ErrnoToWinError, MapsEveryListedErrnoAndDefaultsTo120) {
    const struct {
        int e;
        uint32_t win;
    } rows[] = {
        {ENOENT, 2},   {E2BIG, 10},   {ENOEXEC, 11}, {EBADF, 6},   {ECHILD, 128},   {EAGAIN, 89},
        {ENOMEM, 8},   {EACCES, 5},   {EEXIST, 183}, {EXDEV, 17},  {ENODEV, 15},    {ENOTDIR, 3},
        {EINVAL, 87},  {EMFILE, 4},   {ENOSPC, 112}, {EPIPE, 109}, {ENOTEMPTY, 145}, {0, 120},
        {EISDIR, 120}, {ERANGE, 120}, {-1, 120},
    };
    for (const auto& r : rows) EXPECT_EQ(ErrnoToWinError(r.e), r.win) << "errno " << r.e;
}

}  // namespace
