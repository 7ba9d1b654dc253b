// Writing files into one folder without ever leaving it; see tool_folder_writer.h.
#include "tool_folder_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tool_names.h"
#include "tool_outputs.h"

namespace sfxtool {
namespace {
// Every folder made or entered below the caller's path opens with these flags: O_NOFOLLOW fails on
// a symbolic link, O_DIRECTORY on anything but a folder.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Empty parts are dropped, so "/a//b/" gives {"a", "b"}; "." and ".." stay as parts of their own.
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += path[i];
        }
    }
    return parts;
}

// Reads through a dup because closedir also closes the descriptor fdopendir was given, and top_
// must stay open. Any failure counts as not empty, so Open then refuses unless force.
bool IsEmptyFolder(int fd) {
    const int copy = ::dup(fd);
    if (copy < 0) return false;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return false;
    }
    bool empty = true;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// Why a name below a folder handle could not be opened as a folder.
std::string NotAFolder(int parent, const std::string& name, const std::string& shown, int e) {
    // The name is examined without following it, so a link is reported as a link whatever errno
    // the failed open gave.
    struct stat st;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return shown + " is a symbolic link; extract never follows links: remove it or name another folder";
    if (e == ENOTDIR) return shown + " is a file, not a folder; name a new or empty folder";
    return "cannot open the folder " + shown + ": " + std::strerror(e);
}
}  // namespace

// The open file is closed first; then, unless Commit succeeded, temporaries are unlinked and made
// folders removed newest first, so children go before their parents. Descriptors close last
// because the unlinks go through them.
FolderWriter::~FolderWriter() {
    if (open_fd_ >= 0) ::close(open_fd_);
    if (!committed_) {
        for (const Pending& p : pending_) {
            ::unlinkat(top_, p.temp.c_str(), 0);
            UnguardPath(p.temp, top_);
        }
        for (auto it = made_folders_.rbegin(); it != made_folders_.rend(); ++it) {
            ::unlinkat(it->parent, it->name.c_str(), AT_REMOVEDIR);
            UnguardPath(it->name, it->parent);
        }
    }
    for (auto& f : folders_)
        if (f.second != top_) ::close(f.second);
    if (top_ >= 0) ::close(top_);
    // chain_ holds the starting "/" or "." descriptor and every intermediate folder Open walked
    // through.
    for (int fd : chain_) ::close(fd);
}

// Called right after mkdirat succeeds and before the folder is opened, so a failure that follows
// still removes it in the destructor.
void FolderWriter::Remember(int parent, const std::string& name) {
    made_folders_.push_back(Made{parent, name});
    GuardPath(name, parent);
}

bool FolderWriter::Open(const std::string& path, bool force, std::string& error) {
    path_ = path;
    force_ = force;
    // O_NOFOLLOW here applies to the last part only; earlier parts of an existing path are
    // followed as the caller gave them.
    const int fd = ::open(path.c_str(), kFolderFlags);
    if (fd >= 0) {
        top_ = fd;
        if (!force && !IsEmptyFolder(top_)) {
            error = path + " is not empty; extract into a new or empty folder, or pass --force to replace the "
                           "files of the same names there";
            return false;
        }
        return true;
    }
    // Only a missing folder is made; any other error gets its reason from NotAFolder.
    if (errno != ENOENT) {
        error = NotAFolder(AT_FDCWD, path, path, errno);
        return false;
    }
    // Missing: made part by part, each made part held and entered without following
    // a link (the parts that already exist are the caller's own path).
    const std::vector<std::string> parts = SplitPath(path);
    // The walk starts at the root or the working folder as the path does; the start descriptor
    // goes into chain_ so the destructor closes it.
    int current = path[0] == '/' ? ::open("/", kFolderFlags) : ::open(".", kFolderFlags);
    if (current < 0) {
        error = "cannot open the folder " + path + ": " + std::strerror(errno);
        return false;
    }
    chain_.push_back(current);
    std::string shown = path[0] == '/' ? "" : ".";
    for (size_t i = 0; i < parts.size(); ++i) {
        // Builds the path for messages: "/x/y" gives "/x" then "/x/y", and "x/y" gives "x" then
        // "x/y".
        shown = (shown.empty() || shown == "." ? (path[0] == '/' ? "/" : "") : shown + "/") + parts[i];
        const bool last = i + 1 == parts.size();
        // Existing intermediate parts may be links, as the caller named them; the last part, and
        // every part made here, is opened with O_NOFOLLOW.
        int next = ::openat(current, parts[i].c_str(), last ? kFolderFlags : (O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(current, parts[i].c_str(), 0777) != 0) {
                error = "cannot make the folder " + shown + ": " + std::strerror(errno);
                return false;
            }
            Remember(current, parts[i]);
            next = ::openat(current, parts[i].c_str(), kFolderFlags);
        }
        if (next < 0) {
            error = NotAFolder(current, parts[i], shown, errno);
            return false;
        }
        if (last) {
            top_ = next;
        } else {
            chain_.push_back(next);
            current = next;
        }
    }
    // Reached for an empty path: open fails with ENOENT, SplitPath gives no parts, and the loop
    // never sets top_.
    if (top_ < 0) {
        error = "cannot open the folder " + path;
        return false;
    }
    return true;
}

