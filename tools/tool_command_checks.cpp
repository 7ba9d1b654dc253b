// Checks that sfxtool build and sign make before any work, and the code signing of
// build's staged output.
#include "tool_command_checks.h"

#include <cstdio>

#include "command.h"
#include "tool_outputs.h"
#include "tool_usage.h"

namespace sfxtool {

// Called before any file is read or written, so a bad combination stops the run before work
// begins.
void CheckBuildUsage(const std::string& output, const std::string& file_block, bool authenticode) {
    if (IsStdStream(output))
        UsageError("build signs and checks the installer as a file, so -o cannot be standard output; name a file");
    if (authenticode && file_block == "md5")
        UsageError("--authenticode needs the binary file block (the code signature sits next to a DSA block); "
                   "leave out --file-block md5");
}

std::string BuildFilesProblem(const std::vector<std::string>& inputs, const std::string& output, bool force) {
    // Inputs are checked in order and the first problem is returned; the output is only checked
    // once every input passes.
    for (const std::string& in : inputs) {
        // "-" is treated as a usage error rather than returned as a problem string.
        if (IsStdStream(in))
            UsageError("build reads its inputs as files; '-' (standard input) cannot be one: save it to a file");
        const std::string problem = InputProblem(in);
        if (!problem.empty()) return problem;
    }
    return OutputProblem(output, inputs, force);
}

int SignStagedInstaller(const std::string& staged, const std::string& output, const DsaPrivateKey& key,
                        const AuthenticodeOptions& options, bool quiet) {
    AuthenticodeSignReport report;
    std::string error;
    // The staged file is both the source and the destination of the signing. A failure therefore
    // leaves `output` untouched, which the message states.
    if (!SignWithAuthenticode(staged, staged, key, options, report, error))
        return Fail("code signing " + output + " failed: " + error + "; nothing was written");
    // The summary goes to standard error, so standard output stays free.
    if (!quiet)
        std::fprintf(stderr,
                     "code-signed %s: binary block over %u bytes, certificate table of %u bytes at %u (%d signings); "
                     "Authenticode: %s\n",
                     output.c_str(), report.signed_length, report.table_size, report.table_offset, report.rounds,
                     report.authenticode.c_str());
    return 0;
}

void CheckSignUsage(const std::string& kind, bool key_given, bool authenticode, const std::string& input,
                    const std::string& output) {
    // Both files are checked for "-" first, ahead of the option pairings.
    if (IsStdStream(input) || IsStdStream(output))
        UsageError("sign works on a file it reads twice and replaces whole, so '-' cannot be its input or output; "
                   "name a file");
    if (authenticode && kind != "binary")
        UsageError("--authenticode signs PE images, whose own block is binary: use --kind binary");
    if (kind == "md5" && key_given)
        UsageError("an MD5 block carries no key, so --key, --keys and --set do not go with --kind md5");
}

std::string SignFilesProblem(const std::string& input, const std::string& output, bool force) {
    const std::string problem = InputProblem(input);
    // With no -o (output empty), only the input is checked. An input problem is returned before
    // the output is looked at.
    if (!problem.empty() || output.empty()) return problem;
    return OutputProblem(output, {input}, force);
}

}  // namespace sfxtool
