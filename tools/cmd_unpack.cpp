// sfxtool unpack: a package record back into its bytes, streamed, or the reason it is
// refused.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "command.h"
#include "tool_fd_source.h"
#include "tool_files.h"
#include "tool_outputs.h"
#include "tool_record_stream.h"

namespace {
// Turns a package record back into its bytes. RunUnpack validates the record and output paths and
// opens the record (standard input is used but never closed). It begins a StagedOutput, then
// streams the record through FdSource into UnpackRecordStream, which writes through OutputWriter.
// Failures are reported in a fixed order: a write error, then a read error, then a fault in the
// record. Commit runs only if all three are clear, followed by the summary.
struct UnpackOptions {
    std::string record;
    std::string output;
    bool force = false;
    bool quiet = false;
};

// Adapts the StagedOutput to RecordWriter. It holds a reference, so the output must outlive the
// writer.
class OutputWriter : public sfxtool::RecordWriter {
public:
    explicit OutputWriter(sfxtool::StagedOutput& out) : out_(out) {}
    bool Put(const uint8_t* bytes, uint32_t count) override { return out_.Write(bytes, count); }

private:
    sfxtool::StagedOutput& out_;
};

int RunUnpack(const UnpackOptions& o) {
    const bool from_stdin = sfxtool::IsStdStream(o.record);
    std::string problem = from_stdin ? std::string() : sfxtool::InputProblem(o.record);
    if (problem.empty())
        problem = sfxtool::OutputProblem(o.output, {o.record}, o.force, sfxtool::OutputKind::kStreamAllowed);
    if (!problem.empty()) return sfxtool::Fail(problem);
    const std::string name = from_stdin ? "standard input" : o.record;
    // O_CLOEXEC keeps the descriptor from leaking into any child process.
    const int fd = from_stdin ? STDIN_FILENO : ::open(o.record.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return sfxtool::Fail("cannot read " + o.record + ": " + std::strerror(errno));
    // The descriptor is closed on every return path, but only when this function opened it, so
    // standard input stays open.
    struct Closer {
        int fd;
        bool owned;
        ~Closer() {
            if (owned) ::close(fd);
        }
    } closer{fd, !from_stdin};

    sfxtool::StagedOutput out;
    std::string error;
    if (!out.Begin(o.output, o.force, error)) return sfxtool::Fail(error);
    sfxtool::FdSource source(fd);
    OutputWriter writer(out);
    PackageHead facts;
    bool write_failed = false;
    int write_errno = 0;
    const std::string fault = sfxtool::UnpackRecordStream(source, name, writer, facts, write_failed, write_errno);
    const std::string target = sfxtool::IsStdStream(o.output) ? "standard output" : o.output;
    // Write errors come first because write_errno is the errno saved at the failing write. The
    // read error from FdSource is checked next, before the unpacking fault.
    if (write_failed) return sfxtool::Fail("cannot write " + target + ": " + std::strerror(write_errno));
    if (source.error() != 0) return sfxtool::Fail("cannot read " + name + ": " + std::strerror(source.error()));
    // Output to standard output or a stream target may already have gone out, so "nothing written"
    // is added only for a staged file.
    const bool streamed = sfxtool::IsStdStream(o.output) || sfxtool::IsStreamTarget(o.output);
    if (!fault.empty()) return sfxtool::Fail(fault + (streamed ? "" : "; nothing written"));
    if (!out.Commit(error)) return sfxtool::Fail(error);

    if (!o.quiet) {
        // Widened to 64 bits before adding, so a head plus packed data near 4 GiB does not wrap.
        const uint64_t record_size = uint64_t{kPackageHeadSize} + facts.packed;
        std::fprintf(stderr, "unpacked %s (%s, record %ju bytes) into %s: %u bytes (record is %s of it)\n",
                     name.c_str(), facts.kind == PackerKind::kZlib ? "zlib" : "lzma", static_cast<uintmax_t>(record_size),
                     target.c_str(), facts.unpacked, sfxtool::Percent(record_size, facts.unpacked).c_str());
    }
    return 0;
}

// The options live in a shared_ptr that the callback captures, so they outlive SetupUnpack.
void SetupUnpack(CLI::App& root, int& exit_code) {
    auto options = std::make_shared<UnpackOptions>();
    CLI::App* cmd = root.add_subcommand(
        "unpack", "Unpack a package record into the bytes it holds. Streams in 1 MiB pieces: memory stays under "
                  "about 70 MiB whatever the record announces (an LZMA window of at most 64 MiB); a record whose data "
                  "ends before its announced length is refused and nothing is written");
    cmd->add_flag("-f,--force", options->force, "Replace OUTPUT if it exists");
    cmd->add_flag("-q,--quiet", options->quiet, "Print nothing on success");
    cmd->add_option("RECORD", options->record, "Package record to read (- for standard input)")->required();
    cmd->add_option("OUTPUT", options->output, "File to write the unpacked bytes to (- for standard output)")
        ->required();
    cmd->callback([options, &exit_code] { exit_code = RunUnpack(*options); });
}
}  // namespace

SFXTOOL_COMMAND(11, SetupUnpack);
