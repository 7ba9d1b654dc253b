// The rules every sfxtool command follows for what it writes; see tool_outputs.h.
#include "tool_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tool_fd_io.h"

namespace sfxtool {
namespace {
// A path to remove on interrupt: with dir_fd >= 0 the name is relative to that open folder and
// goes through unlinkat, otherwise the path is removed whole, with everything under it.
struct Guard {
    std::string path;
    int dir_fd;
};
// State shared by the guarding calls, the commit and the signal-watching thread, always touched
// under lock: the guarded paths in the order they were added, and the output name the interrupt
// line reports.
struct Guards {
    std::mutex lock;
    std::vector<Guard> paths;
    std::string output;
};
// A function-local static, so the state exists on first use from any caller, including the watcher
// thread.
Guards& TheGuards() {
    static Guards guards;
    return guards;
}

// Read end for WatchSignals, write end for OnSignal; both stay -1 until InstallInterruptCleanup
// creates the pipe, and a read end >= 0 makes a second install do nothing.
int g_signal_pipe[2] = {-1, -1};

// Only what is safe in a signal handler: the number goes down a pipe to the thread
// that cleans up.
void OnSignal(int sig) {
    // The handled signals (SIGINT 2, SIGTERM 15) fit one byte, so a single one-byte write carries
    // the number whole.
    const unsigned char n = static_cast<unsigned char>(sig);
    const ssize_t ignored = ::write(g_signal_pipe[1], &n, 1);
    static_cast<void>(ignored);  // a full pipe already holds a signal to act on
}

void RemoveGuarded(const Guard& g) {
    if (g.dir_fd >= 0) {
        // A relative name is first unlinked as a file; only when that fails with EISDIR is it
        // removed as an empty folder.
        if (::unlinkat(g.dir_fd, g.path.c_str(), 0) != 0 && errno == EISDIR)
            ::unlinkat(g.dir_fd, g.path.c_str(), AT_REMOVEDIR);
        return;
    }
    // Threads still packing may add a file while the folder is being emptied: try
    // again until it is gone.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::error_code ec;
        std::filesystem::remove_all(g.path, ec);
        struct stat st;
        if (::lstat(g.path.c_str(), &st) != 0) return;
        ::usleep(10000);
    }
}

void WatchSignals() {
    unsigned char sig = 0;
    // Blocks until the first signal byte arrives; a read error other than EINTR ends the thread
    // with nothing removed.
    while (::read(g_signal_pipe[0], &sig, 1) != 1) {
        if (errno != EINTR) return;
    }
    Guards& guards = TheGuards();
    guards.lock.lock();  // held until the end: nothing may be committed any more
    // Newest first, so a path guarded later, which may lie inside an earlier guarded folder, goes
    // before that folder.
    for (auto it = guards.paths.rbegin(); it != guards.paths.rend(); ++it) RemoveGuarded(*it);
    if (guards.output.empty())
        std::fprintf(stderr, "sfxtool: interrupted\n");
    else
        std::fprintf(stderr, "sfxtool: interrupted; %s unchanged\n", guards.output.c_str());
    // Flushed by hand because _exit skips the stdio flush; the exit code is 128 + the number, so
    // SIGINT gives 130 and SIGTERM 143.
    std::fflush(stderr);
    ::_exit(128 + sig);
}

std::string Errno(int e) { return std::strerror(e); }

// The same device and inode is the same file even when it is reached through another name or a
// hard link.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
}  // namespace

bool IsStdStream(const std::string& path) { return path == "-"; }

bool IsStreamTarget(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

std::string InputProblem(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        const int e = errno;
        // errno is saved before the string building and strerror can change it; ENOENT adds the
        // hint to check the name.
        return "cannot read " + path + ": " + Errno(e) + (e == ENOENT ? "; check the name" : "");
    }
    if (S_ISDIR(st.st_mode)) return path + " is a folder; give a file";
    if (::access(path.c_str(), R_OK) != 0) return "cannot read " + path + ": " + Errno(errno);
    return std::string();
}

std::string OutputProblem(const std::string& output, const std::vector<std::string>& inputs, bool force,
                          OutputKind kind) {
    if (IsStdStream(output) || IsStreamTarget(output)) {
        if (kind == OutputKind::kStreamAllowed) return std::string();
        return output + " is " + (IsStdStream(output) ? "standard output" : "a device or pipe") +
               "; this command writes a file it checks and moves into place: name a file";
    }
    struct stat out;
    // stat follows links, so an output link that points at an input is reported as the same file
    // before the link check below.
    if (::stat(output.c_str(), &out) == 0) {
        for (const std::string& in : inputs) {
            struct stat st;
            if (!IsStdStream(in) && ::stat(in.c_str(), &st) == 0 && SameFile(st, out))
                return output + " is the same file as the input " + in +
                       "; sfxtool never writes over its inputs: name another output";
        }
    }
    // A missing output may be written; otherwise out is refilled by lstat so the link itself is
    // examined.
    if (::lstat(output.c_str(), &out) != 0) return std::string();
    if (S_ISLNK(out.st_mode))
        return output + " is a symbolic link; sfxtool does not write through links: name the file itself";
    if (S_ISDIR(out.st_mode)) return output + " is a folder; name a file to write";
    // force lifts only this last refusal: inputs, links and folders are refused even with --force.
    if (!force) return output + " exists; pass --force to replace it";
    return std::string();
}

void InstallInterruptCleanup() {
    // The watcher thread is started before any handler is set, so it is already reading by the
    // time a handler can write.
    if (g_signal_pipe[0] >= 0 || ::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    std::thread(WatchSignals).detach();
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    // A signal ignored at start (a job started in the background, nohup) stays ignored.
    for (const int sig : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &sa, nullptr);
    }
}

