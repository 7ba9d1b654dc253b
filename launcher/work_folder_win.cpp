// Creating the working folder under the temporary directory, and deleting it.
#include "launcher/work_folder.h"

#include <windows.h>

#include <vector>

#include "launcher/file_retry.h"
#include "launcher/handles_win.h"
#include "launcher/path_text.h"

namespace {

std::wstring ReadEnvironment(const wchar_t* name) {
    const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) return std::wstring();
    std::vector<wchar_t> value(needed);
    const DWORD length = GetEnvironmentVariableW(name, value.data(), needed);
    if (length == 0 || length >= needed) return std::wstring();
    return std::wstring(value.data(), length);
}

std::wstring TempFolder() {
    std::wstring temp = ReadEnvironment(L"TEMP");
    if (temp.empty()) temp = ReadEnvironment(L"TMP");
    if (temp.empty()) temp = kFallbackTempFolder;
    // A folder we may not look into may still be one we can write to; anything
    // else unreadable (missing, a bad name) sends us to the fixed fallback.
    if (GetFileAttributesW(temp.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() != ERROR_ACCESS_DENIED) {
        temp = kFallbackTempFolder;
    }
    return temp;
}

bool IsDotEntry(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// path up to and including its last backslash (empty when it has none).
std::wstring FolderPart(const std::wstring& path) {
    const size_t cut = path.rfind(L'\\');
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

}  // namespace

SfxResult CreateWorkFolder(std::wstring& folder) {
    folder.clear();
    const std::wstring temp = TempFolder();
    CreateDirectoryW(temp.c_str(), nullptr);  // normally there already

    const std::wstring stem = WorkFolderStem(temp);
    const uint32_t thread_id = GetCurrentThreadId();
    SfxResult result = ERROR_ALREADY_EXISTS;
    for (int letter = 0; letter < kWorkFolderLetters; ++letter) {
        const std::wstring candidate = WorkFolderCandidate(stem, letter, thread_id);
        // Creation, not a look beforehand, decides: between a look and a creation
        // another process could plant a folder of that name for us to write into.
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            folder = candidate;
            return kOk;
        }
        result = LastErrorOrGeneric();
        if (result != ERROR_ALREADY_EXISTS) break;
    }
    return result;
}

SfxResult DeleteTree(const std::wstring& path, const wchar_t* pattern, bool recurse) {
    SfxResult result = kOk;
    WIN32_FIND_DATAW found;
    FindHandle search(FindFirstFileW(path.c_str(), &found));
    if (!search.valid()) return kOk;
    const std::wstring prefix = FolderPart(path);
    do {
        // Entries that are not folders are left alone, and so are "." and ".."
        // (a pattern path would otherwise lead up into the parent).
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || IsDotEntry(found.cFileName)) continue;
        const std::wstring folder = prefix + found.cFileName;
        const std::wstring inner_path = JoinPath(folder, pattern);
        const std::wstring inner_prefix = FolderPart(inner_path);
        {
            WIN32_FIND_DATAW entry;
            FindHandle inner(FindFirstFileW(inner_path.c_str(), &entry));
            if (inner.valid()) {
                do {
                    if (IsDotEntry(entry.cFileName)) continue;
                    const std::wstring full = inner_prefix + entry.cFileName;
                    if (recurse && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                        const SfxResult sub = DeleteTree(full, pattern, recurse);
                        if (sub != kOk) result = sub;
                    } else {
                        DeleteFileRetry(full.c_str());
                    }
                } while (FindNextFileW(inner.get(), &entry));
            }
        }  // the search is closed before the folder goes: an open search keeps it busy
        if (!RemoveDirectoryW(folder.c_str())) {
            const DWORD error = GetLastError();
            if (error != 0) result = error;
        }
    } while (FindNextFileW(search.get(), &found));
    return result;
}
