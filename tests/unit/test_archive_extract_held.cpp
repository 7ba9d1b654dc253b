// Extraction relative to a held folder: every file is made new inside the folder's
// handle, by name; nothing existing is opened again and no link is followed, so a
// file or link planted at an entry's name gets none of the entry's bytes.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "archive/sfx_archive.h"
#include "storage/file.h"
#include "storage/file_copy.h"
#include "storage/file_system.h"
#include "test_archive_support.h"

namespace {
using namespace archive_test;

// The folder opened as the run holds it.
class Held {
public:
    explicit Held(const fs::path& path) {
#if defined(_WIN32)
        handle_ = CreateFileW(path.wstring().c_str(), FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr);
        folder_.native = reinterpret_cast<intptr_t>(handle_);
#else
        folder_.native = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    }
    ~Held() {
#if defined(_WIN32)
        CloseHandle(handle_);
#else
        ::close(static_cast<int>(folder_.native));
#endif
    }
    const HeldFolder& Folder() const { return folder_; }

private:
    HeldFolder folder_;
#if defined(_WIN32)
    HANDLE handle_;
#endif
};

Bytes SmallArchive(ArchiveImage& image) {
    image.AddMain("setup.pkg", Text("the main program"));
    image.Add("data.bin", Text("data bytes"), 1000000000u);
    return image.Finish();
}

TEST(ArchiveExtractHeld, FilesAreMadeNewInsideTheHeldFolder) {
    ScratchFolder dir;
    fs::create_directories(dir.Path() / "work");
    ArchiveImage image;
    WriteAll(dir.Path() / "installer.exe", SmallArchive(image));
    CUFile file;
    ASSERT_TRUE(file.OpenRead(dir.Wide("installer.exe").c_str()));
    CSfxArchive a;
    ASSERT_EQ(a.OpenArchiveTrusted(file, image.TrailerEnd()), 0u);
    Held held(dir.Path() / "work");

    ASSERT_EQ(a.ExtractMainProgramIn(held.Folder(), L"setup.ovr"), 0u);
    ASSERT_EQ(a.ExtractFilesIn(held.Folder()), 0u);
    EXPECT_EQ(TimesOf(dir.Path() / "work" / "data.bin").modification, 1000000000);
    EXPECT_EQ(TimesOf(dir.Path() / "work" / "data.bin").access, 1000000000);
    EXPECT_EQ(ReadAll(dir.Path() / "work" / "setup.ovr"), Text("the main program"));
    EXPECT_EQ(ReadAll(dir.Path() / "work" / "data.bin"), Text("data bytes"));

    // The same again: every name exists now, and none is opened or written again.
    WriteAll(dir.Path() / "work" / "data.bin", Text("left as it was"));
    EXPECT_EQ(a.ExtractMainProgramIn(held.Folder(), L"setup.ovr"), kErrCannotMake);
    EXPECT_EQ(a.ExtractFilesIn(held.Folder()), 183u);  // ERROR_ALREADY_EXISTS, at the first entry
    EXPECT_EQ(ReadAll(dir.Path() / "work" / "setup.ovr"), Text("the main program"));
    EXPECT_EQ(ReadAll(dir.Path() / "work" / "data.bin"), Text("left as it was"));

    // A copy from an open file, and a file opened there for reading.
    CUFile main_file;
    ASSERT_TRUE(main_file.OpenReadIn(held.Folder(), L"setup.ovr"));
    EXPECT_EQ(CopyToNewFileIn(main_file, held.Folder(), L"velmo.setup"), 0u);
    EXPECT_EQ(ReadAll(dir.Path() / "work" / "velmo.setup"), Text("the main program"));
    EXPECT_EQ(CopyToNewFileIn(main_file, held.Folder(), L"velmo.setup"), 183u);
    EXPECT_TRUE(RemoveFileIn(held.Folder(), L"velmo.setup"));
    EXPECT_FALSE(fs::exists(dir.Path() / "work" / "velmo.setup"));
}

#if !defined(_WIN32)
// Links planted at the entries' names, to a file and to a folder outside: no byte
// reaches them, and the link itself is not opened for reading either.
TEST(ArchiveExtractHeld, PlantedLinksAreNeitherFollowedNorReplaced) {
    ScratchFolder dir;
    fs::create_directories(dir.Path() / "work");
    fs::create_directories(dir.Path() / "elsewhere");
    WriteAll(dir.Path() / "elsewhere" / "target", Text("theirs"));
    fs::create_symlink(dir.Path() / "elsewhere" / "target", dir.Path() / "work" / "setup.ovr");
    fs::create_symlink(dir.Path() / "elsewhere" / "missing", dir.Path() / "work" / "data.bin");
    fs::create_directory_symlink(dir.Path() / "elsewhere", dir.Path() / "work" / "sub");
    ArchiveImage image;
    image.AddMain("setup.pkg", Text("the main program"));
    image.Add("data.bin", Text("data bytes"));
    image.Add("sub\\x", Text("through the folder link"));
    WriteAll(dir.Path() / "installer.exe", image.Finish());
    CUFile file;
    ASSERT_TRUE(file.OpenRead(dir.Wide("installer.exe").c_str()));
    CSfxArchive a;
    ASSERT_EQ(a.OpenArchiveTrusted(file, image.TrailerEnd()), 0u);
    Held held(dir.Path() / "work");

    EXPECT_EQ(a.ExtractMainProgramIn(held.Folder(), L"setup.ovr"), kErrCannotMake);
    EXPECT_EQ(a.Entries()[1].ExtractEntry(a, L"", nullptr, &held.Folder()), 183u);
    // Through the folder link: a folder part fails as a missing folder would.
    EXPECT_EQ(a.Entries()[2].ExtractEntry(a, L"", nullptr, &held.Folder()), kErrPathNotFound);
    EXPECT_FALSE(fs::exists(dir.Path() / "elsewhere" / "x"));
    EXPECT_EQ(ReadAll(dir.Path() / "elsewhere" / "target"), Text("theirs"));
    EXPECT_FALSE(fs::exists(dir.Path() / "elsewhere" / "missing"));
    CUFile opened;
    EXPECT_FALSE(opened.OpenReadIn(held.Folder(), L"setup.ovr"));
    EXPECT_EQ(opened.GetError(), 4395u);  // ERROR_REPARSE_POINT_ENCOUNTERED
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "work" / "setup.ovr"));
}
#endif

}  // namespace
