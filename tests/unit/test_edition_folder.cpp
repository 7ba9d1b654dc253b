// The working-folder searches behind the edition test, on a real folder.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "launcher/edition.h"

namespace {

// A fresh folder under the temporary directory, removed with its files afterwards.
class ScratchFolder {
public:
    // Joins the name straight onto the temporary path, which GetTempPathW returns with a trailing
    // backslash; the process id and the shared counter make each row's folder new, even when
    // several test processes run at once.
    ScratchFolder() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + L"edition-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(counter_++);
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    // Deletes only the files that Add recorded, then the folder; RemoveDirectoryW removes only an
    // empty folder, so a file made some other way would leave the folder behind.
    ~ScratchFolder() {
        for (const std::wstring& name : files_) DeleteFileW((path_ + L"\\" + name).c_str());
        RemoveDirectoryW(path_.c_str());
    }
    void Add(const std::wstring& name) {
        // CREATE_NEW fails if the name already exists, so a row listing one name twice stops at
        // the assertion; ASSERT_NE returns from Add only, before the name is recorded.
        HANDLE file = CreateFileW((path_ + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
        files_.push_back(name);
    }
    const std::wstring& path() const { return path_; }

private:
    // Shared by every instance in the process, so folders made one after another never share a
    // path.
    static int counter_;
    std::wstring path_;
    std::vector<std::wstring> files_;
};
int ScratchFolder::counter_ = 0;

// Each row gets its own folder, so rows cannot see each other's files. The rows show that a
// package is found whether or not a program part is present, but the edition is consulted only
// when both a part and a package of a consulting edition (kto or rmn, in any case) are present.
TEST(EditionFolder, SearchesDecideWhetherToConsult) {
    struct Row {
        const char* name;
        std::vector<std::wstring> files;
        bool has_part;
        const wchar_t* package; // null: none found
        bool consults;
    } rows[] = {
        {"part_and_kto", {L"part-prg1.qjz", L"prod-kto.qjz"}, true, L"prod-kto.qjz", true},
        {"part_and_upper_case_rmn", {L"part-prg7.qjz", L"PROD-RMN.QJZ"}, true, L"PROD-RMN.QJZ", true},
        {"kto_without_part", {L"prod-kto.qjz", L"part-abc.qjz"}, false, L"prod-kto.qjz", false},
        {"part_and_other_edition", {L"part-prg1.qjz", L"prod-xyz.qjz"}, true, L"prod-xyz.qjz", false},
        {"part_without_package", {L"part-prg1.qjz", L"setup.ovr"}, true, nullptr, false},
        {"empty_folder", {}, false, nullptr, false},
    };
    for (const Row& row : rows) {
        ScratchFolder folder;
        for (const std::wstring& file : row.files) folder.Add(file);
        EXPECT_EQ(HasProgramPart(folder.path()), row.has_part) << row.name;
        // The buffer starts as all 'x' so the test can tell whether FindProductPackage wrote to
        // it: after a match the rest must be zeros, and with no match the first character must
        // still be 'x'.
        wchar_t name[kPackageNameChars];
        std::wmemset(name, L'x', kPackageNameChars);
        const bool found = FindProductPackage(folder.path(), name);
        EXPECT_EQ(found, row.package != nullptr) << row.name;
        if (found && row.package != nullptr) {
            EXPECT_STREQ(name, row.package) << row.name;
            // Zero-filled behind the name, not just terminated.
            for (size_t i = std::wcslen(name); i < kPackageNameChars; ++i) {
                ASSERT_EQ(name[i], L'\0') << row.name << " at " << i;
            }
        } else {
            EXPECT_EQ(name[0], L'x') << row.name << ": buffer touched without a match";
        }
        // Run on the same folder after the two searches, so its answer must agree with the
        // has_part and package columns.
        EXPECT_EQ(EditionConsultsInstalledProduct(folder.path()), row.consults) << row.name;
    }
}

// A folder that does not exist makes all three searches answer false rather than fail; the name
// buffer is zeroed here because nothing is checked in it.
TEST(EditionFolder, MissingFolderFindsNothing) {
    const std::wstring missing = L"Z:\\no\\such\\folder-for-edition";
    wchar_t name[kPackageNameChars] = {};
    EXPECT_FALSE(HasProgramPart(missing));
    EXPECT_FALSE(FindProductPackage(missing, name));
    EXPECT_FALSE(EditionConsultsInstalledProduct(missing));
}

} // namespace
#endif
