// The rules every sfxtool command follows for what it writes: an output is never one of
// the inputs, an existing output is replaced only with --force, nothing is written
// through a symbolic link, and an output appears whole or not at all (staged beside it,
// moved into place at the end; removed on failure and on SIGINT/SIGTERM).
#pragma once
#include <string>
#include <vector>

namespace sfxtool {

// The rules above and the exit codes, for sfxtool --help.
constexpr char kFilesAndExitCodes[] =
    "Outputs: an existing output is replaced only with --force (extract: a folder that is not empty); no output "
    "may be one of the inputs or a symbolic link; outputs appear whole or not at all. pack and unpack take - for "
    "standard input and output. Summaries go to stderr.\n"
    "Exit codes: 0 done; 1 refused or failed (one line on stderr, nothing written); 2 usage error (before any "
    "work); 130/143 interrupted by SIGINT/SIGTERM (the output unchanged). verify has codes of its own.";

// "-" as a file name: standard input or output.
bool IsStdStream(const std::string& path);
// A path (after links) to a device, pipe or socket, such as /dev/stdout or /dev/null:
// written as it is, with nothing to stage, replace or protect.
bool IsStreamTarget(const std::string& path);

// Why `path` cannot be read as an input file ("cannot read P: No such file or
// directory", "P is a folder; give a file"); empty when it can be opened.
std::string InputProblem(const std::string& path);

// Why `output` cannot be written: it is the same file (device and inode) as one of
// `inputs`, a symbolic link, a folder, or it exists and force is false; "-" or a device
// or pipe unless the command writes a stream (kStreamAllowed). Empty when it may be
// written. "-" inputs are skipped.
enum class OutputKind { kFileOnly, kStreamAllowed };
std::string OutputProblem(const std::string& output, const std::vector<std::string>& inputs, bool force,
                          OutputKind kind = OutputKind::kFileOnly);

// Installs the SIGINT/SIGTERM handling once, at start: on either signal every guarded
// path is removed, one line "sfxtool: interrupted; OUT unchanged" is printed (OUT the
// output named by GuardOutputName) and the process ends with 128 + the signal's number.
void InstallInterruptCleanup();

// A path (file, or folder with everything in it) to remove if the process is
// interrupted before Unguard. dir_fd >= 0: the name is relative to that open folder.
void GuardPath(const std::string& path, int dir_fd = -1);
void UnguardPath(const std::string& path, int dir_fd = -1);
// The output the interrupt line names; empty: "interrupted" alone.
void GuardOutputName(const std::string& output);
// Runs fn (the moves that put a command's outputs in place) with the interrupt cleanup
// held off; when it returns true every guard is released and no output is named, as one
// step, so that an interrupt never removes or misreports a committed output.
bool CommitOutputs(bool (*fn)(void*), void* context);

// Renames staged over output as the command's commit (CommitOutputs). False with
// errno set.
bool MoveIntoPlace(const std::string& staged, const std::string& output);

// A file written beside its final name and moved there at the end. "-" writes to
// standard output directly, a device or pipe (IsStreamTarget) is opened and written
// (nothing to stage).
class StagedOutput {
public:
    StagedOutput() = default;
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;
    ~StagedOutput();  // removes the staged file unless committed

    // Creates the staged file (mode 0666 less the umask, or `mode` when >= 0), beside
    // the output or in the folder stage_in (on the output's file system).
    bool Begin(const std::string& output, bool force, std::string& error, int mode = -1,
               const std::string& stage_in = std::string());
    int Fd() const { return fd_; }
    const std::string& StagedPath() const { return staged_; }
    // Writes all of count bytes; false with errno set.
    bool Write(const void* bytes, size_t count);
    // Closes the staged file and moves it to the output (only over an existing file
    // when force was given).
    bool Commit(std::string& error);

private:
    std::string output_;
    std::string staged_;
    int fd_ = -1;
    bool force_ = false;
    bool to_stdout_ = false;
    bool to_device_ = false;
};

}  // namespace sfxtool
