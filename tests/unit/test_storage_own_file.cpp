// The program's own file: copied out through an open file object, and held open so that
// nobody changes, renames or deletes it meanwhile (share modes exist on Windows only).
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "storage/file.h"
#include "storage/file_copy.h"
#include "test_common.h"

namespace {
using testkit::Bytes;
using testkit::Pattern;
using testkit::ScratchFolder;
namespace fs = std::filesystem;

TEST(StorageCopy, BytesOfTheOpenFileFromItsStart) {
    const struct {
        const char* name;
        size_t size;
    } cases[] = {{"Empty", 0}, {"Small", 300}, {"OverOnePiece", (1u << 20) + 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = Pattern(c.size, 9);
        CMFile source;
        uint8_t none = 0;
        ASSERT_TRUE(source.Open(data.empty() ? &none : data.data(), static_cast<uint32_t>(data.size())));
        source.Seek(static_cast<int32_t>(c.size / 2), FileOrigin::kFromStart);  // wherever the reader stood
        ScratchFolder dir;
        ASSERT_EQ(CopyToNewFile(source, dir.Wide("copy.exe").c_str()), 0u);
        EXPECT_EQ(dir.Read("copy.exe"), data);
    }
}

// A memory file that claims more bytes than it holds, as a file cut short would.
class ClaimsMore : public CMFile {
public:
    uint32_t GetSize() override { return CMFile::GetSize() + 10; }
};

TEST(StorageCopy, FailureLeavesNoTarget) {
    Bytes data = Pattern(100);
    ScratchFolder dir;
    CMFile source;
    ASSERT_TRUE(source.Open(data.data(), static_cast<uint32_t>(data.size())));
    EXPECT_EQ(CopyToNewFile(source, dir.Wide("missing/copy.exe").c_str()), kErrFileNotFound);
    ClaimsMore short_file;
    ASSERT_TRUE(short_file.Open(data.data(), static_cast<uint32_t>(data.size())));
    EXPECT_EQ(CopyToNewFile(short_file, dir.Wide("cut.exe").c_str()), kSfxPackageInvalid);
    EXPECT_FALSE(fs::exists(dir.Fs("cut.exe"))) << "the partial copy stays";
}

TEST(StorageOwnFile, ReadsLikeOpenRead) {
    ScratchFolder dir;
    const Bytes data = Pattern(5000, 3);
    const std::wstring path = dir.Write("own.exe", data);
    CUFile file;
    ASSERT_TRUE(file.OpenReadDenyWrite(path.c_str()));
    EXPECT_EQ(file.GetSize(), data.size());
    Bytes got(data.size());
    ASSERT_TRUE(file.Read(got.data(), static_cast<uint32_t>(got.size())));
    EXPECT_EQ(got, data);
    EXPECT_FALSE(file.OpenReadDenyWrite(path.c_str())) << "already open";
    EXPECT_EQ(file.GetError(), kErrInvalidHandle);
    CUFile missing;
    EXPECT_FALSE(missing.OpenReadDenyWrite(dir.Wide("absent.exe").c_str()));
    EXPECT_EQ(missing.GetError(), kErrFileNotFound);
}

#if defined(_WIN32)
// While the file is held, a rename, a delete and an open for writing all fail with a
// sharing violation, and other readers still get in; once it is closed they succeed.
TEST(StorageOwnFile, HeldFileCannotBeRenamedDeletedOrWritten) {
    ScratchFolder dir;
    const std::wstring path = dir.Write("own.exe", Pattern(100));
    const std::wstring moved = dir.Wide("moved.exe");
    {
        CUFile file;
        ASSERT_TRUE(file.OpenReadDenyWrite(path.c_str()));
        SetLastError(0);
        EXPECT_FALSE(MoveFileExW(path.c_str(), moved.c_str(), MOVEFILE_REPLACE_EXISTING));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        SetLastError(0);
        EXPECT_FALSE(DeleteFileW(path.c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
        CUFile reader;
        EXPECT_TRUE(reader.OpenRead(path.c_str())) << "readers are let in";
    }
    EXPECT_TRUE(MoveFileExW(path.c_str(), moved.c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();
}

// A file someone already holds open for writing (a download still in progress) is not
// taken as the program's own file.
TEST(StorageOwnFile, FileOpenForWritingElsewhereIsRefused) {
    ScratchFolder dir;
    const std::wstring path = dir.Write("own.exe", Pattern(100));
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    CUFile file;
    EXPECT_FALSE(file.OpenReadDenyWrite(path.c_str()));
    EXPECT_EQ(file.GetError(), kErrAccessDenied);
    CloseHandle(writer);
    EXPECT_TRUE(file.OpenReadDenyWrite(path.c_str()));
}
#endif

}  // namespace
