// Naming rule, access list and removal order of the working folder.
#include "launcher/work_folder.h"

#include <cstdio>

#include "common/path_text.h"

std::wstring WorkFolderStem(const std::wstring& temp_folder) {
    std::wstring stem = temp_folder;
    if (stem.empty() || stem.back() != L'\\') stem += L'\\';
    stem += kWorkFolderPrefix;
    return stem;
}

std::wstring WorkFolderCandidate(const std::wstring& stem, int letter, uint32_t thread_id) {
    if (letter < 0 || letter >= kWorkFolderLetters) return std::wstring();
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(thread_id % kWorkFolderDigitModulus));
    std::wstring name = stem;
    name += static_cast<wchar_t>(L'a' + letter);
    for (const char* d = digits; *d != '\0'; ++d) name += static_cast<wchar_t>(*d);
    return name;
}

std::wstring WorkFolderAccessText(bool elevated, const std::wstring& user_sid) {
    if (!elevated) return std::wstring();
    // D:P protected list; OICI: files and folders made inside inherit each entry; FA full
    // access; GRGX read and execute. SY: SYSTEM; BA: the Administrators group.
    std::wstring text = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    if (!user_sid.empty()) text += L"(A;OICI;GRGX;;;" + user_sid + L")";
    return text;
}

std::wstring WorkFolderBase(bool elevated, const std::wstring& temp_folder, const std::wstring& windows_folder) {
    if (!elevated || windows_folder.empty()) return temp_folder;
    return JoinPath(windows_folder, L"Temp");
}

size_t PlainFinalPath(wchar_t* path, size_t length) {
    const auto starts = [path, length](const char* prefix) {
        size_t i = 0;
        for (; prefix[i] != '\0'; ++i) {
            if (i >= length || path[i] != static_cast<wchar_t>(prefix[i])) return false;
        }
        return true;
    };
    if (starts("\\\\?\\UNC\\")) {
        path[6] = L'\\';  // "\\?\UNC\server" -> "\\server"
        return 6;
    }
    if (starts("\\\\?\\") && length >= 7 && path[5] == L':') return 4;
    return 0;
}

namespace {

bool IsDotEntry(const std::wstring& name) { return name == L"." || name == L".."; }

// path up to and including its last backslash (empty when it has none).
std::wstring FolderPart(const std::wstring& path) {
    const size_t cut = path.rfind(L'\\');
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

bool IsReparsePoint(const TreeEntry& entry) { return (entry.attributes & kAttributeReparsePoint) != 0; }
bool IsFolder(const TreeEntry& entry) { return (entry.attributes & kAttributeDirectory) != 0; }

}  // namespace

Status DeleteTreeIn(TreeFileSystem& fs, const std::wstring& path, const wchar_t* pattern, bool recurse) {
    Status result = kOk;
    std::vector<TreeEntry> found;
    if (!fs.List(path, found)) return kOk;
    const std::wstring prefix = FolderPart(path);
    for (const TreeEntry& top : found) {
        // Entries that are not folders are left alone, and so are "." and ".." (a pattern
        // path would otherwise lead up into the parent). A folder that is a link leads
        // somewhere else: what is there is not ours to delete.
        if (!IsFolder(top) || IsDotEntry(top.name) || IsReparsePoint(top)) continue;
        const std::wstring folder = prefix + top.name;
        const std::wstring inner_path = JoinPath(folder, pattern);
        const std::wstring inner_prefix = FolderPart(inner_path);
        std::vector<TreeEntry> entries;
        if (fs.List(inner_path, entries)) {
            for (const TreeEntry& entry : entries) {
                if (IsDotEntry(entry.name) || IsReparsePoint(entry)) continue;
                const std::wstring full = inner_prefix + entry.name;
                if (recurse && IsFolder(entry)) {
                    const Status sub = DeleteTreeIn(fs, full, pattern, recurse);
                    if (sub != kOk) result = sub;
                } else {
                    fs.RemoveFile(full);
                }
            }
        }
        const Status removed = fs.RemoveFolder(folder);
        if (removed != kOk) result = removed;
    }
    return result;
}
