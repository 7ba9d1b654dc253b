// Windows side of the launcher's file work: retries, own paths, the working folder,
// its deletion and the interface library, on the real platform (under wine in CI).
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <cwctype>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "launcher/file_retry.h"
#include "launcher/own_paths.h"
#include "launcher/ui_library.h"
#include "launcher/work_folder.h"
#include "storage/file.h"
#include "storage/file_system.h"
#include "tests/wine/access_list.h"

namespace {

void RemoveAll(const std::wstring& path) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring full = path + L"\\" + name;
            SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveAll(full);
            else DeleteFileW(full.c_str());
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

std::string ReadBytes(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes(GetFileSize(file, nullptr), '\0');
    DWORD read = 0;
    ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    bytes.resize(read);
    return bytes;
}

// Opens a file without sharing and closes it after delay_ms on a thread of its own.
class TimedLock {
public:
    TimedLock(const std::wstring& path, DWORD delay_ms) : delay_ms_(delay_ms) {
        file_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
        thread_ = CreateThread(nullptr, 0, &TimedLock::Release, this, 0, nullptr);
    }
    ~TimedLock() {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    bool locked() const { return file_ != INVALID_HANDLE_VALUE; }

private:
    static DWORD WINAPI Release(void* self) {
        auto* lock = static_cast<TimedLock*>(self);
        Sleep(lock->delay_ms_);
        CloseHandle(lock->file_);
        return 0;
    }
    HANDLE file_;
    HANDLE thread_;
    DWORD delay_ms_;
};

// A scratch folder of its own per test, and TEMP/TMP restored afterwards.
class LauncherWin : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        static int counter = 0;
        scratch_ = JoinPath(temp, (L"sfxlt" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                   std::to_wstring(++counter)).c_str());
        RemoveAll(scratch_);
        ASSERT_TRUE(CreateDirectoryW(scratch_.c_str(), nullptr));
        saved_temp_ = Environment(L"TEMP");
        saved_tmp_ = Environment(L"TMP");
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"TEMP", saved_temp_.empty() ? nullptr : saved_temp_.c_str());
        SetEnvironmentVariableW(L"TMP", saved_tmp_.empty() ? nullptr : saved_tmp_.c_str());
        RemoveAll(scratch_);
    }
    static std::wstring Environment(const wchar_t* name) {
        wchar_t value[32768];
        const DWORD length = GetEnvironmentVariableW(name, value, 32768);
        return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
    }
    std::wstring Path(const wchar_t* name) const { return JoinPath(scratch_, name); }

    std::wstring scratch_;
    std::wstring saved_temp_;
    std::wstring saved_tmp_;
};

TEST_F(LauncherWin, CopyFileRetryWaitsForALockedTarget) {
    WriteBytes(Path(L"from"), "new content");
    WriteBytes(Path(L"to"), "old");

    EXPECT_TRUE(CopyFileRetry(Path(L"from").c_str(), Path(L"plain").c_str()));
    EXPECT_EQ(ReadBytes(Path(L"plain")), "new content");

    {
        // Held well past ten attempts 200 ms apart.
        TimedLock lock(Path(L"to"), 4000);
        ASSERT_TRUE(lock.locked());
        EXPECT_FALSE(CopyFileRetry(Path(L"from").c_str(), Path(L"to").c_str()));
    }
    EXPECT_EQ(ReadBytes(Path(L"to")), "old");

    {
        // Released after a few attempts: a later one gets through.
        TimedLock lock(Path(L"to"), 500);
        ASSERT_TRUE(lock.locked());
        EXPECT_TRUE(CopyFileRetry(Path(L"from").c_str(), Path(L"to").c_str()));
    }
    EXPECT_EQ(ReadBytes(Path(L"to")), "new content");
    EXPECT_FALSE(CopyFileRetry(Path(L"missing").c_str(), Path(L"to2").c_str()));
}

TEST_F(LauncherWin, DeleteFileRetryWaitsForALockedFile) {
    WriteBytes(Path(L"busy"), "x");
    {
        TimedLock lock(Path(L"busy"), 500);
        ASSERT_TRUE(lock.locked());
        EXPECT_TRUE(DeleteFileRetry(Path(L"busy").c_str()));
    }
    EXPECT_FALSE(Exists(Path(L"busy")));
}

