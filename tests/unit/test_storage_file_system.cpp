// Whole-file path operations and the narrow form of wide paths, including files
// whose names are not ASCII.
#include <gtest/gtest.h>

#include <sys/stat.h>
#ifdef _WIN32
#include <sys/types.h>
#endif

#include <cstdint>
#include <string>

#include "storage/file.h"
#include "storage/file_system.h"
#include "test_storage_support.h"

namespace {
using storage_test::ReadAll;
using storage_test::ScratchDir;
using storage_test::WriteAll;

// One conversion row: name becomes the generated test's suffix, wide is the path handed to
// WidePathToNative and utf8 is the exact narrow byte string expected back.
struct NativeCase {
    const char* name;
    std::wstring wide;
    std::string utf8;
};

class WidePathToNativeTest : public ::testing::TestWithParam<NativeCase> {};

TEST_P(WidePathToNativeTest, GivesUtf8) { EXPECT_EQ(WidePathToNative(GetParam().wide.c_str()), GetParam().utf8); }

// Rows are built at run time because the last two only fit a 4-byte wchar_t, where one unit can
// hold 0x1F600 or a value past Unicode. With a 2-byte wchar_t they are skipped, and the same
// character is tested as a surrogate pair instead. The lone_high_surrogate row also shows that the
// bytes for 'b' still follow, so conversion carries on after a bad unit.
std::vector<NativeCase> NativeCases() {
    std::vector<NativeCase> cases = {
        {"empty", L"", ""},
        {"ascii", L"/tmp/a b/setup.ovr", "/tmp/a b/setup.ovr"},
        {"two_byte", L"caf\u00e9", "caf\xC3\xA9"},
        {"three_byte", L"\u20ac\u4e2d", "\xE2\x82\xAC\xE4\xB8\xAD"},
        {"surrogate_pair", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80"},
        {"lone_high_surrogate", std::wstring{L'a', wchar_t(0xD800), L'b'}, "a\xEF\xBF\xBD" "b"},
        {"lone_low_surrogate", std::wstring{wchar_t(0xDC00)}, "\xEF\xBF\xBD"},
    };
    if (sizeof(wchar_t) == 4) {
        cases.push_back({"astral_code_point", std::wstring{static_cast<wchar_t>(0x1F600)}, "\xF0\x9F\x98\x80"});
        cases.push_back({"past_unicode", std::wstring{static_cast<wchar_t>(0x110000)}, "\xEF\xBF\xBD"});
    }
    return cases;
}

// The lambda names each instance after its row, so a failure reports the case name rather than an
// index.
INSTANTIATE_TEST_SUITE_P(Cases, WidePathToNativeTest, ::testing::ValuesIn(NativeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A null pointer is accepted and gives an empty string, separate from the table's empty wide
// string.
TEST(WidePathToNativeTest, NullIsEmpty) { EXPECT_EQ(WidePathToNative(nullptr), ""); }

// Round trip: create through the wide name, read the bytes back through std::filesystem using the
// UTF-8 spelling, reopen, remove, then confirm the path is gone.
TEST(FileSystemPaths, NonAsciiNameIsCreatedAndReopened) {
    ScratchDir dir;
    const std::wstring name = L"\u00e9t\u00e9_\u20ac.bin";
    const std::wstring path = dir.Path("") + name;
    {
        // The inner scope ends this object's lifetime before the bytes are read back through the
        // standard library.
        CUFile f;
        ASSERT_TRUE(f.Create(path.c_str())) << f.GetError();
        ASSERT_TRUE(f.Write("ok", 2));
    }
    // The name on disk is the real one, not a mangled narrow form.
    EXPECT_EQ(ReadAll(dir.Fs("") / std::filesystem::u8path("\xC3\xA9t\xC3\xA9_\xE2\x82\xAC.bin")),
              (std::vector<uint8_t>{'o', 'k'}));
    CUFile f;
    ASSERT_TRUE(f.OpenRead(path.c_str()));
    EXPECT_EQ(f.GetSize(), 2u);
    // Closed before removal so that the removal and the failed reopen act on the path alone.
    f.Close();
    EXPECT_TRUE(RemoveFilePath(path.c_str()));
    EXPECT_FALSE(f.OpenRead(path.c_str()));
}

// Removal reports true only when a file was there; the second call on the same path returns false.
TEST(FileSystemPaths, RemoveReportsWhetherItRemoved) {
    ScratchDir dir;
    WriteAll(dir.Fs("gone.bin"), {1});
    EXPECT_TRUE(RemoveFilePath(dir.Path("gone.bin").c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir.Fs("gone.bin")));
    EXPECT_FALSE(RemoveFilePath(dir.Path("gone.bin").c_str()));
}

struct TimesCase {
    const char* name;
    int64_t seconds;
};

class SetFileTimes : public ::testing::TestWithParam<TimesCase> {};

TEST_P(SetFileTimes, SetsAccessAndModificationTime) {
    ScratchDir dir;
    WriteAll(dir.Fs("t.bin"), {1, 2});
    const std::wstring path = dir.Path("t.bin");
    ASSERT_TRUE(SetFileTimesPath(path.c_str(), GetParam().seconds));
#ifdef _WIN32
    // On Windows _wstat64 takes the wide path and gives 64-bit time fields. Elsewhere stat gets
    // the narrow form from WidePathToNative, the same conversion tested above.
    struct _stat64 st;
    ASSERT_EQ(_wstat64(path.c_str(), &st), 0);
#else
    struct stat st;
    ASSERT_EQ(stat(WidePathToNative(path.c_str()).c_str(), &st), 0);
#endif
    EXPECT_EQ(static_cast<int64_t>(st.st_mtime), GetParam().seconds);
    EXPECT_EQ(static_cast<int64_t>(st.st_atime), GetParam().seconds);
}

// 4102444800 is larger than 2147483647, the largest signed 32-bit value, so that row checks that
// no step truncates the time to 32 bits.
INSTANTIATE_TEST_SUITE_P(Cases, SetFileTimes,
                         ::testing::Values(TimesCase{"year_2001", 1000000000}, TimesCase{"year_2015", 1420070400},
                                           // Past 2038: the 64-bit time calls, not the 32-bit ones.
                                           TimesCase{"year_2100", 4102444800}),
                         [](const auto& info) { return std::string(info.param.name); });

// A path with no file behind it makes the call report failure.
TEST(SetFileTimes, MissingFileFails) {
    ScratchDir dir;
    EXPECT_FALSE(SetFileTimesPath(dir.Path("missing.bin").c_str(), 1000000000));
}

}  // namespace
