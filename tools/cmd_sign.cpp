// sfxtool sign: appends a binary, text or MD5 block over a whole file, or gives a PE
// image a binary block and an Authenticode signature that both hold.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "signature/sign.h"
#include "tool_authenticode.h"
#include "tool_command_checks.h"
#include "tool_keys.h"
#include "tool_outputs.h"
#include "tool_reproducible.h"
#include "tool_signing_keys.h"
#include "tool_stub_keys.h"
#include "tool_text.h"
#include "tool_usage.h"

namespace {

// Signs a file with a binary, text or MD5 block, or hands off to Authenticode signing. RunSign
// checks usage and the file paths, derives the block kind and the key set, and loads the key (none
// for md5). If the input carries its own accepted keys, it checks that the signing key is one of
// them. The Authenticode path returns from RunAuthenticodeSign. Otherwise SignFile writes into a
// mkstemp file beside the output, which gets the input's mode and is moved over the output, and
// any failure unlinks that file. Reason turns result codes into messages, with SigningKeys' own
// error taking precedence.
struct SignOptions {
    std::string kind;
    std::string key_file;
    std::string key_dir;
    int32_t set = -1;
    std::string input;
    std::string output;
    bool force = false;
    bool quiet = false;
    sfxtool::AuthenticodeOptions authenticode;
};

// The listed codes get messages specific to signing. Any other code falls through to PlainReason.
std::string Reason(SfxResult r, const std::string& input) {
    switch (r) {
        case kErrFileNotFound:
        case kErrPathNotFound: return input + " not found";
        case kErrAccessDenied: return "access denied";
        case kErrNotEnoughMemory: return "not enough memory";
        case kErrDiskFull: return "the disk is full";
        case kErrFileInvalid: return input + " has a certificate table entry that points outside the file";
        case kErrInvalidParameter: return "the key is not a usable DSA key with a 160-bit q";
        case kErrCannotMake: return "the random source failed; nothing was signed";
        case kSfxSignatureInvalid:
            return "the new block would not be found (the file already ends with blocks or tags of its own)";
        default: return sfxtool::PlainReason(r);
    }
}

// The output defaults to the input, so signing in place writes over it. On failure, the message
// says the output is unchanged if a file exists at that path, and that nothing was written
// otherwise.
int RunAuthenticodeSign(const SignOptions& o, const DsaPrivateKey& key, int32_t set, const std::string& source) {
    const std::string output = o.output.empty() ? o.input : o.output;
    sfxtool::AuthenticodeSignReport report;
    std::string error;
    if (!sfxtool::SignWithAuthenticode(o.input, output, key, o.authenticode, report, error))
        return sfxtool::Fail("signing " + o.input + " failed: " + error + "; " +
                             (::access(output.c_str(), F_OK) == 0 ? output + " is unchanged" : "nothing written"));
    if (!o.quiet) {
        std::fprintf(stderr, "%s: binary block over %u bytes", output.c_str(), report.signed_length);
        if (o.key_file.empty()) std::fprintf(stderr, ", key set %d (%s)", set, source.c_str());
        else std::fprintf(stderr, ", key %s", source.c_str());
        std::fprintf(stderr, "; certificate table of %u bytes at %s (%d signings); Authenticode: %s\n", report.table_size,
                    sfxtool::Hex(report.table_offset).c_str(), report.rounds, report.authenticode.c_str());
    }
    return 0;
}

int RunSign(const SignOptions& o) {
    // CheckSignUsage receives only whether any key option was given, not which one.
    sfxtool::CheckSignUsage(o.kind, !o.key_file.empty() || !o.key_dir.empty() || o.set >= 0,
                            o.authenticode.Wanted(), o.input, o.output);
    const std::string problem = sfxtool::SignFilesProblem(o.input, o.output, o.force);
    if (!problem.empty()) return sfxtool::Fail(problem);
    // Anything but "text" or "md5" becomes binary, and the CLI check allows only those three
    // words.
    const SignatureKind kind = o.kind == "text" ? SignatureKind::kText : o.kind == "md5" ? SignatureKind::kMd5 : SignatureKind::kBinary;
    // An installer's own block goes under set 1 (tried first); text files of the
    // payload are signed under set 0.
    const int32_t set = o.set >= 0 ? o.set : (kind == SignatureKind::kBinary ? 1 : 0);
    DsaPrivateKey key;
    std::string source;
    std::string error;
    sfxtool::SigningKeys keys(o.authenticode.pkcs11_module);
    // md5 needs no key, so the key stays default-built, source stays empty, and nullptr is passed
    // to SignFile.
    if (kind != SignatureKind::kMd5 && !keys.LoadSigningKey(o.key_file, o.key_dir, set, key, source, error))
        return sfxtool::Fail(error);
    // A stub or an installer carries the keys its program accepts: signing it with
    // others makes a file that program refuses.
    sfxtool::ImageKeys image_keys;
    std::string not_a_stub;
    // The check runs only when ReadImageKeys reports kFound. Any other result, such as a file that
    // is not a stub, skips it without an error.
    if (kind != SignatureKind::kMd5 &&
        sfxtool::ReadImageKeys(o.input, image_keys, not_a_stub) == sfxtool::ImageKeysResult::kFound &&
        !sfxtool::CheckSigningKey(image_keys, o.input, set, key, source, error))
        return sfxtool::Fail(error);
    // This returns before the stat and the temporary file, so Authenticode signing does its own
    // output handling.
    if (o.authenticode.Wanted()) {
        return RunAuthenticodeSign(o, key, set, source);
    }

    // The mode is taken from the input and later applied to the temporary file, so the signed file
    // keeps the input's permission bits.
    struct stat input_stat;
    if (::stat(o.input.c_str(), &input_stat) != 0)
        return sfxtool::Fail("cannot read " + o.input + ": " + std::strerror(errno));

    // Signed into a temporary file beside the output and renamed over it, so that
    // signing in place never leaves a half-written file.
    const std::string output = o.output.empty() ? o.input : o.output;
    // The template is the output path plus ".signing-XXXXXX" and a NUL, which mkstemp rewrites in
    // place. For example, "a.exe" becomes something like "a.exe.signing-" followed by six random
    // characters. The descriptor is closed at once because SignFile opens the file by path.
    std::vector<char> temp(output.begin(), output.end());
    const std::string suffix = ".signing-XXXXXX";
    temp.insert(temp.end(), suffix.begin(), suffix.end());
    temp.push_back('\0');
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return sfxtool::Fail("cannot write beside " + output + ": " + std::strerror(errno));
    ::close(fd);
    const std::string temp_path(temp.data());
    // Each failure path after this point unlinks the temporary file and calls UnguardPath on it.
    sfxtool::GuardOutputName(output);
    sfxtool::GuardPath(temp_path);

    SignFileReport report;
    // SignFile reads the input and writes the signed copy into the temporary file. The input
    // itself is not touched, even when signing in place.
    const Status r = SignFile(sfxtool::WidePath(o.input).c_str(), sfxtool::WidePath(temp_path).c_str(), kind,
                                 kind == SignatureKind::kMd5 ? nullptr : &key, &report);
    if (r != kOk) {
        ::unlink(temp_path.c_str());
        sfxtool::UnguardPath(temp_path);
        return sfxtool::Fail("signing " + o.input + " failed: " +
                             (keys.SigningError().empty() ? Reason(r.code(), o.input) : keys.SigningError()));
    }
    ::chmod(temp_path.c_str(), input_stat.st_mode & 07777);
    if (!sfxtool::MoveIntoPlace(temp_path, output)) {
        // errno is saved first, because the unlink that follows could overwrite it.
        const std::string why = std::strerror(errno);
        ::unlink(temp_path.c_str());
        sfxtool::UnguardPath(temp_path);
        return sfxtool::Fail("cannot write " + output + ": " + why);
    }
    // The key part is printed only for keyed kinds, as a set and source when keys came from a
    // directory, or as the file when --key was given.
    if (!o.quiet) {
        std::fprintf(stderr, "%s: %s block over %u bytes", output.c_str(), o.kind.c_str(), report.signed_length);
        if (kind != SignatureKind::kMd5 && o.key_file.empty()) std::fprintf(stderr, ", key set %d (%s)", set, source.c_str());
        if (kind != SignatureKind::kMd5 && !o.key_file.empty()) std::fprintf(stderr, ", key %s", source.c_str());
        if (report.certificate_table_moved)
            std::fprintf(stderr, ", certificate table moved to %s (its code signature no longer holds; --authenticode CERT "
                        "KEY signs so that both do)",
                        sfxtool::Hex(report.certificate_table_offset).c_str());
        std::fprintf(stderr, "\n");
    }
    return 0;
}

// --keys excludes --key, --set is limited to 0 through 3, and --kind is required and limited to
// three words.
void SetupSign(CLI::App& root, int& exit_code) {
    auto options = std::make_shared<SignOptions>();
    CLI::App* cmd = root.add_subcommand(
        "sign", "Append a signature block over the whole file as it stands (binary: raw DSA; text: DSA over the "
                "printable bytes; md5: digest of the printable bytes, no key)");
    cmd->add_option("--kind", options->kind, "Block kind: binary, text or md5")
        ->required()
        ->check(CLI::IsMember({"binary", "text", "md5"}));
    CLI::Option* key = cmd->add_option("--key", options->key_file, "Private key file (PKCS#8 PEM)");
    cmd->add_option("--keys", options->key_dir, "Key directory holding set0.pem .. set3.pem (default: $SFX_KEYS, "
                                                "else the build's key directory)")
        ->excludes(key);
    sfxtool::AddPkcs11ModuleOption(cmd, options->authenticode.pkcs11_module);
    cmd->add_option("--set", options->set, "Key set of the directory (default: 1 for binary, 0 for text)")
        ->check(CLI::Range(0, 3));
    cmd->add_option("-o,--output", options->output, "Write the signed file here (default: sign FILE in place)");
    cmd->add_flag("-f,--force", options->force, "Replace the -o file if it exists");
    sfxtool::AddAuthenticodeSignOptions(cmd, options->authenticode);
    cmd->footer(sfxtool::kDeterministicSignaturesNote);
    cmd->add_flag("-q,--quiet", options->quiet, "Print nothing on success");
    cmd->add_option("FILE", options->input, "File to sign")->required();
    cmd->callback([options, &exit_code] { exit_code = RunSign(*options); });
}

}  // namespace

SFXTOOL_COMMAND(21, SetupSign);
