// What the launcher decides about places other programs can reach: the working folder's
// access list, the removal that never follows a link, and which product folders count.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "launcher/installed_product.h"
#include "launcher/work_folder.h"

namespace {

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(LauncherWorkFolderAccess, ElevatedRunsGetAProtectedList) {
    const std::wstring sid = L"S-1-5-21-1004336348-1177238915-682003330-512";
    const struct {
        const char* name;
        bool elevated;
        std::wstring user_sid;
        std::wstring expected;
    } cases[] = {
        {"elevated", true, sid,
         L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;GRGX;;;S-1-5-21-1004336348-1177238915-682003330-512)"},
        // Without the user's SID the folder is still protected; the user then reaches it
        // through Administrators while elevated, and not at all otherwise.
        {"elevated_user_unknown", true, L"", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"},
        // Not elevated: no list of our own, the folder inherits TEMP's as it always did.
        {"not_elevated", false, sid, L""},
        {"not_elevated_user_unknown", false, L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Narrow(WorkFolderAccessText(c.elevated, c.user_sid)), Narrow(c.expected));
    }
}

// Elevated runs work in the system's temporary folder, never in the user's TEMP.
TEST(LauncherWorkFolderAccess, ElevatedRunsWorkInTheSystemTemporaryFolder) {
    EXPECT_EQ(WorkFolderBase(true, L"C:\\Users\\u\\Temp", L"C:\\Windows"), L"C:\\Windows\\Temp");
    EXPECT_EQ(WorkFolderBase(true, L"C:\\Users\\u\\Temp", L"C:\\Windows\\"), L"C:\\Windows\\Temp");
    EXPECT_EQ(WorkFolderBase(false, L"C:\\Users\\u\\Temp", L"C:\\Windows"), L"C:\\Users\\u\\Temp");
}

TEST(LauncherWorkFolderAccess, FinalPathsInPlainForm) {
    const struct {
        const wchar_t* final_path;
        const wchar_t* plain;
    } cases[] = {
        {L"\\\\?\\C:\\Windows\\Temp\\_ve_sfx.tm~a00001", L"C:\\Windows\\Temp\\_ve_sfx.tm~a00001"},
        {L"\\\\?\\UNC\\server\\share\\t", L"\\\\server\\share\\t"},
        // Other forms stay as they are: a volume name, a plain path.
        {L"\\\\?\\Volume{0}\\t", L"\\\\?\\Volume{0}\\t"},
        {L"C:\\t", L"C:\\t"},
        {L"\\\\?\\", L"\\\\?\\"},
    };
    for (const auto& c : cases) {
        std::wstring path = c.final_path;
        const size_t start = PlainFinalPath(&path[0], path.size());
        EXPECT_EQ(Narrow(path.substr(start)), Narrow(c.plain));
    }
}

// A file system in memory. Entries are full paths with backslashes; a link (reparse point)
// names its target, which is listed when the link is searched into.
class FakeTree : public TreeFileSystem {
public:
    void AddFolder(const std::wstring& path, uint32_t extra = 0) { attributes_[path] = kAttributeDirectory | extra; }
    void AddFile(const std::wstring& path, uint32_t extra = 0) { attributes_[path] = extra; }
    void AddLink(const std::wstring& path, const std::wstring& target, bool folder) {
        attributes_[path] = kAttributeReparsePoint | (folder ? kAttributeDirectory : 0);
        links_[path] = target;
    }
    bool Exists(const std::wstring& path) const { return attributes_.count(path) != 0; }

    bool List(const std::wstring& path, std::vector<TreeEntry>& entries) override {
        searches.push_back(path);
        const bool pattern = path.size() >= 4 && path.compare(path.size() - 4, 4, L"\\*.*") == 0;
        if (!pattern) {
            auto it = attributes_.find(path);
            if (it == attributes_.end()) return false;
            entries.push_back({path.substr(path.rfind(L'\\') + 1), it->second});
            return true;
        }
        // A search into a link lists what the link leads to, as the platform would.
        std::wstring folder = path.substr(0, path.size() - 4);
        if (links_.count(folder)) folder = links_[folder];
        if (!attributes_.count(folder)) return false;
        entries.push_back({L".", kAttributeDirectory});
        entries.push_back({L"..", kAttributeDirectory});
        for (const auto& item : attributes_) {
            const std::wstring& p = item.first;
            if (p.size() > folder.size() + 1 && p.compare(0, folder.size() + 1, folder + L"\\") == 0 &&
                p.find(L'\\', folder.size() + 1) == std::wstring::npos) {
                entries.push_back({p.substr(folder.size() + 1), item.second});
            }
        }
        return true;
    }
    void RemoveFile(const std::wstring& path) override {
        deleted.push_back(Narrow(path));
        // Deleting through a path that leads into a link's target deletes the target's file.
        attributes_.erase(Resolve(path));
    }
    Status RemoveFolder(const std::wstring& path) override {
        removals.push_back(Narrow(path));
        const std::wstring real = Resolve(path);
        for (const auto& item : attributes_) {
            if (item.first.compare(0, real.size() + 1, real + L"\\") == 0) return 145;  // not empty
        }
        attributes_.erase(real);
        return 0;
    }

    std::vector<std::wstring> searches;
    std::vector<std::string> deleted;
    std::vector<std::string> removals;

private:
    std::wstring Resolve(const std::wstring& path) const {
        for (const auto& link : links_) {
            const std::wstring& from = link.first;
            if (path.compare(0, from.size() + 1, from + L"\\") == 0) return link.second + path.substr(from.size());
        }
        return path;
    }
    std::map<std::wstring, uint32_t> attributes_;
    std::map<std::wstring, std::wstring> links_;
};

const wchar_t kWork[] = L"C:\\T\\_ve_sfx.tm~a00001";
const wchar_t kElsewhere[] = L"C:\\Users\\me\\Documents";

std::wstring In(const wchar_t* folder, const wchar_t* name) { return std::wstring(folder) + L"\\" + name; }

// Files elsewhere that a link in the working folder leads to.
void AddElsewhere(FakeTree& tree) {
    tree.AddFolder(kElsewhere);
    tree.AddFile(In(kElsewhere, L"thesis.doc"));
    tree.AddFolder(In(kElsewhere, L"photos"));
    tree.AddFile(In(kElsewhere, L"photos\\a.jpg"));
}

TEST(LauncherDeleteTree, LinksAreSkippedAtEitherLevel) {
    const struct {
        const char* name;
        bool work_is_link;     // the working folder itself was replaced by a link
        bool folder_link;      // a link to a folder inside it
        bool file_link;        // a link to a file inside it
        bool recurse;
        SfxResult expected;
        bool work_stays;
    } cases[] = {
        {"plain_files_only", false, false, false, false, 0, false},
        {"folder_link_inside", false, true, false, false, 145, true},
        {"folder_link_inside_recursing", false, true, false, true, 145, true},
        {"file_link_inside", false, false, true, false, 145, true},
        {"working_folder_is_a_link", true, false, false, false, 0, true},
        {"working_folder_is_a_link_recursing", true, false, false, true, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTree tree;
        AddElsewhere(tree);
        if (c.work_is_link) {
            tree.AddLink(kWork, kElsewhere, true);
        } else {
            tree.AddFolder(kWork);
            tree.AddFile(In(kWork, L"setup.ovr"));
            tree.AddFile(In(kWork, L"velmo.setup"));
            if (c.folder_link) tree.AddLink(In(kWork, L"docs"), kElsewhere, true);
            if (c.file_link) tree.AddLink(In(kWork, L"thesis.doc"), In(kElsewhere, L"thesis.doc"), false);
        }

        EXPECT_EQ(DeleteTreeIn(tree, kWork, L"*.*", c.recurse), c.expected);

        // Nothing a link leads to is touched, by deletion or by a search into it.
        EXPECT_TRUE(tree.Exists(In(kElsewhere, L"thesis.doc")));
        EXPECT_TRUE(tree.Exists(In(kElsewhere, L"photos\\a.jpg")));
        EXPECT_TRUE(tree.Exists(kElsewhere));
        for (const std::wstring& search : tree.searches) {
            EXPECT_EQ(search.find(L"docs\\"), std::wstring::npos) << Narrow(search);
        }
        for (const std::string& path : tree.deleted) {
            EXPECT_EQ(path.find("docs"), std::string::npos) << path;
            EXPECT_EQ(path.find("thesis"), std::string::npos) << path;
        }
        EXPECT_EQ(tree.Exists(kWork), c.work_stays);
        if (c.work_is_link) {
            EXPECT_TRUE(tree.deleted.empty());
            EXPECT_TRUE(tree.removals.empty());
        } else {
            // Our own files go whatever else is there.
            EXPECT_FALSE(tree.Exists(In(kWork, L"setup.ovr")));
            EXPECT_FALSE(tree.Exists(In(kWork, L"velmo.setup")));
            EXPECT_EQ(tree.removals, std::vector<std::string>{Narrow(kWork)});
        }
    }
}

TEST(LauncherDeleteTree, SubfoldersStayWithoutRecursionAndGoWithIt) {
    for (bool recurse : {false, true}) {
        SCOPED_TRACE(recurse);
        FakeTree tree;
        tree.AddFolder(kWork);
        tree.AddFile(In(kWork, L"setup.ovr"));
        tree.AddFolder(In(kWork, L"sub"));
        tree.AddFile(In(kWork, L"sub\\inner.bin"));
        EXPECT_EQ(DeleteTreeIn(tree, kWork, L"*.*", recurse), recurse ? 0u : 145u);
        EXPECT_EQ(tree.Exists(In(kWork, L"sub\\inner.bin")), !recurse);
        EXPECT_EQ(tree.Exists(kWork), !recurse);
        EXPECT_FALSE(tree.Exists(In(kWork, L"setup.ovr")));
    }
}

TEST(LauncherProductFolder, OnlyFullPathsCount) {
    const struct {
        const wchar_t* folder;
        bool usable;
    } cases[] = {
        {L"C:\\Program Files\\Velmo", true},
        {L"z:\\", true},
        {L"\\\\server\\share\\Velmo", true},
        {L"\\\\?\\C:\\Velmo", true},
        {L"", false},
        {L"Velmo", false},
        {L".", false},
        {L"..\\Velmo", false},
        {L"C:", false},
        {L"C:Velmo", false},
        {L"\\Program Files\\Velmo", false},
        {L"/Program Files/Velmo", false},
        {L"1:\\Velmo", false},
        {L"C;\\Velmo", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsUsableProgramFolder(c.folder), c.usable) << Narrow(c.folder);
    EXPECT_FALSE(IsUsableProgramFolder(nullptr));
}

}  // namespace
