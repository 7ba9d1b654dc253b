// How the build packs: the LZMA match finder on its own threads gives the same bytes,
// stored-block zlib records for bytes that do not shrink, the sample that picks them,
// and the settings text that cache keys are made from.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "storage/packer_pack.h"
#include "test_storage_support.h"

namespace {
using storage_test::Pattern;
using storage_test::ScratchDir;
using Bytes = std::vector<uint8_t>;

// Words from a small list in a random order: text-like bytes that shrink well.
Bytes Text(size_t n, uint32_t salt = 0) {
    static const char* const kWords[] = {"setup ", "folder ", "licence ", "server ", "update ",
                                         "report ", "error ", "list ", "keeps "};
    const Bytes choice = Pattern(n / 4 + 1, 77 + salt);
    Bytes v;
    v.reserve(n + 8);
    for (size_t i = 0; v.size() < n; ++i)
        for (const char* w = kWords[choice[i % choice.size()] % 9]; *w != '\0'; ++w) v.push_back(static_cast<uint8_t>(*w));
    v.resize(n);
    return v;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The record PackFileToRecord makes of data with these settings.
Bytes PackWith(const Bytes& data, PackerKind kind, uint32_t window, const PackTuning& tuning) {
    ScratchDir dir;
    dir.Write("in", data);
    CUFile in, out;
    EXPECT_TRUE(in.OpenRead(dir.Path("in").c_str()));
    EXPECT_TRUE(out.Create(dir.Path("out").c_str()));
    const Result<uint32_t> size = PackFileToRecord(kind, in, static_cast<uint32_t>(data.size()), out, {}, window, tuning);
    EXPECT_EQ(size.code(), kOk);
    out.Close();
    const Bytes record = dir.Read("out");
    EXPECT_EQ(size.value(), record.size());
    return record;
}

Bytes UnpackRecord(Bytes record) {
    CMFile file;
    EXPECT_TRUE(file.Open(record.data(), static_cast<uint32_t>(record.size())));
    uint8_t* out = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(UnpackPackage(file, &out, &length), kOk);
    Bytes v(out, out + length);
    delete[] out;
    return v;
}

// The blocks of a zlib stream, when every one is a stored block and the stream's
// check holds; -1 otherwise.
int StoredBlocks(const Bytes& s, size_t at) {
    if (s.size() < at + 6 || s[at] != 0x78 || (s[at] * 256 + s[at + 1]) % 31 != 0) return -1;
    size_t pos = at + 2;
    int blocks = 0;
    uLong adler = adler32(0, nullptr, 0);
    for (bool last = false; !last; ++blocks) {
        if (pos + 5 > s.size() || ((s[pos] >> 1) & 3) != 0) return -1;
        last = (s[pos] & 1) != 0;
        const uint32_t len = ReadLe16(&s[pos + 1]);
        const uint32_t nlen = ReadLe16(&s[pos + 3]);
        if ((len ^ nlen) != 0xFFFF || pos + 5 + len > s.size()) return -1;
        adler = adler32(adler, s.data() + pos + 5, len);
        pos += 5 + len;
    }
    if (pos + 4 != s.size()) return -1;
    const uLong stored = uLong{s[pos]} << 24 | uLong{s[pos + 1]} << 16 | uLong{s[pos + 2]} << 8 | s[pos + 3];
    return stored == adler ? blocks : -1;
}

// The match finder on threads of its own is a speed setting: whatever the input and
// the window, the stream is the one-thread stream byte for byte, and unpacks.
TEST(PackChoicesTest, LzmaMatchFinderThreadsGiveTheSameBytes) {
    // Repeats 40 KiB apart: a 4 KiB window cannot reach them, a larger one can.
    const Bytes spread = Pattern(40000, 12) + Pattern(40000, 12) + Pattern(40000, 12);
    const struct {
        const char* name;
        Bytes input;
        uint32_t window;
    } cases[] = {
        {"empty", {}, 0},
        {"one_byte", {42}, 0},
        {"text_past_the_match_finders_blocks", Text(3u << 19), 0},
        {"text_small_window", Text(1u << 20, 7), 1u << 16},
        {"random", Pattern(1u << 20, 5), 0},
        {"far_repeats_4k_window", spread, 4096},
        {"far_repeats", spread + Text(300000) + spread, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackTuning one, two;
        one.lzma_threads = 1;
        two.lzma_threads = 2;
        const Bytes single = PackWith(c.input, PackerKind::kLzma, c.window, one);
        EXPECT_EQ(PackWith(c.input, PackerKind::kLzma, c.window, two), single);
        EXPECT_EQ(UnpackRecord(single), c.input);
    }
}

// Stored blocks: a valid zlib stream of stored blocks only, about 5 bytes per 64 KiB
// over the input, that every inflater reads back.
TEST(PackChoicesTest, ZlibStoredRecordsAreStoredBlocks) {
    const Bytes inputs[] = {{}, Pattern(100, 3), Pattern(1u << 20, 4), Text(3u << 20) + Pattern(70000, 9)};
    for (const Bytes& input : inputs) {
        SCOPED_TRACE(input.size());
        PackTuning stored;
        stored.zlib_stored = true;
        const Bytes record = PackWith(input, PackerKind::kZlib, 0, stored);
        ASSERT_EQ(PackageKindOf(record.data(), record.size()), PackerKind::kZlib);
        const int blocks = StoredBlocks(record, kPackageHeadSize);
        ASSERT_GT(blocks, 0);
        EXPECT_LE(record.size(), kPackageHeadSize + 6 + input.size() + 5u * static_cast<size_t>(blocks));
        EXPECT_LE(static_cast<size_t>(blocks), input.size() / 16384 + 1);
        EXPECT_EQ(UnpackRecord(record), input);
    }
    // Level 9 is not stored blocks: the choice is the tuning's.
    EXPECT_EQ(StoredBlocks(PackWith(Text(100000), PackerKind::kZlib, 0, {}), kPackageHeadSize), -1);
}

// The sample: random bytes and bytes packed already do not shrink; text, zeros and
// mostly-text inputs do; an empty input is packed as asked.
TEST(PackChoicesTest, SampleTellsBytesThatDoNotShrink) {
    Bytes deflated(compressBound(4u << 20)), lzma;
    const Bytes text = Text(1u << 20);
    uLongf deflated_size = deflated.size();
    ASSERT_EQ(compress2(deflated.data(), &deflated_size, text.data(), text.size(), 9), Z_OK);
    deflated.resize(deflated_size);
    ASSERT_EQ(PackPackage(PackerKind::kLzma, text.data(), static_cast<uint32_t>(text.size()), lzma), kOk);
    const struct {
        const char* name;
        Bytes input;
        bool incompressible;
    } cases[] = {
        {"empty", {}, false},
        {"random_small", Pattern(300, 2), true},
        {"random_large", Pattern(5u << 20, 3), true},
        {"deflated_text", deflated, true},
        {"lzma_record", lzma, true},
        {"text", Text(2u << 20), false},
        {"zeros", Bytes(3u << 20, 0), false},
        {"text_with_a_random_tenth", Text(9u << 20) + Pattern(1u << 20, 8), false},
        // A tenth of text shrinks the whole by more than 3 %: worth the packer.
        {"random_with_a_text_tenth", Text(1u << 20) + Pattern(9u << 20, 8), false},
        // Repeats far apart: no slice shows them, an LZMA window does.
        {"random_twice", Pattern(3u << 19, 6) + Pattern(3u << 19, 6), false},
        {"random_with_a_repeated_twentieth", Pattern(1u << 20, 6) + Pattern(19u << 20, 7) + Pattern(1u << 20, 6),
         false},
        {"random_with_short_repeats", Pattern(5u << 20, 6) + Pattern(100, 6) + Pattern(5u << 20, 9), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes copy = c.input;
        CMFile file;
        ASSERT_TRUE(file.Open(copy.empty() ? reinterpret_cast<uint8_t*>(&file) : copy.data(),
                              static_cast<uint32_t>(copy.size())));
        EXPECT_EQ(BytesLookIncompressible(file, static_cast<uint32_t>(copy.size())), c.incompressible);
        EXPECT_EQ(file.Position(), 0u);
    }
}

// The settings text changes with every setting that changes the bytes, and only
// with those: what a cache keyed on it needs.
TEST(PackChoicesTest, SettingsTextFollowsWhatShapesTheBytes) {
    const uint64_t big = 100u << 20;
    PackTuning stored, threads;
    stored.zlib_stored = true;
    threads.lzma_threads = 2;
    const std::string lzma4 = PackSettingsText(PackerKind::kLzma, 4u << 20, big);
    EXPECT_NE(lzma4.find("lzma-sdk="), std::string::npos) << lzma4;
    EXPECT_NE(lzma4.find("dict=4194304"), std::string::npos) << lzma4;
    EXPECT_NE(PackSettingsText(PackerKind::kLzma, 1u << 20, big), lzma4);
    EXPECT_EQ(PackSettingsText(PackerKind::kLzma, 4u << 20, big, threads), lzma4) << "threads change no byte";
    // A small input keeps the same history whatever window is asked for.
    EXPECT_EQ(PackSettingsText(PackerKind::kLzma, 4u << 20, 1000), PackSettingsText(PackerKind::kLzma, 16u << 20, 1000));
    const std::string zlib9 = PackSettingsText(PackerKind::kZlib, 0, big);
    EXPECT_NE(zlib9.find(zlibVersion()), std::string::npos) << zlib9;
    EXPECT_NE(PackSettingsText(PackerKind::kZlib, 0, big, stored), zlib9);
    EXPECT_NE(zlib9, lzma4);
}

}  // namespace