TEST_F(LauncherWin, JoinPathFormsPathsThePlatformOpens) {
    WriteBytes(Path(L"a.txt"), "abc");
    EXPECT_EQ(ReadBytes(JoinPath(scratch_ + L"\\", L"a.txt")), "abc");
    // A quoted folder gives a quoted path: the form a command line needs, not a file name.
    const std::wstring quoted = JoinPath(L"\"" + scratch_ + L"\"", L"a.txt");
    EXPECT_EQ(quoted, L"\"" + scratch_ + L"\\a.txt\"");
    EXPECT_EQ(ReadBytes(quoted.substr(1, quoted.size() - 2)), "abc");
}

TEST_F(LauncherWin, FindOwnPathsNamesTheRunningProgram) {
    OwnPaths own;
    ASSERT_EQ(FindOwnPaths(own), kOk);
    wchar_t module[MAX_PATH];
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    EXPECT_EQ(own.module_path, module);
    EXPECT_EQ(own.module_path.substr(own.module_path.size() - own.program_name.size()), own.program_name);
    std::wstring lower;
    for (wchar_t c : own.program_name) lower += static_cast<wchar_t>(std::towlower(c));
    EXPECT_EQ(lower, L"sfx_unit_tests.exe");
    ASSERT_FALSE(own.source_folder.empty());
    EXPECT_NE(own.source_folder.back(), L'\\');
    // The short folder reaches the same file as the long path.
    WIN32_FILE_ATTRIBUTE_DATA by_short = {}, by_long = {};
    ASSERT_TRUE(GetFileAttributesExW(JoinPath(own.source_folder, own.program_name.c_str()).c_str(),
                                     GetFileExInfoStandard, &by_short));
    ASSERT_TRUE(GetFileAttributesExW(own.module_path.c_str(), GetFileExInfoStandard, &by_long));
    EXPECT_EQ(by_short.nFileSizeLow, by_long.nFileSizeLow);
    EXPECT_EQ(by_short.ftLastWriteTime.dwLowDateTime, by_long.ftLastWriteTime.dwLowDateTime);
}

