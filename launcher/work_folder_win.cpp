// Creating the working folder under the temporary directory, holding it, and deleting it.
#include "launcher/work_folder.h"

#include <windows.h>
#include <sddl.h>

#include <memory>
#include <new>
#include <vector>

#include "common/path_text.h"
#include "launcher/file_retry.h"
#include "launcher/handles_win.h"
#include "storage/nt_files_win.h"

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

// A security descriptor made from SDDL text, freed with LocalFree.
class SecurityDescriptor {
public:
    explicit SecurityDescriptor(const std::wstring& text) {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor_,
                                                                  nullptr)) {
            error_ = LastErrorOrGeneric();
            descriptor_ = nullptr;
        }
    }
    ~SecurityDescriptor() {
        if (descriptor_ != nullptr) LocalFree(descriptor_);
    }
    SecurityDescriptor(const SecurityDescriptor&) = delete;
    SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;
    PSECURITY_DESCRIPTOR get() const { return descriptor_; }
    DWORD error() const { return error_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    DWORD error_ = 0;
};

// The token of this process, open for queries.
class ProcessToken {
public:
    ProcessToken() {
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token_)) token_ = nullptr;
    }
    ~ProcessToken() {
        if (token_ != nullptr) CloseHandle(token_);
    }
    ProcessToken(const ProcessToken&) = delete;
    ProcessToken& operator=(const ProcessToken&) = delete;
    // The information of one class, or nothing.
    std::vector<BYTE> Query(TOKEN_INFORMATION_CLASS kind) const {
        DWORD size = 0;
        if (token_ == nullptr) return {};
        GetTokenInformation(token_, kind, nullptr, 0, &size);
        if (size == 0) return {};
        std::vector<BYTE> data(size);
        if (!GetTokenInformation(token_, kind, data.data(), size, &size)) return {};
        return data;
    }

private:
    HANDLE token_ = nullptr;
};

// The platform's file system for the folder removal. hold, when given, is let go
// before a folder is removed: an open handle on it would keep it.
class PlatformTree : public TreeFileSystem {
public:
    explicit PlatformTree(FolderHold* hold = nullptr) : hold_(hold) {}
    bool List(const std::wstring& path, std::vector<TreeEntry>& entries) override {
        WIN32_FIND_DATAW found;
        FindHandle search(FindFirstFileW(path.c_str(), &found));
        if (!search.valid()) return false;
        // The search is closed before anything goes: an open search keeps its folder busy.
        do {
            entries.push_back(TreeEntry{found.cFileName, found.dwFileAttributes});
        } while (FindNextFileW(search.get(), &found));
        return true;
    }
    void RemoveFile(const std::wstring& path) override { DeleteFileRetry(path.c_str()); }
    Status RemoveFolder(const std::wstring& path) override {
        if (hold_ != nullptr) hold_->Release();
        if (RemoveDirectoryW(path.c_str())) return kOk;
        return GetLastError();
    }

private:
    FolderHold* hold_;
};

}  // namespace

Status DeleteTree(const std::wstring& path, const wchar_t* pattern, bool recurse) {
    PlatformTree tree;
    return DeleteTreeIn(tree, path, pattern, recurse);
}

void FolderHold::Release() {
    if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

bool ProcessIsElevated() {
    ProcessToken token;
    const std::vector<BYTE> elevation = token.Query(TokenElevation);
    if (elevation.size() >= sizeof(TOKEN_ELEVATION)) {
        return reinterpret_cast<const TOKEN_ELEVATION*>(elevation.data())->TokenIsElevated != 0;
    }
    // Systems before Vista know no elevation: an administrator's programs have the
    // rights in force, so membership of Administrators decides.
    SID_IDENTIFIER_AUTHORITY nt_authority = {SECURITY_NT_AUTHORITY};
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                  0, 0, 0, 0, &administrators)) {
        return false;
    }
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
    FreeSid(administrators);
    return member != FALSE;
}

