// sfxtool verify: one verdict per file, the program's own for installers (the keys and
// own-block rule inside the file's image, through OpenCheckedArchive), compared with
// the keys the user trusts. Exit 0 verified, 1 refused, 2 usage, 3 could not check.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "command.h"
#include "signature/keys.h"
#include "tool_authenticode.h"
#include "tool_verdict.h"

namespace {

struct VerifyOptions {
    std::string mode = "any";
    std::string public_keys;
    std::string input;
    bool quiet = false;
    bool json = false;
    sfxtool::AuthenticodeVerifyOptions authenticode;
};

int RunVerify(const VerifyOptions& o) {
    sfxtool::VerifyRequest request;
    request.path = o.input;
    request.mode = o.mode;
    request.authenticode = o.authenticode;
    // The keys the user trusts: --public-keys, else $SFX_PUBLIC_KEYS.
    std::string trusted_dir = o.public_keys;
    const char* env = std::getenv("SFX_PUBLIC_KEYS");
    if (trusted_dir.empty() && env != nullptr && *env != '\0') trusted_dir = env;
    DsaKeySet trusted[kKeySetCount];
    if (!trusted_dir.empty()) {
        StatusText room;
        const Status loaded = LoadPublicKeyDirectory(trusted_dir, trusted, room);
        if (!loaded.ok()) {
            sfxtool::Fail(o.input + ": could not check: the keys you trust cannot be read: " + loaded.detail());
            return sfxtool::kVerifyExitNotChecked;
        }
        request.trusted = trusted;
        request.trusted_name = trusted_dir;
    }
    const sfxtool::VerdictReport report = sfxtool::JudgeFile(request);
    const int code = report.ExitCode();
    if (o.json)
        std::printf("%s\n", sfxtool::VerdictJson(o.input, report).c_str());
    else if (report.verdict == sfxtool::Verdict::kNotChecked)
        sfxtool::Fail(o.input + ": " + report.text);
    else if (!(o.quiet && code == sfxtool::kVerifyExitVerified))
        std::printf("%s: %s\n", o.input.c_str(), report.text.c_str());
    return code;
}

void SetupVerify(CLI::App& root, int& exit_code) {
    auto options = std::make_shared<VerifyOptions>();
    CLI::App* cmd = root.add_subcommand(
        "verify",
        "Give the program's verdict on a file: an installer is checked as its own program checks it, under the keys "
        "its image carries. One verdict line; exit 0 verified, 1 refused (also: unauthenticated, or keys you do not "
        "trust), 2 usage, 3 could not check (unreadable, or not an installer or signed file)");
    cmd->add_option("--mode", options->mode,
                    "any: DSA blocks (a keyless MD5 block is reported unauthenticated, exit 1); signed: a DSA "
                    "signature is required; md5: an MD5 block only, accepted (exit 0) when its digest matches")
        ->check(CLI::IsMember({"any", "signed", "md5"}));
    cmd->add_option("--public-keys", options->public_keys,
                    "Directory with set0.pub.pem .. set3.pub.pem that you trust (default: $SFX_PUBLIC_KEYS); an "
                    "installer verifies only when it carries exactly these keys. Files other than installers are "
                    "checked under them (default: the tool's built-in keys)");
    sfxtool::AddAuthenticodeVerifyOptions(cmd, options->authenticode);
    cmd->add_flag("--json", options->json,
                  "Print the verdict as one JSON object: verdict, block kind, key set and fingerprint, Authenticode");
    cmd->add_flag("-q,--quiet", options->quiet, "Print nothing when the file is verified");
    cmd->add_option("FILE", options->input, "File to check")->required();
    cmd->callback([options, &exit_code] { exit_code = RunVerify(*options); });
}

}  // namespace

SFXTOOL_COMMAND(22, SetupVerify);
