// sfxtool verify: checks a file as the program checks itself, and says why not.
#include <cstdio>
#include <memory>
#include <string>

#include "command.h"
#include "signature/verify.h"
#include "tool_authenticode.h"
#include "tool_entry_check.h"
#include "tool_keys.h"
#include "tool_text.h"

namespace {

struct VerifyOptions {
    std::string mode = "any";
    std::string public_keys;
    std::string input;
    bool quiet = false;
    sfxtool::AuthenticodeVerifyOptions authenticode;
};

const char* KindName(SignatureKind kind) {
    switch (kind) {
        case SignKindText: return "text";
        case SignKindBinary: return "binary";
        default: return "md5";
    }
}

std::string Reason(SfxResult r, const VerifyOutcome& out, const std::string& mode) {
    const std::string prefix = "refused (" + sfxtool::Hex(r) + "): ";
    switch (r) {
        case kErrFileNotFound:
        case kErrPathNotFound: return prefix + "file not found";
        case kErrAccessDenied: return prefix + "access denied";
        case kErrNotEnoughMemory: return prefix + "not enough memory to read the signed region";
        case kSfxPackageInvalid: return prefix + "the signed region lies outside the file";
        case kSfxSignatureInvalid: break;
        default: return prefix + "the file cannot be read";
    }
    if (!out.block_found) return prefix + "no signature block (VLMSignd, VLMSignA or VLM_MD5a) was found";
    const std::string found = std::string(KindName(out.kind)) + " block over " + std::to_string(out.signed_length) +
                              " bytes";
    if (!out.kind_allowed)
        return prefix + found + " found, but --mode " + mode + " does not accept it" +
               (mode == "md5" ? " (only MD5 blocks)" : " (a DSA signature is required)");
    if (out.kind == SignKindMd5)
        return prefix + found + ": the MD5 digest differs; the text was changed after the block was made";
    return prefix + found + ": the signature holds under none of key sets " +
           (out.kind == SignKindBinary ? "1, 0, 2" : "1, 3, 0, 2") +
           "; the file was changed after signing, or signed with other keys";
}

int RunVerify(const VerifyOptions& o) {
    const int authenticode = sfxtool::ReportAuthenticode(o.input, o.authenticode, o.quiet);
    DsaKeySet loaded[kKeySetCount];
    const DsaKeySet* sets = kCompiledKeySets;
    std::string keys_name = "compiled-in keys";
    if (!o.public_keys.empty()) {
        std::string error;
        if (!LoadPublicKeyDirectory(o.public_keys, loaded, error)) return sfxtool::Fail(error);
        sets = loaded;
        keys_name = "keys of " + o.public_keys;
    }
    const int32_t mode = o.mode == "signed" ? VerifySigned : o.mode == "md5" ? VerifyMd5Only : VerifyAny;

    VerifyOutcome outcome;
    const SfxResult r = VerifyFileWithKeys(mode, sfxtool::WidePath(o.input).c_str(), sets, &outcome);
    if (r != kOk) return sfxtool::Fail(o.input + ": " + Reason(r, outcome, o.mode));
    if (!o.quiet) {
        std::printf("%s: verified: %s block, signed length %u bytes", o.input.c_str(), KindName(outcome.kind),
                    outcome.signed_length);
        if (outcome.kind == SignKindMd5)
            std::printf(", MD5 digest matches\n");
        else
            std::printf(", key set %d (%s)\n", outcome.key_set, keys_name.c_str());
    }
    // An installer's entries carry blocks of their own that the program does not
    // check; the tool does.
    return sfxtool::VerifyInstallerEntries(o.input, sets, o.quiet) == 1 ? 1 : authenticode;
}

void SetupVerify(CLI::App& root, int& exit_code) {
    auto options = std::make_shared<VerifyOptions>();
    CLI::App* cmd = root.add_subcommand(
        "verify", "Check a file's signature block as the installer checks itself; exit 0 when it holds");
    cmd->add_option("--mode", options->mode,
                    "any: every kind; signed: a DSA signature is required; md5: an MD5 block only (default any)")
        ->check(CLI::IsMember({"any", "signed", "md5"}));
    cmd->add_option("--public-keys", options->public_keys,
                    "Directory with set0.pub.pem .. set3.pub.pem to check against (default: the compiled-in sets)");
    sfxtool::AddAuthenticodeVerifyOptions(cmd, options->authenticode);
    cmd->add_flag("-q,--quiet", options->quiet, "Print nothing on success");
    cmd->add_option("FILE", options->input, "File to check")->required();
    cmd->callback([options, &exit_code] { exit_code = RunVerify(*options); });
}

}  // namespace

SFXTOOL_COMMAND(22, SetupVerify);
