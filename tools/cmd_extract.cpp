// sfxtool extract: what the installer itself writes into its working folder: the
// main program unpacked as "setup.ovr" and every entry raw, with its time. Written
// through a handle of the folder, never through a link, and only once all of it is
// whole (tool_folder_writer.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "common/wide_utf8.h"
#include "signature/key_sets.h"
#include "signature/keys.h"
#include "tool_fd_io.h"
#include "tool_folder_writer.h"
#include "tool_installer.h"
#include "tool_names.h"
#include "tool_keys.h"
#include "tool_outputs.h"
#include "tool_record_stream.h"
#include "tool_usage.h"

namespace {
// Extracts a signed installer into a folder: the arguments are checked, a public key directory is
// loaded if one is given, and the installer is opened and verified unless --no-verify is set. A
// FolderWriter is then set up with the installer's stat and opened on the folder. WriteMainProgram
// streams the main program's record through RegionSource into UnpackRecordStream and writes the
// result as the file named by kMainProgramFile. WriteEntry then copies each entry's stored bytes
// unchanged, through one buffer of kCopyPiece bytes shared by every entry. Each file goes through
// out.Begin, writes to the descriptor it returns, then out.Finish, and the first fault ends the
// run before Commit is called.
constexpr char kMainProgramFile[] = "setup.ovr";
// 1 << 20 is 1048576 bytes. This is the size of the copy buffer and the largest single read and
// write in WriteEntry.
constexpr uint32_t kCopyPiece = 1u << 20;

// Filled in by the CLI11 options in SetupExtract. An empty keys string makes RunExtract pass
// nullptr key sets, so the compiled-in sets are used.
struct ExtractOptions {
    std::string input;
    std::string folder;
    std::string keys;
    bool no_verify = false;
    bool force = false;
    bool quiet = false;
};

// A region of the installer read in order (the main program's record).
class RegionSource : public storage_detail::PackedSource {
public:
    // The file is positioned once, here, so Pull only reads forward from there. The CGenFile is
    // the archive's own, so nothing else may seek it until this source is used up.
    RegionSource(CGenFile& file, uint32_t offset, uint32_t size) : file_(file), left_(size) {
        file_.Seek(static_cast<int32_t>(offset), FileOrigin::kFromStart);
    }
    // The request is capped at the bytes left in the region, so the end of the region reads as 0.
    // For example, a size of 10 pulled 4 at a time gives 4, 4, 2, then 0.
    uint32_t Pull(uint8_t* dst, uint32_t count) override {
        const uint32_t want = count < left_ ? count : left_;
        uint32_t got = 0;
        if (want != 0) file_.Read(dst, want, &got);  // a failed read delivers what it delivered
        left_ -= got;
        return got;
    }

private:
    CGenFile& file_;
    uint32_t left_;
};

// Adapts a bare descriptor to RecordWriter. It has no destructor, so the descriptor is never
// closed here.
class FdWriter : public sfxtool::RecordWriter {
public:
    explicit FdWriter(int fd) : fd_(fd) {}
    bool Put(const uint8_t* bytes, uint32_t count) override { return sfxtool::WriteFd(fd_, bytes, count); }

private:
    int fd_;
};

// The parts of an entry name ("sub\x" -> sub, x); "." parts name the folder itself.
std::vector<std::string> NameParts(const std::string& name) {
    std::vector<std::string> parts;
    std::string part;
    // The loop runs to name.size() inclusive so the last part is flushed. Both separators count,
    // and empty or "." parts are dropped, so "a\\.\\b/c" gives a, b, c. A name made only of
    // separators and dots gives an empty list.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '\\' || name[i] == '/') {
            if (!part.empty() && part != ".") parts.push_back(part);
            part.clear();
        } else {
            part += name[i];
        }
    }
    return parts;
}

// Returns an empty string on success, otherwise the message. write_failed is checked before the
// unpacking fault, so a failed write is reported with its own errno instead of whatever the record
// stream reported. Finish gets -1 where WriteEntry passes the entry's time.
std::string WriteMainProgram(CSfxArchive& archive, sfxtool::FolderWriter& out) {
    std::string error;
    const int fd = out.Begin({kMainProgramFile}, error);
    if (fd < 0) return error;
    RegionSource source(archive.File(), archive.MainProgramOffset(), archive.MainProgramSize());
    FdWriter writer(fd);
    PackageHead facts;
    bool write_failed = false;
    int write_errno = 0;
    const std::string fault =
        sfxtool::UnpackRecordStream(source, "the main program's record", writer, facts, write_failed, write_errno);
    if (write_failed) return "cannot write " + out.Path() + "/" + kMainProgramFile + ": " + std::strerror(write_errno);
    if (!fault.empty()) return fault;
    return out.Finish(-1, error) ? std::string() : error;
}