// Opens or makes every folder in parts except the last, reusing descriptors cached in folders_
// under keys like "/a" and "/a/b", and builds shown ending in the file name. Returns the folder
// that gets the file, or -1; parts must not be empty.
int FolderWriter::FolderOf(const std::vector<std::string>& parts, std::string& shown, std::string& error) {
    int current = top_;
    std::string relative;
    shown = path_;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        relative += "/" + parts[i];
        shown += "/" + Shown(parts[i]);
        auto found = folders_.find(relative);
        if (found != folders_.end()) {
            current = found->second;
            continue;
        }
        // Opened with O_NOFOLLOW, so a link inside the output folder is refused rather than
        // followed out of it.
        int next = ::openat(current, parts[i].c_str(), kFolderFlags);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(current, parts[i].c_str(), 0777) != 0) {
                error = "cannot make the folder " + shown + ": " + std::strerror(errno);
                return -1;
            }
            Remember(current, parts[i]);
            next = ::openat(current, parts[i].c_str(), kFolderFlags);
        }
        if (next < 0) {
            error = NotAFolder(current, parts[i], shown, errno);
            return -1;
        }
        // The cache owns this descriptor; the destructor closes it.
        folders_[relative] = next;
        current = next;
    }
    shown += "/" + Shown(parts.back());
    return current;
}

int FolderWriter::Begin(const std::vector<std::string>& parts, std::string& error) {
    if (parts.empty()) {
        error = "an entry has an empty name";
        return -1;
    }
    Pending p;
    p.parent = FolderOf(parts, p.shown, error);
    if (p.parent < 0) return -1;
    p.name = parts.back();
    // Comparing descriptors works because one relative folder always yields the same cached
    // descriptor, and top-level files all share top_.
    for (const Pending& other : pending_) {
        if (other.parent == p.parent && other.name == p.name) {
            error = p.shown + " would be written twice (two entries of that name); the installer is damaged";
            return -1;
        }
    }
    struct stat st;
    // The existing name is examined without following it; device and inode numbers match it
    // against the protected input, which force cannot override.
    if (::fstatat(p.parent, p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (protected_ && st.st_dev == protect_.st_dev && st.st_ino == protect_.st_ino) {
            error = p.shown + " is the installer being extracted; extract into another folder";
            return -1;
        }
        if (S_ISDIR(st.st_mode)) {
            error = p.shown + " is a folder; an entry of that name cannot be written there";
            return -1;
        }
        if (!force_) {
            error = p.shown + " exists; pass --force to replace it";
            return -1;
        }
    }
    int fd = -1;
    // Temporary names join the process id and a counter; EEXIST moves to the next counter, up to
    // 100 tries, and any other error stops at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char temp[64];
        std::snprintf(temp, sizeof temp, ".sfxtool-%ld-%d.part", static_cast<long>(::getpid()), counter_++);
        fd = ::openat(top_, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            p.temp = temp;
            GuardPath(p.temp, top_);
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        error = "cannot write into " + path_ + ": " + std::strerror(errno);
        return -1;
    }
    pending_.push_back(p);
    // Only one file is open at a time; Finish acts on this descriptor and on pending_.back().
    open_fd_ = fd;
    return fd;
}

bool FolderWriter::Finish(int64_t time, std::string& error) {
    // Access and modification time both get time, with zero nanoseconds.
    const timespec times[2] = {{static_cast<time_t>(time), 0}, {static_cast<time_t>(time), 0}};
    // A file whose time cannot be set is still the right file. Negative: left as made.
    if (time >= 0) static_cast<void>(::futimens(open_fd_, times));
    const int fd = open_fd_;
    open_fd_ = -1;
    // close can report a delayed write error, so its failure fails the file.
    if (::close(fd) != 0) {
        error = "cannot write " + pending_.back().shown + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool FolderWriter::Commit(std::string& error) {
    struct Move {
        FolderWriter* self;
        std::string failed;
        int error;
    } move{this, std::string(), 0};
    // The moves run as the callback passed to CommitOutputs with move as its context; the lambda
    // captures nothing, so it reaches the writer and hands back the failing name and errno through
    // Move.
    const bool moved = CommitOutputs(
        [](void* c) {
            Move& m = *static_cast<Move*>(c);
            FolderWriter& w = *m.self;
            for (const Pending& p : w.pending_) {
                // Without force, RENAME_NOREPLACE makes the move fail with EEXIST when the name
                // appeared after Begin checked it; with force the file is replaced.
                const unsigned flags = w.force_ ? 0u : RENAME_NOREPLACE;
                if (::renameat2(w.top_, p.temp.c_str(), p.parent, p.name.c_str(), flags) != 0) {
                    m.failed = p.shown;
                    m.error = errno;
                    // Files already moved stay moved; committed_ stays false, so the destructor
                    // still removes the temporaries not yet moved and any made folder left empty.
                    return false;
                }
            }
            w.committed_ = true;
            return true;
        },
        &move);
    if (!moved) {
        error = move.error == EEXIST ? move.failed + " appeared while extracting; pass --force to replace it"
                                     : "cannot write " + move.failed + ": " + std::strerror(move.error);
        return false;
    }
    return true;
}

}  // namespace sfxtool
