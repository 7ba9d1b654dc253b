// Creating the working folder under the temporary directory, holding it, and deleting it.
#include "launcher/work_folder.h"

#include <windows.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "common/path_text.h"
#include "launcher/file_retry.h"
#include "launcher/handles_win.h"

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
    SfxResult RemoveFolder(const std::wstring& path) override {
        if (hold_ != nullptr) hold_->Release();
        if (RemoveDirectoryW(path.c_str())) return kOk;
        return GetLastError();
    }

private:
    FolderHold* hold_;
};

}  // namespace

SfxResult CreateWorkFolder(std::wstring& folder, const std::wstring& access_text) {
    folder.clear();
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
    std::unique_ptr<SecurityDescriptor> descriptor;
    if (!access_text.empty()) {
        descriptor.reset(new SecurityDescriptor(access_text));
        // No folder at all rather than one without the list it was meant to have.
        if (descriptor->get() == nullptr) return descriptor->error();
        attributes.lpSecurityDescriptor = descriptor->get();
    }
    const std::wstring temp = TempFolder();
    CreateDirectoryW(temp.c_str(), nullptr);  // normally there already

    const std::wstring stem = WorkFolderStem(temp);
    const uint32_t thread_id = GetCurrentThreadId();
    SfxResult result = ERROR_ALREADY_EXISTS;
    for (int letter = 0; letter < kWorkFolderLetters; ++letter) {
        const std::wstring candidate = WorkFolderCandidate(stem, letter, thread_id);
        // Creation, not a look beforehand, decides: between a look and a creation
        // another process could plant a folder of that name for us to write into.
        if (CreateDirectoryW(candidate.c_str(), descriptor ? &attributes : nullptr)) {
            folder = candidate;
            return kOk;
        }
        result = LastErrorOrGeneric();
        if (result != ERROR_ALREADY_EXISTS) break;
    }
    return result;
}

SfxResult DeleteTree(const std::wstring& path, const wchar_t* pattern, bool recurse) {
    PlatformTree tree;
    return DeleteTreeIn(tree, path, pattern, recurse);
}

SfxResult FolderHold::Hold(const std::wstring& folder) {
    Release();
    // Reading the listing is access enough for the sharing rules to apply (an open that
    // asks for attributes only would not count); no FILE_SHARE_DELETE, so nobody can
    // rename, move or delete the folder until it is let go. A link planted in its place
    // is opened as itself, and refused.
    HANDLE handle = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastErrorOrGeneric();
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        const DWORD error = LastErrorOrGeneric();
        CloseHandle(handle);
        return error;
    }
    const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (link || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(handle);
        return link ? kErrReparsePointMet : static_cast<SfxResult>(ERROR_DIRECTORY);
    }
    handle_ = handle;
    return kOk;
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

SfxResult CreateRunWorkFolder(std::wstring& folder, FolderHold& hold, bool elevated) {
    SfxResult result = CreateWorkFolder(folder, WorkFolderAccessText(elevated, CurrentUserSid()));
    if (result != kOk) return result;
    result = hold.Hold(folder);
    if (result != kOk) {
        // Whatever stands under that name now is not known to be ours: only an empty
        // folder is removed, nothing is deleted in it.
        RemoveDirectoryW(folder.c_str());
        folder.clear();
    }
    return result;
}

SfxResult RemoveRunWorkFolder(const std::wstring& folder, FolderHold& hold) {
    PlatformTree tree(&hold);
    const SfxResult result = DeleteTreeIn(tree, folder, L"*.*", false);
    hold.Release();
    return result;
}
