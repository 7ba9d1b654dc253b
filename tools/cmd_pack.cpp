// sfxtool pack: one file into a package record (zlib or LZMA).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "storage/packer_pack.h"
#include "tool_files.h"
#include "tool_outputs.h"

namespace {
// Packs one file, read whole into memory, into a package record. RunPack checks the input (unless
// it is standard input) and the output, reads all the bytes, and refuses input larger than
// UINT32_MAX. It then calls PackPackage with the chosen method and writes the record through a
// StagedOutput that is committed only after the whole write succeeded. Any method other than
// "zlib" means LZMA, and the option check allows only those two.
struct PackOptions {
    std::string method = "lzma";
    std::string input;
    std::string output;
    bool force = false;
    bool quiet = false;
};

int RunPack(const PackOptions& o) {
    const PackerKind kind = o.method == "zlib" ? PackerKind::kZlib : PackerKind::kLzma;
    const bool from_stdin = sfxtool::IsStdStream(o.input);
    // The output check runs only if the input passed, and it receives the input path alongside the
    // output.
    std::string problem = from_stdin ? std::string() : sfxtool::InputProblem(o.input);
    if (problem.empty())
        problem = sfxtool::OutputProblem(o.output, {o.input}, o.force, sfxtool::OutputKind::kStreamAllowed);
    if (!problem.empty()) return sfxtool::Fail(problem);
    const std::string name = from_stdin ? "standard input" : o.input;
    std::vector<uint8_t> data;
    std::string error;
    // Standard input is read through the "/dev/stdin" path rather than a descriptor.
    if (!sfxtool::ReadWholeFile(from_stdin ? "/dev/stdin" : o.input, data, error))
        return sfxtool::Fail(from_stdin ? "cannot read standard input" : error);
    // The record keeps both lengths in 32 bits.
    if (data.size() > UINT32_MAX)
        return sfxtool::Fail(name + " is too large for a package record (4 GiB at most); split it");

    std::vector<uint8_t> record;
    // The size was checked against UINT32_MAX above, so the cast cannot truncate.
    const Status r = PackPackage(kind, data.data(), static_cast<uint32_t>(data.size()), record);
    if (r == kErrNotEnoughMemory)
        return sfxtool::Fail("not enough memory to pack " + name + "; free memory or pack a smaller file");
    if (r != kOk)
        return sfxtool::Fail("packing " + name + " with " + o.method + " failed; try --method " +
                             (kind == PackerKind::kZlib ? "lzma" : "zlib"));
    sfxtool::StagedOutput out;
    if (!out.Begin(o.output, o.force, error)) return sfxtool::Fail(error);
    const std::string target = sfxtool::IsStdStream(o.output) ? "standard output" : o.output;
    // A failed Write returns before Commit, so the staged output is never committed.
    if (!out.Write(record.data(), record.size()))
        return sfxtool::Fail("cannot write " + target + ": " + std::strerror(errno));
    if (!out.Commit(error)) return sfxtool::Fail(error);

    if (!o.quiet) {
        // The data size printed is the record size minus kPackageHeadSize. The percentage compares
        // the record with the input size.
        std::fprintf(stderr, "packed %s (%zu bytes) with %s into %s: %zu bytes of data, record %zu bytes (%s)\n",
                    name.c_str(), data.size(), o.method.c_str(), target.c_str(),
                    record.size() - kPackageHeadSize, record.size(),
                    sfxtool::Percent(record.size(), data.size()).c_str());
    }
    return 0;
}

// The options live in a shared_ptr that the callback captures, so they outlive SetupPack.
void SetupPack(CLI::App& root, int& exit_code) {
    auto options = std::make_shared<PackOptions>();
    CLI::App* cmd = root.add_subcommand("pack", "Pack a file into a package record (16-byte magic, lengths, data)");
    cmd->add_option("--method", options->method, "Compression method (default lzma)")
        ->check(CLI::IsMember({"zlib", "lzma"}));
    cmd->add_flag("-f,--force", options->force, "Replace OUTPUT if it exists");
    cmd->add_flag("-q,--quiet", options->quiet, "Print nothing on success");
    cmd->add_option("INPUT", options->input, "File to pack (- for standard input)")->required();
    cmd->add_option("OUTPUT", options->output, "Package record to write (- for standard output)")->required();
    cmd->callback([options, &exit_code] { exit_code = RunPack(*options); });
}
}  // namespace

SFXTOOL_COMMAND(10, SetupPack);