TEST_F(LauncherWin, CreateWorkFolderMakesAFolderOfItsOwn) {
    SetEnvironmentVariableW(L"TEMP", scratch_.c_str());
    const std::wstring stem = scratch_ + L"\\_ve_sfx.tm~";
    const uint32_t thread_id = GetCurrentThreadId();

    std::wstring first;
    FolderHold first_hold;
    ASSERT_EQ(CreateWorkFolder(first, first_hold), kOk);
    EXPECT_EQ(first, WorkFolderCandidate(stem, 0, thread_id));
    EXPECT_TRUE(IsFolder(first));
    EXPECT_TRUE(first_hold.held());

    std::wstring second;
    FolderHold second_hold;
    ASSERT_EQ(CreateWorkFolder(second, second_hold), kOk);
    EXPECT_EQ(second, WorkFolderCandidate(stem, 1, thread_id));
    EXPECT_TRUE(IsFolder(second));

    // Names someone else took, as a file or as a folder with content, are passed
    // over and left as they were.
    const std::wstring planted = WorkFolderCandidate(stem, 3, thread_id);
    ASSERT_TRUE(CreateDirectoryW(planted.c_str(), nullptr));
    WriteBytes(JoinPath(planted, L"velmo.setup"), "planted");
    WriteBytes(WorkFolderCandidate(stem, 2, thread_id), "a file");
    std::wstring third;
    FolderHold third_hold;
    ASSERT_EQ(CreateWorkFolder(third, third_hold), kOk);
    EXPECT_EQ(third, WorkFolderCandidate(stem, 4, thread_id));
    EXPECT_EQ(ReadBytes(JoinPath(planted, L"velmo.setup")), "planted");
    EXPECT_EQ(ReadBytes(WorkFolderCandidate(stem, 2, thread_id)), "a file");

    // With every name taken there is no folder, and no current folder in its place.
    for (int letter = 5; letter < kWorkFolderLetters; ++letter) {
        CreateDirectoryW(WorkFolderCandidate(stem, letter, thread_id).c_str(), nullptr);
    }
    std::wstring none = L"unchanged";
    FolderHold none_hold;
    EXPECT_EQ(CreateWorkFolder(none, none_hold), static_cast<SfxResult>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(none, L"");
    EXPECT_FALSE(none_hold.held());
}

TEST_F(LauncherWin, CreateWorkFolderPicksTheTemporaryDirectory) {
    const std::wstring sub = Path(L"tmpdir");
    ASSERT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
    std::wstring folder;
    FolderHold hold;

    SetEnvironmentVariableW(L"TEMP", (scratch_ + L"\\").c_str());
    ASSERT_EQ(CreateWorkFolder(folder, hold), kOk);
    EXPECT_EQ(folder.substr(0, scratch_.size() + 13), scratch_ + L"\\_ve_sfx.tm~a");

    SetEnvironmentVariableW(L"TEMP", nullptr);
    SetEnvironmentVariableW(L"TMP", sub.c_str());
    ASSERT_EQ(CreateWorkFolder(folder, hold), kOk);
    EXPECT_EQ(folder.substr(0, sub.size() + 12), sub + L"\\_ve_sfx.tm~");

    SetEnvironmentVariableW(L"TEMP", Path(L"no such folder").c_str());
    ASSERT_EQ(CreateWorkFolder(folder, hold), kOk);
    EXPECT_EQ(folder.substr(0, 20), L"C:\\TEMP\\_ve_sfx.tm~a");
    EXPECT_TRUE(IsFolder(folder));
    hold.Release();
    RemoveDirectoryW(folder.c_str());
}

TEST_F(LauncherWin, DeleteTreeWithoutRecursionKeepsSubfolders) {
    const std::wstring work = Path(L"work");
    ASSERT_TRUE(CreateDirectoryW(work.c_str(), nullptr));
    WriteBytes(JoinPath(work, L"setup.ovr"), "1");
    WriteBytes(JoinPath(work, L"readonly.txt"), "2");
    const std::wstring sub = JoinPath(work, L"sub");
    ASSERT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
    WriteBytes(JoinPath(sub, L"inner"), "3");

    EXPECT_EQ(DeleteTree(work, L"*.*", false), static_cast<SfxResult>(ERROR_DIR_NOT_EMPTY));
    EXPECT_FALSE(Exists(JoinPath(work, L"setup.ovr")));
    EXPECT_FALSE(Exists(JoinPath(work, L"readonly.txt")));
    EXPECT_EQ(ReadBytes(JoinPath(sub, L"inner")), "3");
    EXPECT_TRUE(IsFolder(work));

    EXPECT_EQ(DeleteTree(work, L"*.*", true), kOk);
    EXPECT_FALSE(Exists(work));
    EXPECT_EQ(DeleteTree(work, L"*.*", false), kOk);  // nothing there any more

    const std::wstring empty = Path(L"empty");
    ASSERT_TRUE(CreateDirectoryW(empty.c_str(), nullptr));
    EXPECT_EQ(DeleteTree(empty, L"*.*", false), kOk);
    EXPECT_FALSE(Exists(empty));
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
std::string Lower(const std::wstring& text) {
    std::string out = Narrow(text);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// Wine keeps no access list as given: it rebuilds one from the Unix mode bits it made
// of it. Everyone's entry ("WD") is what tells the protected list from TEMP's there.
TEST_F(LauncherWin, RunWorkFolderAccessFollowsElevation) {
    SetEnvironmentVariableW(L"TEMP", scratch_.c_str());
    wchar_t windows[MAX_PATH];
    ASSERT_NE(GetSystemWindowsDirectoryW(windows, MAX_PATH), 0u);
    for (bool elevated : {true, false}) {
        SCOPED_TRACE(elevated);
        std::wstring folder;
        FolderHold hold;
        ASSERT_EQ(CreateRunWorkFolder(folder, hold, elevated), kOk);
        EXPECT_TRUE(hold.held());
        // Elevated: in the system's temporary folder, not the user's TEMP.
        const std::wstring base = elevated ? JoinPath(windows, L"Temp") : scratch_;
        // (The final path's letter case is the file system's.)
        EXPECT_EQ(Lower(folder.substr(0, base.size() + 12)), Lower(base + L"\\_ve_sfx.tm~"));
        const std::wstring access = e2e::AccessListOf(folder);
        EXPECT_NE(access, L"?");
        EXPECT_EQ(access.find(L";;;WD)") == std::wstring::npos, elevated) << Narrow(access);
        EXPECT_EQ(RemoveRunWorkFolder(folder, hold), kOk);
        EXPECT_FALSE(hold.held());
        EXPECT_FALSE(Exists(folder));
    }
}

TEST_F(LauncherWin, UnreadableAccessTextMakesNoFolder) {
    SetEnvironmentVariableW(L"TEMP", scratch_.c_str());
    const std::wstring first = WorkFolderCandidate(scratch_ + L"\\_ve_sfx.tm~", 0, GetCurrentThreadId());
    for (const wchar_t* text : {L"D:P(A;OICI;FA;;;XX)", L"not an access list"}) {
        SCOPED_TRACE(Narrow(text));
        std::wstring folder = L"unchanged";
        FolderHold hold;
        EXPECT_NE(CreateWorkFolder(folder, hold, text), kOk);
        EXPECT_EQ(folder, L"");
        EXPECT_FALSE(hold.held());
        EXPECT_FALSE(Exists(first));  // no folder without the list it was meant to have
    }
    std::wstring folder;
    FolderHold hold;
    ASSERT_EQ(CreateWorkFolder(folder, hold, WorkFolderAccessText(true, CurrentUserSid())), kOk);
    EXPECT_EQ(folder, first);
    EXPECT_TRUE(IsFolder(first));
}

// The folder is held from the moment it exists: it cannot be renamed away (and a
// folder of somebody else's put at its name) or removed until it is let go; files in
// it are made relative to its handle, as new files only, never through a link.
TEST_F(LauncherWin, HeldWorkFolderCannotBeMovedOrRemoved) {
    SetEnvironmentVariableW(L"TEMP", scratch_.c_str());
    const std::wstring moved = Path(L"moved");
    std::wstring work;
    FolderHold hold;
    ASSERT_EQ(CreateWorkFolder(work, hold), kOk);
    EXPECT_FALSE(MoveFileExW(work.c_str(), moved.c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(RemoveDirectoryW(work.c_str()));
    EXPECT_TRUE(IsFolder(work));

    CUFile made;
    ASSERT_TRUE(made.CreateNewIn(hold.Folder(), L"setup.ovr")) << made.GetError();
    ASSERT_TRUE(made.Write("1", 1));
    made.Close();
    EXPECT_EQ(ReadBytes(JoinPath(work, L"setup.ovr")), "1");
    // An existing name is not opened again, so nothing is written through it.
    CUFile again;
    EXPECT_FALSE(again.CreateNewIn(hold.Folder(), L"SETUP.OVR"));
    EXPECT_EQ(again.GetError(), static_cast<uint32_t>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(ReadBytes(JoinPath(work, L"setup.ovr")), "1");
    // Files in it may still be deleted while it is held.
    EXPECT_TRUE(RemoveFileIn(hold.Folder(), L"setup.ovr"));
    EXPECT_FALSE(Exists(JoinPath(work, L"setup.ovr")));

    // The removal of a held folder lets go of it in time to remove it.
    EXPECT_EQ(RemoveRunWorkFolder(work, hold), kOk);
    EXPECT_FALSE(Exists(work));
    EXPECT_FALSE(Exists(moved));
}

// A module with resource "FILE" 1002: a copy of this test program with the resource added.
std::wstring MakeModuleWithUiLibrary(const std::wstring& folder, const std::string& bytes) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring copy = JoinPath(folder, L"withres.exe");
    if (!CopyFileW(self, copy.c_str(), FALSE)) return std::wstring();
    HANDLE update = BeginUpdateResourceW(copy.c_str(), FALSE);
    if (update == nullptr) return std::wstring();
    const bool added = UpdateResourceW(update, kUiLibraryResourceType, MAKEINTRESOURCEW(kUiLibraryResourceId),
                                       MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), const_cast<char*>(bytes.data()),
                                       static_cast<DWORD>(bytes.size()));
    if (!EndUpdateResourceW(update, !added) || !added) return std::wstring();
    return copy;
}

TEST_F(LauncherWin, WriteUiLibraryWritesTheResourceBytes) {
    std::string bytes(3000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
    const std::wstring module_path = MakeModuleWithUiLibrary(scratch_, bytes);
    ASSERT_FALSE(module_path.empty());
    HMODULE module = LoadLibraryExW(module_path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);

    const std::wstring work = Path(L"work");
    ASSERT_TRUE(CreateDirectoryW(work.c_str(), nullptr));
    const std::wstring target = JoinPath(work, kUiLibraryFileName);
    WriteBytes(target, std::string(10000, 'x'));  // a longer file of that name is replaced whole
    WriteUiLibrary(module, work);
    EXPECT_EQ(ReadBytes(target), bytes);
    FreeLibrary(module);

    // A module without the resource writes nothing.
    const std::wstring bare = Path(L"bare");
    ASSERT_TRUE(CreateDirectoryW(bare.c_str(), nullptr));
    WriteUiLibrary(GetModuleHandleW(nullptr), bare);
    EXPECT_FALSE(Exists(JoinPath(bare, kUiLibraryFileName)));
}

}  // namespace
#endif
