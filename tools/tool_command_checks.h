// Checks that sfxtool build and sign make before any work, and the code signing of
// build's staged output.
#pragma once
#include <string>
#include <vector>

#include "signature/keys.h"
#include "tool_authenticode.h"

namespace sfxtool {

// Usage errors (exit 2): an output of "-", --authenticode with an MD5 file block.
void CheckBuildUsage(const std::string& output, const std::string& file_block, bool authenticode);

// Why the inputs cannot be read or the output not written (no output may be an input;
// an existing output needs force); empty when all is well. An input of "-" is a usage
// error.
std::string BuildFilesProblem(const std::vector<std::string>& inputs, const std::string& output, bool force);

// Code-signs the installer staged at `staged` in place; messages name `output`, where
// it will go. Returns 0, or 1 after the reason (the output is left as it was).
int SignStagedInstaller(const std::string& staged, const std::string& output, const DsaPrivateKey& key,
                        const AuthenticodeOptions& options, bool quiet);

// sign: usage errors (exit 2) for options that cannot go together (--authenticode with
// a text or MD5 block; a key with an MD5 block, which carries none) and for "-".
void CheckSignUsage(const std::string& kind, bool key_given, bool authenticode, const std::string& input,
                    const std::string& output);
// sign: why the input cannot be signed or the output (when -o names one) not written.
std::string SignFilesProblem(const std::string& input, const std::string& output, bool force);

}  // namespace sfxtool
