// The zlib and LZMA packers: round trips, stream headers, size bounds, and how
// each decoder treats lengths that do not match the stream.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "storage/packer_pack.h"
#include "test_storage_support.h"

namespace {
using storage_test::Pattern;
using Bytes = std::vector<uint8_t>;

Bytes Text(size_t n) {
    static const char kWords[] = "the quick brown fox jumps over the lazy dog; installer payload text ";
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(kWords[(i * 7 + i / 97) % (sizeof kWords - 1)]);
    return v;
}

std::unique_ptr<DataPacker> Make(PackerKind kind) {
    if (kind == PackerKind::kZlib) return std::make_unique<DataPackerZlib>();
    return std::make_unique<DataPackerLzma>();
}

Bytes Packed(PackerKind kind, const Bytes& in) {
    Bytes out(Make(kind)->MaxPackedSize(static_cast<uint32_t>(in.size())));
    uint32_t len = static_cast<uint32_t>(out.size());
    EXPECT_EQ(PackBlock(kind, in.data(), static_cast<uint32_t>(in.size()), out.data(), &len), 0);
    out.resize(len);
    return out;
}

struct RoundTripCase {
    std::string name;
    PackerKind kind;
    Bytes input;
};

class PackerRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PackerRoundTrip, UnpackGivesInputBack) {
    const RoundTripCase& c = GetParam();
    const Bytes packed = Packed(c.kind, c.input);
    if (c.kind == PackerKind::kZlib) {
        ASSERT_GE(packed.size(), 2u);
        EXPECT_EQ(packed[0], 0x78);
        EXPECT_EQ(packed[1], 0xDA) << "level 9";
    } else {
        ASSERT_GE(packed.size(), 5u);
        EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 5), (Bytes{0x5D, 0x00, 0x00, 0x00, 0x01}));
    }
    Bytes out(c.input.size() + 1, 0xEE);
    uint32_t len = static_cast<uint32_t>(c.input.size());
    ASSERT_EQ(Make(c.kind)->Unpack(packed.data(), static_cast<uint32_t>(packed.size()), out.data(), &len), 0);
    EXPECT_EQ(len, c.input.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), c.input);
    EXPECT_EQ(out[c.input.size()], 0xEE) << "wrote past the capacity";
}

std::vector<RoundTripCase> RoundTripCases() {
    std::vector<RoundTripCase> cases;
    for (PackerKind kind : {PackerKind::kZlib, PackerKind::kLzma}) {
        const std::string k = kind == PackerKind::kZlib ? "zlib_" : "lzma_";
        auto add = [&](const char* what, Bytes in) { cases.push_back({k + what, kind, std::move(in)}); };
        add("empty", {});
        add("one_byte", {0x42});
        add("text", Text(100000));
        add("random", Pattern(70000, 3));  // incompressible: near the MaxPackedSize bound
        add("zeros", Bytes(300000, 0));
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, PackerRoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const auto& info) { return info.param.name; });

TEST(PackerBounds, MaxPackedSize) {
    const struct {
        uint32_t n;
        uint32_t zlib;
        uint32_t lzma;
    } rows[] = {
        {0, 12, 16384},
        {1000, 1013, 17484},
        {999, 1011, 17482},
        {390451572u, 390842035u, 429513113u},
        // Past the point where n * 11 wraps 32 bits, the bound saturates rather than
        // collapsing to a capacity smaller than the input.
        {390451573u, 390842036u, 429513114u},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(DataPackerZlib().MaxPackedSize(r.n), r.zlib) << r.n;
        EXPECT_EQ(DataPackerLzma().MaxPackedSize(r.n), r.lzma) << r.n;
        EXPECT_GE(DataPackerLzma().MaxPackedSize(r.n), r.n);
    }
}

TEST(PackerLzma, CapacityOfFiveOrLessIsRefusedUntouched) {
    const Bytes in = Text(100);
    for (uint32_t capacity : {0u, 1u, 5u}) {
        Bytes dst(8, 0xEE);
        uint32_t len = capacity;
        EXPECT_EQ(PackLzma(in.data(), 100, dst.data(), &len), 234) << capacity;
        EXPECT_EQ(len, capacity);
        EXPECT_EQ(dst, Bytes(8, 0xEE)) << capacity;
    }
}