std::string WriteEntry(CSfxArchive& archive, const SfxEntry& e, sfxtool::FolderWriter& out, uint8_t* buffer) {
    const std::string name = sfxtool::Shown(WidePathToNative(e.name.c_str()));
    // The name is checked before any output file is begun, so a bad name leaves nothing half-made
    // in the folder.
    if (!IsSafeEntryName(e.name))
        return "the entry \"" + name +
               "\" would leave the folder or names a device; the installer is damaged or hostile";
    CGenFile& file = archive.File();
    const uint32_t file_size = file.GetSize();
    // The size is compared with file_size - e.offset, so the sum offset + size is never formed and
    // cannot wrap. For example, a file of 1000 bytes with offset 900 and size 200 gives 200 > 100,
    // so the entry is refused.
    if (e.offset > file_size || e.size > file_size - e.offset)
        return "the entry \"" + name + "\" lies past the end of the installer; it is damaged";
    std::string error;
    const int fd = out.Begin(NameParts(WidePathToNative(e.name.c_str())), error);
    if (fd < 0) return error;
    FdWriter writer(fd);
    // The read position is set for each entry because the main program's unpacking and earlier
    // entries have moved it.
    file.Seek(static_cast<int32_t>(e.offset), FileOrigin::kFromStart);
    for (uint32_t done = 0; done < e.size;) {
        // n is the smaller of the bytes left and 1 MiB, so 2.5 MiB is copied as 1 MiB, 1 MiB and
        // 0.5 MiB. A zero-size entry skips the loop and is still created and finished.
        const uint32_t n = e.size - done < kCopyPiece ? e.size - done : kCopyPiece;
        uint32_t got = 0;
        // A short read counts as a failure, because the entry's size promised exactly n more
        // bytes.
        if (!file.Read(buffer, n, &got) || got != n) return "cannot read the entry \"" + name + "\" from the installer";
        if (!writer.Put(buffer, n)) return "cannot write into " + out.Path() + ": " + std::strerror(errno);
        done += n;
    }
    return out.Finish(e.time, error) ? std::string() : error;
}

// Returns the process exit code. Fail supplies the error code, and 0 means every file was written
// and committed.
int RunExtract(const ExtractOptions& o) {
    if (sfxtool::IsStdStream(o.input))
        sfxtool::UsageError("extract reads the installer more than once and cannot take it from standard input; "
                             "save it to a file first");
    if (sfxtool::IsStdStream(o.folder))
        sfxtool::UsageError("extract writes a folder, which standard output cannot hold; name a folder");
    std::string problem = sfxtool::InputProblem(o.input);
    if (!problem.empty()) return sfxtool::Fail(problem);
    // The key sets are filled only when --public-keys was given. Otherwise they stay unused and
    // nullptr is passed below.
    DsaKeySet sets[kKeySetCount];
    const bool own_keys = !o.keys.empty();
    if (own_keys) {
        StatusText room;
        const Status loaded = LoadPublicKeyDirectory(o.keys, sets, room);
        if (!loaded.ok()) return sfxtool::Fail(loaded.detail());
    }
    std::string error;
    sfxtool::OpenedInstaller installer;
    if (sfxtool::OpenInstaller(o.input, !o.no_verify, own_keys ? sets : nullptr, installer, error) != kOk)
        return sfxtool::Fail(error + (o.no_verify ? "" : " (--no-verify looks anyway)"));
    CSfxArchive& archive = installer.archive;
    // The installer is stat'ed by path after it was opened, and the result goes to out.Protect
    // before the folder is opened.
    struct stat input_stat;
    if (::stat(o.input.c_str(), &input_stat) != 0)
        return sfxtool::Fail("cannot read " + o.input + ": " + std::strerror(errno));

    sfxtool::GuardOutputName(o.folder);
    sfxtool::FolderWriter out;
    out.Protect(input_stat);
    if (!out.Open(o.folder, o.force, error)) return sfxtool::Fail(error);
    std::string fault = WriteMainProgram(archive, out);
    // Allocated once, after the main program, and reused by every entry.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCopyPiece]);
    for (const SfxEntry& e : archive.Entries()) {
        // The fault is tested at the top of the loop, so a failure writing the main program stops
        // the run before any entry is begun.
        if (!fault.empty()) break;
        fault = WriteEntry(archive, e, out, buffer.get());
    }
    // Returning here skips Commit, which is what the message's "nothing was extracted" relies on.
    if (!fault.empty()) return sfxtool::Fail(fault + "; nothing was extracted into " + o.folder);
    if (!out.Commit(error)) return sfxtool::Fail(error);
    if (!o.quiet)
        std::fprintf(stderr, "extracted %s into %s: %s and %zu entries\n", o.input.c_str(), o.folder.c_str(),
                     kMainProgramFile, archive.Entries().size());
    return 0;
}

// The options live in a shared_ptr captured by the callback, so they outlive this function.
// exit_code is captured by reference, so the caller's int must outlive command parsing.
void SetupExtract(CLI::App& root, int& exit_code) {
    auto o = std::make_shared<ExtractOptions>();
    CLI::App* cmd = root.add_subcommand(
        "extract", "Verify an installer, then write its main program (as setup.ovr) and entries into DIR. Nothing is "
                   "written outside DIR and no symbolic link is followed; the files appear only once all are whole. "
                   "Memory stays bounded (1 MiB pieces, an LZMA window of at most 64 MiB)");
    cmd->add_option("FILE", o->input, "The installer")->required();
    cmd->add_option("DIR", o->folder, "Folder to write into: made with its missing parents, or an existing empty one")
        ->required();
    cmd->add_option("--public-keys", o->keys, "Directory with set0.pub.pem .. set3.pub.pem (default: the compiled-in sets)");
    cmd->add_flag("--no-verify", o->no_verify, "Skip the whole-file check (to inspect a damaged installer)");
    cmd->add_flag("-f,--force", o->force, "Write into a folder that is not empty, replacing files of the same names");
    cmd->add_flag("-q,--quiet", o->quiet, "Print nothing on success");
    cmd->callback([o, &exit_code] { exit_code = RunExtract(*o); });
}
}  // namespace

SFXTOOL_COMMAND(32, SetupExtract);