std::wstring CurrentUserSid() {
    ProcessToken token;
    const std::vector<BYTE> user = token.Query(TokenUser);
    if (user.size() < sizeof(TOKEN_USER)) return std::wstring();
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &text)) {
        return std::wstring();
    }
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

namespace {

// The system's own Windows folder: GetSystemWindowsDirectoryW, not the per-user folder
// that GetWindowsDirectoryW gives a program under terminal services.
std::wstring SystemWindowsFolder() {
    wchar_t buffer[MAX_PATH + 1];
    const UINT length = GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return std::wstring();
    return std::wstring(buffer, length);
}

// The held folder's path as the system resolves it now (Vista and later, looked up at
// run time), or fallback.
std::wstring FinalPathOf(HANDLE folder, const std::wstring& fallback) {
    using FinalPathFn = DWORD(WINAPI*)(HANDLE, wchar_t*, DWORD, DWORD);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto final_path = reinterpret_cast<FinalPathFn>(
        reinterpret_cast<void*>(kernel != nullptr ? GetProcAddress(kernel, "GetFinalPathNameByHandleW") : nullptr));
    if (final_path == nullptr) return fallback;
    wchar_t buffer[MAX_PATH + 8];
    const DWORD length = final_path(folder, buffer, MAX_PATH + 8, 0);
    if (length == 0 || length >= MAX_PATH + 8) return fallback;
    const size_t start = PlainFinalPath(buffer, length);
    return std::wstring(buffer + start, length - start);
}

}  // namespace

Status CreateWorkFolderIn(const std::wstring& base, const std::wstring& access_text, std::wstring& folder,
                             FolderHold& hold) {
    folder.clear();
    hold.Release();
    std::unique_ptr<SecurityDescriptor> descriptor;
    if (!access_text.empty()) {
        descriptor.reset(new (std::nothrow) SecurityDescriptor(access_text));
        if (!descriptor) return ERROR_NOT_ENOUGH_MEMORY;
        // No folder at all rather than one without the list it was meant to have.
        if (descriptor->get() == nullptr) return descriptor->error();
    }
    CreateDirectoryW(base.c_str(), nullptr);  // normally there already
    UniqueHandle parent(CreateFileW(base.c_str(), FILE_LIST_DIRECTORY | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!parent.valid()) return LastErrorOrGeneric();

    const uint32_t thread_id = GetCurrentThreadId();
    SfxResult result = ERROR_ALREADY_EXISTS;
    for (int letter = 0; letter < kWorkFolderLetters; ++letter) {
        // Creation, not a look beforehand, decides: between a look and a creation
        // another process could plant a folder of that name for us to write into.
        const std::wstring name = WorkFolderCandidate(kWorkFolderPrefix, letter, thread_id);
        HANDLE made = nullptr;
        // Reading the listing and adding to it; no FILE_SHARE_DELETE, so nobody can rename,
        // move or delete the folder while it is held.
        result = NtOpenRelative(parent.get(), name.c_str(),
                                FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE |
                                    FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, kNtCreate, kNtDirectory,
                                descriptor ? descriptor->get() : nullptr, &made);
        if (result == kOk) {
            hold.Adopt(made);
            folder = FinalPathOf(made, JoinPath(base, name.c_str()));
            return kOk;
        }
        if (result != ERROR_ALREADY_EXISTS) break;
    }
    return result;
}

Status CreateWorkFolder(std::wstring& folder, FolderHold& hold, const std::wstring& access_text) {
    return CreateWorkFolderIn(TempFolder(), access_text, folder, hold);
}

Status CreateRunWorkFolder(std::wstring& folder, FolderHold& hold, bool elevated) {
    const std::wstring base = WorkFolderBase(elevated, TempFolder(), SystemWindowsFolder());
    return CreateWorkFolderIn(base, WorkFolderAccessText(elevated, CurrentUserSid()), folder, hold);
}

Status RemoveRunWorkFolder(const std::wstring& folder, FolderHold& hold) {
    PlatformTree tree(&hold);
    const Status result = DeleteTreeIn(tree, folder, L"*.*", false);
    hold.Release();
    return result;
}