TEST(PackerLzma, TooSmallDestinationReportsOutputFull) {
    const Bytes in = Pattern(4000);
    Bytes dst(64);
    uint32_t len = 64;
    EXPECT_EQ(PackLzma(in.data(), 4000, dst.data(), &len), 7);
    EXPECT_LE(len, 64u);
}

// The source sits at the very end of a readable page with a page that faults after
// it, so any byte read past the source ends the test program.
class GuardedSource {
public:
    explicit GuardedSource(const Bytes& bytes) {
#ifndef _WIN32
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* m = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        base_ = static_cast<uint8_t*>(m);
        mprotect(base_ + page_, page_, PROT_NONE);
        data_ = base_ + page_ - bytes.size();
#else
        owned_ = std::make_unique<uint8_t[]>(bytes.size() + 1);
        data_ = owned_.get();
#endif
        if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedSource() {
#ifndef _WIN32
        if (base_ != nullptr) munmap(base_, 2 * page_);
#endif
    }
    const uint8_t* data() const { return data_; }

private:
    uint8_t* data_ = nullptr;
#ifndef _WIN32
    uint8_t* base_ = nullptr;
    size_t page_ = 0;
#else
    std::unique_ptr<uint8_t[]> owned_;
#endif
};

TEST(PackerLzma, SourceShorterThanHeaderFailsWithoutReadingPastIt) {
    const Bytes full = Packed(PackerKind::kLzma, Text(1000));
    for (uint32_t n = 0; n < 5; ++n) {
        const GuardedSource src(Bytes(full.begin(), full.begin() + n));
        ASSERT_NE(src.data(), nullptr);
        Bytes out(1000);
        uint32_t len = 1000;
        EXPECT_NE(DataPackerLzma().Unpack(src.data(), n, out.data(), &len), 0) << n << " source bytes";
        EXPECT_EQ(len, 0u);
    }
}

TEST(PackerLzma, HeaderAloneAndCutStreamFailAtTheEndOfTheSource) {
    const Bytes full = Packed(PackerKind::kLzma, Text(1000));
    for (size_t n : {size_t{5}, size_t{6}, full.size() / 2, full.size() - 1}) {
        const GuardedSource src(Bytes(full.begin(), full.begin() + n));
        Bytes out(1000);
        uint32_t len = 1000;
        EXPECT_EQ(DataPackerLzma().Unpack(src.data(), static_cast<uint32_t>(n), out.data(), &len), 6) << n;
    }
}

struct LengthCase {
    const char* name;
    PackerKind kind;
    int64_t capacity_delta;  // capacity = real length + delta
    int32_t result;
    uint32_t produced;  // expected out length, as an offset from the real length
};

class PackerDeclaredLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(PackerDeclaredLength, MismatchedCapacity) {
    const LengthCase& c = GetParam();
    // Literals, not one long match at the end: a decoder stopped inside a match may
    // already have taken every input byte.
    const Bytes in = Pattern(5000, 11);
    const Bytes packed = Packed(c.kind, in);
    const uint32_t capacity = static_cast<uint32_t>(5000 + c.capacity_delta);
    Bytes out(capacity + 1);
    uint32_t len = capacity;
    EXPECT_EQ(Make(c.kind)->Unpack(packed.data(), static_cast<uint32_t>(packed.size()), out.data(), &len), c.result);
    if (c.result == 0) {
        EXPECT_EQ(len, c.produced);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + len), Bytes(in.begin(), in.begin() + len));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackerDeclaredLength,
    ::testing::Values(
        // zlib's stream knows its end: a larger capacity gives the real length back.
        LengthCase{"zlib_capacity_larger", PackerKind::kZlib, +100, Z_OK, 5000},
        LengthCase{"zlib_capacity_smaller", PackerKind::kZlib, -1, Z_BUF_ERROR, 0},
        // LZMA without end marker: only the length bounds the stream.
        LengthCase{"lzma_capacity_smaller_leaves_input", PackerKind::kLzma, -100, 1001, 0},
        LengthCase{"lzma_capacity_larger_runs_out_of_input", PackerKind::kLzma, +100, 6, 0},
        LengthCase{"lzma_capacity_exact", PackerKind::kLzma, 0, 0, 5000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PackerCorruptStream, DecodersRejectDamagedData) {
    const Bytes in = Text(5000);
    // LZMA: the first byte of the range coder must be 0.
    Bytes lzma = Packed(PackerKind::kLzma, in);
    lzma[5] = 0x01;
    Bytes out(5000);
    uint32_t len = 5000;
    EXPECT_EQ(DataPackerLzma().Unpack(lzma.data(), static_cast<uint32_t>(lzma.size()), out.data(), &len), 1);
    // LZMA: a properties byte past the valid range.
    lzma = Packed(PackerKind::kLzma, in);
    lzma[0] = 225;
    len = 5000;
    EXPECT_EQ(DataPackerLzma().Unpack(lzma.data(), static_cast<uint32_t>(lzma.size()), out.data(), &len), 4);
    // zlib: a flipped bit in the checksum.
    Bytes zlib = Packed(PackerKind::kZlib, in);
    zlib.back() ^= 0x01;
    len = 5000;
    EXPECT_EQ(DataPackerZlib().Unpack(zlib.data(), static_cast<uint32_t>(zlib.size()), out.data(), &len),
              Z_DATA_ERROR);
}

}  // namespace

namespace {
// The encoders are fed in pieces and report progress: the zlib output must still be
// compress2's, byte for byte, and the reports must climb to the input's length.
TEST(PackerPieces, ZlibMatchesCompress2AndProgressClimbsToTheEnd) {
    for (size_t n : {size_t{0}, size_t{1} << 20, (size_t{5} << 20) / 2 + 17}) {
        SCOPED_TRACE(n);
        const Bytes in = Text(n);
        Bytes expected(compressBound(static_cast<uLong>(n)));
        uLongf expected_len = static_cast<uLongf>(expected.size());
        ASSERT_EQ(compress2(expected.data(), &expected_len, in.data(), static_cast<uLong>(n), 9), Z_OK);
        expected.resize(expected_len);

        std::vector<uint64_t> reports;
        Bytes out(DataPackerZlib().MaxPackedSize(static_cast<uint32_t>(n)));
        uint32_t len = static_cast<uint32_t>(out.size());
        ASSERT_EQ(PackZlib(in.data(), static_cast<uint32_t>(n), out.data(), &len,
                           [&](uint64_t done) { reports.push_back(done); }),
                  0);
        out.resize(len);
        EXPECT_EQ(out, expected);
        ASSERT_FALSE(reports.empty());
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        EXPECT_EQ(reports.back(), n);
        if (n > (size_t{2} << 20)) EXPECT_GE(reports.size(), 3u) << "reports while packing, not only at the end";
    }
}

TEST(PackerPieces, LzmaProgressClimbsToTheEnd) {
    const Bytes in = Pattern(3u << 20, 6);
    std::vector<uint64_t> reports;
    Bytes out(DataPackerLzma().MaxPackedSize(static_cast<uint32_t>(in.size())));
    uint32_t len = static_cast<uint32_t>(out.size());
    ASSERT_EQ(PackLzma(in.data(), static_cast<uint32_t>(in.size()), out.data(), &len,
                       [&](uint64_t done) { reports.push_back(done); }),
              0);
    ASSERT_GE(reports.size(), 3u);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_LT(reports.front(), in.size());
    EXPECT_EQ(reports.back(), in.size());
}

// A destination too small for the stream fails as compress2 does, whichever piece
// runs out of room.
TEST(PackerPieces, ZlibDestinationTooSmallInALaterPiece) {
    const Bytes in = Pattern(3u << 20, 2);  // random: packs to about its own size
    Bytes out(1u << 20);
    uint32_t len = static_cast<uint32_t>(out.size());
    EXPECT_EQ(PackZlib(in.data(), static_cast<uint32_t>(in.size()), out.data(), &len), Z_BUF_ERROR);
}
}  // namespace
