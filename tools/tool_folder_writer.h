// Writing files into one folder without ever leaving it: everything is made relative
// to a handle of the folder opened once (openat/mkdirat/renameat, O_NOFOLLOW), files
// are first written under fresh names (O_CREAT|O_EXCL) and moved to their names only
// when all of them are whole, their times set through the open file (futimens). A
// symbolic link met on the way is refused, never followed. On failure (or SIGINT/
// SIGTERM) what was made is removed again.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sfxtool {

class FolderWriter {
public:
    FolderWriter() = default;
    FolderWriter(const FolderWriter&) = delete;
    FolderWriter& operator=(const FolderWriter&) = delete;
    ~FolderWriter();  // removes what was made unless committed

    // Opens path as the folder to write into, making it and missing parents. Refused:
    // a symbolic link, something else than a folder, a folder that holds anything
    // unless force.
    bool Open(const std::string& path, bool force, std::string& error);
    // Never replace this file (the input being extracted), even with force.
    void Protect(const struct stat& input) { protect_ = input, protected_ = true; }

    // Starts the file at `parts` (folders, then the file name) below the folder.
    // Returns its descriptor, or -1 with error set.
    int Begin(const std::vector<std::string>& parts, std::string& error);
    // The last file begun is whole: its time is set (seconds since 1970; negative: left
    // as made) and it is closed.
    bool Finish(int64_t time, std::string& error);
    // Moves every finished file to its name.
    bool Commit(std::string& error);

    const std::string& Path() const { return path_; }

private:
    struct Made {
        int parent;  // descriptor of the folder holding it (owned by folders_ or top)
        std::string name;
    };
    struct Pending {
        std::string temp;    // in the top folder
        int parent = -1;     // folder that gets the file
        std::string name;
        std::string shown;   // path for messages
    };
    int FolderOf(const std::vector<std::string>& parts, std::string& shown, std::string& error);
    void Remember(int parent, const std::string& name);

    std::string path_;
    int top_ = -1;
    std::vector<int> chain_;  // folders held on the way to top_ while making it
    bool force_ = false;
    bool committed_ = false;
    bool protected_ = false;
    struct stat protect_ {};
    std::map<std::string, int> folders_;  // relative folder path -> descriptor
    std::vector<Made> made_folders_;
    std::vector<Pending> pending_;
    int open_fd_ = -1;
    int counter_ = 0;
};

}  // namespace sfxtool