void GuardPath(const std::string& path, int dir_fd) {
    Guards& g = TheGuards();
    std::lock_guard<std::mutex> hold(g.lock);
    // dir_fd is stored as given and used by the cleanup as it is then, so that folder has to stay
    // open while the path is guarded.
    g.paths.push_back(Guard{path, dir_fd});
}

void UnguardPath(const std::string& path, int dir_fd) {
    Guards& g = TheGuards();
    std::lock_guard<std::mutex> hold(g.lock);
    // Both path and dir_fd must match, and only the first match is removed: a path guarded twice
    // needs two calls.
    auto it = std::find_if(g.paths.begin(), g.paths.end(),
                           [&](const Guard& x) { return x.path == path && x.dir_fd == dir_fd; });
    if (it != g.paths.end()) g.paths.erase(it);
}

void GuardOutputName(const std::string& output) {
    Guards& g = TheGuards();
    std::lock_guard<std::mutex> hold(g.lock);
    g.output = output;
}

bool CommitOutputs(bool (*fn)(void*), void* context) {
    Guards& g = TheGuards();
    // The lock is held across fn, so a signal arriving meanwhile leaves WatchSignals waiting until
    // fn is done and, on success, the guards are cleared. After a failed fn the guards stay, so a
    // later interrupt still removes the staged files.
    std::lock_guard<std::mutex> hold(g.lock);
    if (!fn(context)) return false;
    g.paths.clear();
    g.output.clear();
    return true;
}

bool MoveIntoPlace(const std::string& staged, const std::string& output) {
    struct Move {
        const std::string& from;
        const std::string& to;
        int error;
    } move{staged, output, 0};
    const bool moved = CommitOutputs(
        [](void* c) {
            Move& m = *static_cast<Move*>(c);
            const bool ok = ::rename(m.from.c_str(), m.to.c_str()) == 0;
            // errno is read right after rename, before unlocking can change it, and is restored to
            // the caller only on failure.
            m.error = errno;
            return ok;
        },
        &move);
    if (!moved) errno = move.error;
    return moved;
}

StagedOutput::~StagedOutput() {
    // Standard output is never closed; a device is closed with no error reported; a staged file
    // still named in staged_ was not committed, so it is unlinked and its guard dropped.
    if (to_stdout_) return;
    if (to_device_) {
        ::close(fd_);
        return;
    }
    if (fd_ >= 0) ::close(fd_);
    if (!staged_.empty()) {
        ::unlink(staged_.c_str());
        UnguardPath(staged_);
    }
}

bool StagedOutput::Begin(const std::string& output, bool force, std::string& error, int mode,
                         const std::string& stage_in) {
    output_ = output;
    force_ = force;
    if (IsStdStream(output)) {
        to_stdout_ = true;
        fd_ = STDOUT_FILENO;
        return true;
    }
    if (IsStreamTarget(output)) {
        fd_ = ::open(output.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error = "cannot write " + output + ": " + Errno(errno);
            return false;
        }
        to_device_ = true;
        return true;
    }
    // The name is recorded first, so an interrupt any time after this reports this output as
    // unchanged.
    GuardOutputName(output);
    // With output "a.exe" the staged file is "a.exe.tmp-" plus six characters chosen by mkstemp,
    // in the same folder, so the final rename stays on one file system.
    std::string pattern = stage_in.empty() ? output + ".tmp-XXXXXX" : stage_in + "/output-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        error = "cannot write beside " + output + ": " + Errno(errno);
        return false;
    }
    fd_ = fd;
    staged_ = pattern;
    // Guarded at once, so an interrupt from here until Commit removes it.
    GuardPath(staged_);
    if (mode < 0) {
        // The umask can only be read by setting it, so it is set to 0 and restored at once; with
        // umask 022 the mode becomes 0644, replacing the 0600 that mkstemp creates with.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd_, static_cast<mode_t>(mode));
    return true;
}

bool StagedOutput::Write(const void* bytes, size_t count) { return WriteFd(fd_, bytes, count); }

bool StagedOutput::Commit(std::string& error) {
    if (to_stdout_) return true;
    if (to_device_) {
        const int fd = fd_;
        fd_ = -1;
        to_device_ = false;
        if (::close(fd) == 0) return true;
        error = "cannot write " + output_ + ": " + Errno(errno);
        return false;
    }
    const int fd = fd_;
    // fd_ is cleared before the close, so the destructor never closes the descriptor a second
    // time, even when close fails.
    fd_ = -1;
    if (::close(fd) != 0) {
        error = "cannot write " + output_ + ": " + Errno(errno);
        return false;
    }
    struct Move {
        StagedOutput* self;
        int result;
        int error;
    } move{this, 0, 0};
    CommitOutputs(
        [](void* c) {
            Move& m = *static_cast<Move*>(c);
            // Without --force the move itself refuses a file that appeared meanwhile.
            const unsigned flags = m.self->force_ ? 0u : RENAME_NOREPLACE;
            m.result = ::renameat2(AT_FDCWD, m.self->staged_.c_str(), AT_FDCWD, m.self->output_.c_str(), flags);
            m.error = errno;
            return m.result == 0;
        },
        &move);
    // The outcome is read from move.result, which the callback sets whether or not the rename
    // succeeded.
    if (move.result != 0) {
        error = move.error == EEXIST ? output_ + " appeared while it was being written; pass --force to replace it"
                                     : "cannot write " + output_ + ": " + Errno(move.error);
        return false;
    }
    // An empty staged_ keeps the destructor from unlinking the output; its guard was already
    // released by CommitOutputs.
    staged_.clear();
    return true;
}

}  // namespace sfxtool
