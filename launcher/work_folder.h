// The private working folder under the temporary directory: its naming rule, its access
// list, its exclusive creation, and its removal at the end of a run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "storage/file.h"

constexpr wchar_t kFallbackTempFolder[] = L"C:\\TEMP";
constexpr wchar_t kWorkFolderPrefix[] = L"_ve_sfx.tm~";
// One lower-case letter, then the last five decimal digits of the thread identifier.
constexpr int kWorkFolderLetters = 26;
constexpr uint32_t kWorkFolderDigitModulus = 100000;

// File attribute bits as the platform's directory search reports them.
constexpr uint32_t kAttributeDirectory = 0x10;     // FILE_ATTRIBUTE_DIRECTORY
constexpr uint32_t kAttributeReparsePoint = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT

// temp folder, a backslash unless it already ends in one, and the prefix.
std::wstring WorkFolderStem(const std::wstring& temp_folder);

// The candidate name for letter 0..25 ('a'..'z'); empty for any other letter.
std::wstring WorkFolderCandidate(const std::wstring& stem, int letter, uint32_t thread_id);

// The access list, as SDDL text, that the working folder is created with. An elevated
// run unpacks programs that run with its rights into a folder under the user's TEMP,
// where the user's other programs could change them: its folder gets a protected list
// (nothing inherited from TEMP) granting full control to SYSTEM and Administrators and
// read and execute to the user (user_sid; left out when empty). A run that is not
// elevated gets an empty text: the folder inherits TEMP's list.
// An elevated run's folder is also owned by Administrators ("O:BA"), so that no
// unelevated program of the user holds an owner's rights over it.
std::wstring WorkFolderAccessText(bool elevated, const std::wstring& user_sid);

// The folder the working folder is made in. Elevated: the system's own temporary folder
// (windows_folder + "\Temp"), whose parents no unelevated program can change, rather
// than the user's TEMP, where any of the user's programs may put a junction in the
// path or a folder of its own at the name; else temp_folder, as always.
std::wstring WorkFolderBase(bool elevated, const std::wstring& temp_folder, const std::wstring& windows_folder);

// Turns path (length characters, as GetFinalPathNameByHandleW gives it: \\?\C:\x or
// \\?\UNC\server\x) in place into its plain form (C:\x, \\server\x) and
// returns where that begins; other forms are kept as they are (0).
size_t PlainFinalPath(wchar_t* path, size_t length);

// One entry of a directory search.
struct TreeEntry {
    std::wstring name;
    uint32_t attributes = 0;
};

// What the folder removal needs of the file system (the platform's in the program,
// a fake in tests).
class TreeFileSystem {
public:
    virtual ~TreeFileSystem() = default;
    // The entries a search for path (a folder or a pattern) finds, "." and ".." among
    // them where the platform reports them; false when nothing is found.
    virtual bool List(const std::wstring& path, std::vector<TreeEntry>& entries) = 0;
    // Deletes a file, with retries; the outcome is not used.
    virtual void RemoveFile(const std::wstring& path) = 0;
    // Removes an empty folder: 0, or the platform's error.
    virtual Status RemoveFolder(const std::wstring& path) = 0;
};

// For every folder that path (a folder or a pattern) names, deletes what matches
// pattern inside it (descending into subfolders only with recurse; without it a
// subfolder is tried as a file and stays), then removes the folder. A junction or
// symbolic link (a reparse point) is never followed nor deleted through, at either
// level: it is skipped and stays, and so does the folder holding it.
// Returns 0, or the last nonzero error of removing a folder.
Status DeleteTreeIn(TreeFileSystem& fs, const std::wstring& path, const wchar_t* pattern, bool recurse);

#ifdef _WIN32
// DeleteTreeIn on the platform's file system.
Status DeleteTree(const std::wstring& path, const wchar_t* pattern, bool recurse);

// An open handle on the working folder for the whole run: opened without delete
// sharing, it keeps the folder from being renamed, moved away or replaced while the
// run works in it. Closed by Release or the destructor.
class FolderHold {
public:
    FolderHold() = default;
    ~FolderHold() { Release(); }
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;
    bool held() const { return handle_ != nullptr; }
    // The handle, for files made relative to it.
    HeldFolder Folder() const {
        HeldFolder folder;
        folder.native = reinterpret_cast<intptr_t>(handle_);
        return folder;
    }
    // Takes over handle, a folder this run has just made.
    void Adopt(void* handle) {
        Release();
        handle_ = handle;
    }
    void Release();

private:
    void* handle_ = nullptr;
};

// Whether this process runs elevated (with its administrator rights in force).
bool ProcessIsElevated();
// The string form ("S-1-5-21-...") of the user this process runs as; empty if unknown.
std::wstring CurrentUserSid();

// Makes a new working folder in base and holds it, in one step: the first candidate
// name (WorkFolderCandidate, letters a to z) that does not exist yet, as a file or a
// folder, is created relative to a handle on base (NtCreateFile, FILE_CREATE), so the
// run never works in a folder somebody else made; a non-empty access_text
// (WorkFolderAccessText) is its access list. The handle that created it is the one
// held (no FILE_SHARE_DELETE): there is no moment in which the folder exists but is
// not held, so it cannot be renamed away and replaced before the run holds it. folder
// is the held folder's final path (GetFinalPathNameByHandleW where the system has it).
// Returns 0; or the creation's error (183 when all 26 names are taken; the
// conversion's error, such as 87 or 1336, for an access text the platform cannot
// read), folder then empty and nothing held.
Status CreateWorkFolderIn(const std::wstring& base, const std::wstring& access_text,
                                           std::wstring& folder, FolderHold& hold);
// CreateWorkFolderIn in the temporary directory: "TEMP", then "TMP", else "C:\TEMP",
// which is also used when the chosen one cannot be read for a reason other than
// access denied.
Status CreateWorkFolder(std::wstring& folder, FolderHold& hold,
                                         const std::wstring& access_text = std::wstring());
// The run's working folder: CreateWorkFolderIn in WorkFolderBase (the system's
// temporary folder when elevated, normally ProcessIsElevated(), else TEMP as
// CreateWorkFolder picks it) with the access list that fits (WorkFolderAccessText for
// elevated and this user).
Status CreateRunWorkFolder(std::wstring& folder, FolderHold& hold, bool elevated);

// The end of the run's working folder: deletes the files directly in it while it is
// still held, lets go of it and removes it (DeleteTree, no recursion).
Status RemoveRunWorkFolder(const std::wstring& folder, FolderHold& hold);
#endif
