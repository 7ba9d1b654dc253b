// Path joining, text conversion, the own-path split and the working folder's name.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/path_text.h"
#include "launcher/own_paths.h"
#include "launcher/work_folder.h"

namespace {

// Exactly one backslash joins folder and name when either side has one, but both are kept when
// both do; a folder in quotes has its closing quote moved to the end of the joined path.
TEST(LauncherJoinPath, Cases) {
    const struct {
        const char* name;
        const wchar_t* folder;
        const wchar_t* file;
        const wchar_t* expected;
    } cases[] = {
        {"plain", L"C:\\a", L"b.txt", L"C:\\a\\b.txt"},
        {"folder with backslash", L"C:\\a\\", L"b.txt", L"C:\\a\\b.txt"},
        {"name with backslash", L"C:\\a", L"\\b.txt", L"C:\\a\\b.txt"},
        {"backslash at both ends is kept double", L"C:\\a\\", L"\\b", L"C:\\a\\\\b"},
        {"empty folder gives the name", L"", L"b.txt", L"b.txt"},
        {"empty name gives the folder", L"C:\\a", L"", L"C:\\a"},
        {"null name gives the folder", L"C:\\a", nullptr, L"C:\\a"},
        {"quoted folder quotes the whole path", L"\"C:\\x\"", L"a", L"\"C:\\x\\a\""},
        {"quoted folder with backslash", L"\"C:\\x\\\"", L"a", L"\"C:\\x\\a\""},
        {"quoted folder with blanks", L"\"C:\\Program Files\"", L"s.exe", L"\"C:\\Program Files\\s.exe\""},
        {"relative folder", L"sub", L"x\\y", L"sub\\x\\y"},
    };
    for (const auto& c : cases) EXPECT_EQ(JoinPath(c.folder, c.file), c.expected) << c.name;
}

// Each byte maps to the character of the same value and back, so byte 0xE9 becomes U+00E9; the
// caller owns each result and frees it here with delete[].
TEST(LauncherTextConversion, ByteForCharacterBothWays) {
    std::unique_ptr<wchar_t[]> wide(NarrowToWide("setup \xE9.exe"));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::wstring(wide.get()), L"setup \u00E9.exe");
    std::unique_ptr<char[]> narrow(WideToNarrow(L"C:\\T\\velmo.setup"));
    ASSERT_NE(narrow, nullptr);
    EXPECT_STREQ(narrow.get(), "C:\\T\\velmo.setup");
    std::unique_ptr<char[]> empty(WideToNarrow(L""));
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty.get(), "");
    // A null input gives null, while an empty one still gives an allocated empty string.
    EXPECT_EQ(WideToNarrow(nullptr), nullptr);
    EXPECT_EQ(NarrowToWide(static_cast<const char*>(nullptr)), nullptr);
}

// The one OwnPaths is reused, so the second split must overwrite the folder left by the first;
// with no backslash the folder is empty and the whole text is the name.
TEST(LauncherOwnPaths, SplitAtTheLastBackslash) {
    OwnPaths paths;
    SplitModulePath(L"C:\\Down loads\\x.y\\setup.exe", paths);
    EXPECT_EQ(paths.module_path, L"C:\\Down loads\\x.y\\setup.exe");
    EXPECT_EQ(paths.source_folder, L"C:\\Down loads\\x.y");
    EXPECT_EQ(paths.program_name, L"setup.exe");
    SplitModulePath(L"setup.exe", paths);
    EXPECT_EQ(paths.source_folder, L"");
    EXPECT_EQ(paths.program_name, L"setup.exe");
}

// The stem gets one backslash whether or not the folder ends in one.
TEST(LauncherWorkFolderName, StemAndCandidates) {
    EXPECT_EQ(WorkFolderStem(L"C:\\T"), L"C:\\T\\_ve_sfx.tm~");
    EXPECT_EQ(WorkFolderStem(L"C:\\T\\"), L"C:\\T\\_ve_sfx.tm~");
    const std::wstring stem = L"C:\\T\\_ve_sfx.tm~";
    // A candidate is the stem, a letter a to z from the index, then the thread id's last five
    // decimal digits, zero-padded: 1234567 gives 34567 and 5 gives 00005; an index outside 0 to 25
    // gives an empty name.
    const struct {
        int letter;
        uint32_t thread_id;
        const wchar_t* expected;
    } cases[] = {
        {0, 1234567, L"C:\\T\\_ve_sfx.tm~a34567"},
        {1, 5, L"C:\\T\\_ve_sfx.tm~b00005"},
        {25, 100000, L"C:\\T\\_ve_sfx.tm~z00000"},
        {0, 0xFFFFFFFFu, L"C:\\T\\_ve_sfx.tm~a67295"},
        {26, 1, L""},
        {-1, 1, L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WorkFolderCandidate(stem, c.letter, c.thread_id), c.expected) << c.letter << " " << c.thread_id;
    }
}

}  // namespace
