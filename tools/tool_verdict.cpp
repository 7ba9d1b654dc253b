// sfxtool verify's verdict: one decision per file, the program's own for installers.
#include "tool_verdict.h"

#include <cstring>

#include "archive/open_checked.h"
#include "signature/verify.h"
#include "tool_entry_check.h"
#include "tool_installer.h"
#include "tool_keys.h"
#include "tool_stub_keys.h"
#include "tool_text.h"
#include "tool_version.h"

namespace sfxtool {
namespace {

// Any kind other than text or binary reads as "md5", so the report's block field is always one of
// the three names.
const char* BlockName(SignatureKind kind) {
    return kind == SignatureKind::kText ? "text" : kind == SignatureKind::kBinary ? "binary" : "md5";
}

// Any string other than "signed" or "md5" becomes kAny. The rest of this file compares q.mode as
// text, so the two must agree on these spellings.
VerifyMode ModeValue(const std::string& mode) {
    return mode == "signed" ? VerifyMode::kSigned : mode == "md5" ? VerifyMode::kMd5Only : VerifyMode::kAny;
}

// Takes the report by value and returns it with verdict and text set. Each early return goes
// through here, so the fields filled before the decision (block, key set, entries) stay in the
// report.
VerdictReport Finish(VerdictReport r, Verdict verdict, const std::string& text) {
    r.verdict = verdict;
    r.text = text;
    return r;
}

// States not listed, which includes the absent one, fall to the default and read "absent".
const char* AuthenticodeName(AuthenticodeState state) {
    switch (state) {
        case AuthenticodeState::kValid: return "valid";
        case AuthenticodeState::kNotChecked: return "not-checked";
        case AuthenticodeState::kUntrusted: return "untrusted";
        case AuthenticodeState::kInvalid: return "invalid";
        default: return "absent";
    }
}

// The code signature, for the report; a refusal when one is required and not valid.
bool CheckCodeSignature(const VerifyRequest& q, VerdictReport& r, std::string& refusal) {
    // The check runs even when no signature is required, so the report always carries its state.
    // It refuses only when --require-authenticode is set and the state is not kValid. A file that
    // is no PE image gets the fixed detail "no PE image".
    const AuthenticodeCheck check = CheckAuthenticode(q.path, q.authenticode.ca_file);
    r.authenticode = AuthenticodeName(check.state);
    r.authenticode_detail = check.pe_image ? check.detail : "no PE image";
    if (q.authenticode.required && check.state != AuthenticodeState::kValid) {
        refusal = "a valid Authenticode signature is required (--require-authenticode), and it is " +
                  r.authenticode_detail;
        return false;
    }
    return true;
}

// Relies on the exact "no PE image" text set above, so non-PE files get no Authenticode suffix at
// all.
std::string AuthenticodeSuffix(const VerdictReport& r) {
    return r.authenticode_detail == "no PE image" ? "" : "; Authenticode: " + r.authenticode_detail;
}

// A file that ends in an archive trailer in front of its own block, read without any check.
bool HasInstallerTrailer(const std::string& path) {
    // Opens without the check. If that open succeeds, the file is an installer. Otherwise
    // trailer_end may still have been found, and it is checked against the file size so that the
    // seek to end - kTrailerSize + 4 lands inside the file, where the archive magic sits four
    // bytes into the trailer.
    OpenedInstaller installer;
    std::string ignored;
    if (OpenInstaller(path, false, nullptr, installer, ignored) == kOk) return true;
    const uint32_t end = installer.facts.trailer_end;
    if (!installer.file.IsOpen() || end < kTrailerSize || end > installer.facts.file_size) return false;
    char magic[kArchiveMagicSize];
    installer.file.Seek(static_cast<int32_t>(end - kTrailerSize + 4), FileOrigin::kFromStart);
    return installer.file.Read(magic, kArchiveMagicSize) && std::memcmp(magic, kArchiveMagic, kArchiveMagicSize) == 0;
}

// The order of the tests decides the verdict. First comes the program's own open, then the --mode
// rule, then the entries, then the carried keys against the trusted ones, then Authenticode. Only
// after all of them comes the MD5 or DSA verdict.
VerdictReport JudgeInstaller(const VerifyRequest& q, const ImageKeys& image) {
    VerdictReport r;
    r.installer = true;
    r.keys = "carried";
    r.development_keys = image.Development();
    OpenedInstaller installer;
    std::string error;
    // Opens with the image's own key sets and own-block policy, so the result is what the program
    // inside the installer would decide.
    const SfxResult opened = OpenInstallerAsProgram(q.path, image.sets, image.Policy(), installer, error);
    const OpenReport& report = installer.report;
    // Block kind and signed length are copied only once the open got past the block stage. Before
    // that they say nothing.
    if (report.stage != OpenStage::kBlock) {
        r.block = BlockName(report.kind);
        r.signed_length = report.signed_length;
    }
    // A file that could not even be opened is "not checked" (exit 3), not a refusal.
    if (!installer.file.IsOpen())
        return Finish(r, Verdict::kNotChecked, "could not check: cannot open it (code " +
                                                   std::to_string(installer.file.GetError()) + ")");
    const std::string prefix = q.path + " ";
    // The core's message may begin with "PATH ". That prefix is cut because the verdict line is
    // printed after "PATH: ", and otherwise the path would appear twice.
    if (error.compare(0, prefix.size(), prefix) == 0) error.erase(0, prefix.size());
    if (opened != kOk) return Finish(r, Verdict::kRefused, "refused: the program would not run it: " + error);
    // An MD5 block holds under no key, so key_set stays -1 and the fingerprint stays empty, which
    // shows as null in the JSON.
    if (report.kind != SignatureKind::kMd5) {
        r.key_set = report.verify.key_set;
        r.fingerprint = KeyFingerprint(SelectKeySet(image.sets, r.key_set));
    }
    if (q.mode == "md5" && report.kind != SignatureKind::kMd5)
        return Finish(r, Verdict::kRefused, "refused: its own block is a " + r.block +
                                                " block, and --mode md5 accepts only MD5 blocks");
    if (q.mode == "signed" && report.kind == SignatureKind::kMd5)
        return Finish(r, Verdict::kRefused, "refused: it ends in a keyless MD5 block, and --mode signed asks for a "
                                            "DSA signature");
    std::string failure;
    // The entries are checked with the carried sets. A negative count means a failure, described
    // in failure.
    r.entries = CheckInstallerEntries(installer.archive, image.sets, failure);
    if (r.entries < 0) return Finish(r, Verdict::kRefused, "refused: " + failure);

    // The keys the user trusts: those named, else the ones sfxtool itself was built
    // with. A file that carries other keys and holds under them is never "verified":
    // whoever made those keys made the file.
    const DsaKeySet* trusted = q.trusted != nullptr ? q.trusted : kCompiledKeySets;
    const std::string trusted_name = q.trusted != nullptr ? q.trusted_name : "sfxtool's built-in keys";
    {
        // FirstDifferentSet gives the first set index where the carried and trusted keys differ,
        // or -1 when all match. The message names that one set on both sides so the two
        // fingerprints can be compared.
        const int32_t d = FirstDifferentSet(image.sets, trusted);
        r.trusted_keys = d < 0 ? "same" : "different";
        if (d >= 0)
            return Finish(r, Verdict::kUntrustedKeys,
                          "holds under the keys it carries (set " + std::to_string(d) + " fingerprint " +
                              KeyFingerprint(image.sets[d]) + "), not the ones you trust (set " + std::to_string(d) +
                              " of " + trusted_name + ", fingerprint " + KeyFingerprint(trusted[d]) +
                              (q.trusted != nullptr ? "" : "; name other trusted keys with --public-keys") + ")");
    }
    std::string refusal;
    // Runs only after the keys match, so a key mismatch is reported as kUntrustedKeys even when a
    // required Authenticode signature is also missing.
    if (!CheckCodeSignature(q, r, refusal))
        return Finish(r, Verdict::kRefused, "refused: its own block holds, but " + refusal);

    const std::string entries = ", " + std::to_string(r.entries) + " entries hold";
    if (report.kind == SignatureKind::kMd5) {
        // The hint toward --mode md5 is left out when that mode was already asked for.
        const std::string hint = q.mode == "md5" ? "" : " (a block anyone can make; --mode md5 accepts it)";
        return Finish(r, Verdict::kUnauthenticated,
                      "unauthenticated: md5 digest matches over " + std::to_string(r.signed_length) + " bytes" +
                          entries + hint + AuthenticodeSuffix(r));
    }
    std::string whose = "the keys it carries, which are " +
                        (q.trusted != nullptr ? "the ones you trust" : trusted_name);
    // Development keys are named first so they lead the "whose" text.
    if (r.development_keys) whose = "development keys, " + whose;
    return Finish(r, Verdict::kVerified,
                  "verified: " + r.block + " block over " + std::to_string(r.signed_length) + " bytes, key set " +
                      std::to_string(r.key_set) + " (fingerprint " + r.fingerprint + ", " + whose + ")" + entries +
                      AuthenticodeSuffix(r));
}

// Three cases, tested in order. First the block kind is not allowed by --mode. Then a mismatched
// MD5 digest. Then a DSA signature that fails.
std::string StandaloneRefusal(const VerifyOutcome& out, const std::string& mode) {
    const std::string found =
        std::string(BlockName(out.kind)) + " block over " + std::to_string(out.signed_length) + " bytes";
    if (!out.kind_allowed)
        return "refused: " + found + " found, but --mode " + mode + " does not accept it" +
               (mode == "md5" ? " (only MD5 blocks)" : " (a DSA signature is required)");
    if (out.kind == SignatureKind::kMd5)
        return "refused: " + found + ": the MD5 digest differs; the text was changed after the block was made";
    return "refused: " + found + ": the signature holds under none of key sets " +
           (out.kind == SignatureKind::kBinary ? "1, 0, 2" : "1, 3, 0, 2") +
           "; the file was changed after signing, or signed with other keys";
}

// Uses the user's trusted sets when given, else the compiled-in ones. Development keys are flagged
// only for the compiled-in table, because trusted keys carry no such flag here.
VerdictReport JudgeSignedFile(const VerifyRequest& q) {
    VerdictReport r;
    const DsaKeySet* sets = q.trusted != nullptr ? q.trusted : kCompiledKeySets;
    const bool development = q.trusted == nullptr && (kCompiledKeyTable.flags & kKeyTableDevelopmentKeys) != 0;
    r.keys = q.trusted != nullptr ? "trusted" : "built-in";
    r.development_keys = development;
    if (q.trusted != nullptr) r.trusted_keys = "same";
    VerifyOutcome out;
    // out is read after the call even when the code is kSfxSignatureInvalid, since the block kind,
    // length and allowed-kind flag are needed to word the refusal.
    const SfxResult v = VerifyFileWithKeys(ModeValue(q.mode), WidePath(q.path).c_str(), sets, &out).code();
    if (out.block_found) {
        r.block = BlockName(out.kind);
        r.signed_length = out.signed_length;
    }
    // Only kOk and an invalid signature go on to judge the block. A signed region outside the file
    // is a refusal. Every other failure is "not checked".
    switch (v) {
        case kOk:
        case kSfxSignatureInvalid: break;
        case kErrFileNotFound:
        case kErrPathNotFound: return Finish(r, Verdict::kNotChecked, "could not check: no such file");
        case kErrAccessDenied: return Finish(r, Verdict::kNotChecked, "could not check: access denied");
        case kErrNotEnoughMemory:
            return Finish(r, Verdict::kNotChecked, "could not check: not enough memory to read the signed region");
        case kSfxPackageInvalid:
            return Finish(r, Verdict::kRefused, "refused: its block signs a region that lies outside the file");
        default:
            return Finish(r, Verdict::kNotChecked, "could not check: the file cannot be read (code " + Hex(v) + ")");
    }
    // Tested after the switch, so a file that reads fine but has no block at all is "not checked"
    // rather than refused.
    if (!out.block_found)
        return Finish(r, Verdict::kNotChecked,
                      "could not check: neither an installer nor a file with a signature block (VLMSignd, VLMSignA "
                      "or VLM_MD5a)");
    // Here v can only be kSfxSignatureInvalid.
    if (v != kOk) return Finish(r, Verdict::kRefused, StandaloneRefusal(out, q.mode));
    std::string refusal;
    if (!CheckCodeSignature(q, r, refusal))
        return Finish(r, Verdict::kRefused, "refused: its own block holds, but " + refusal);
    if (out.kind == SignatureKind::kMd5)
        return Finish(r, Verdict::kUnauthenticated,
                      "unauthenticated: md5 digest matches over " + std::to_string(r.signed_length) + " bytes" +
                          (q.mode == "md5" ? "" : " (a block anyone can make; --mode md5 accepts it)") +
                          AuthenticodeSuffix(r));
    r.key_set = out.key_set;
    r.fingerprint = KeyFingerprint(SelectKeySet(sets, out.key_set));
    const std::string whose = q.trusted != nullptr
                                  ? "keys of " + q.trusted_name
                                  : std::string("sfxtool's built-in keys") + (development ? ", development keys" : "");
    return Finish(r, Verdict::kVerified,
                  "verified: " + r.block + " block over " + std::to_string(r.signed_length) + " bytes, key set " +
                      std::to_string(r.key_set) + " (fingerprint " + r.fingerprint + ", " + whose + ")" +
                      AuthenticodeSuffix(r));
}

}  // namespace

// A matching MD5 block exits 0 only when --mode md5 asked for it, and 1 otherwise. Untrusted keys
// exit 1, the same as a refusal.
int VerdictReport::ExitCode() const {
    switch (verdict) {
        case Verdict::kVerified: return kVerifyExitVerified;
        case Verdict::kUnauthenticated: return unauthenticated_asked ? kVerifyExitVerified : kVerifyExitRefused;
        case Verdict::kNotChecked: return kVerifyExitNotChecked;
        default: return kVerifyExitRefused;
    }
}

const char* VerdictReport::VerdictName() const {
    switch (verdict) {
        case Verdict::kVerified: return "verified";
        case Verdict::kUnauthenticated: return "unauthenticated";
        case Verdict::kUntrustedKeys: return "untrusted-keys";
        case Verdict::kRefused: return "refused";
        default: return "not-checked";
    }
}

// ReadImageKeys decides the path. An image with a key table is judged as an installer. An
// unreadable image or a bad table is "not checked". Anything else is tested for an installer
// trailer before being treated as a standalone signed file.
VerdictReport JudgeFile(const VerifyRequest& q) {
    ImageKeys image;
    std::string why;
    switch (ReadImageKeys(q.path, image, why)) {
        case ImageKeysResult::kFound: {
            VerdictReport r = JudgeInstaller(q, image);
            // Set after judging, by the caller, so ExitCode sees it on both paths.
            r.unauthenticated_asked = q.mode == "md5";
            return r;
        }
        case ImageKeysResult::kUnreadable: return Finish(VerdictReport{}, Verdict::kNotChecked, "could not check: " + why);
        case ImageKeysResult::kBadTable:
            return Finish(VerdictReport{}, Verdict::kNotChecked, "could not check: its image holds " + why);
        default: break;
    }
    // An archive trailer without a usable key table means it is an installer whose accepted keys
    // are unknown, so it is not judged against the trusted keys. The reason from ReadImageKeys is
    // reused in the message.
    if (HasInstallerTrailer(q.path))
        return Finish(VerdictReport{}, Verdict::kNotChecked,
                      "could not check: an installer whose image is " + why +
                          ", so which keys its program accepts cannot be told");
    VerdictReport r = JudgeSignedFile(q);
    r.unauthenticated_asked = q.mode == "md5";
    return r;
}

// Empty strings and the -1 sentinels become JSON null. signed_length is always a number and
// trusted_keys is always a string, "not given" by default.
std::string VerdictJson(const std::string& path, const VerdictReport& r) {
    std::string j = "{\"file\": " + JsonString(path) + ", \"verdict\": " + JsonString(r.VerdictName()) +
                    ", \"exit_code\": " + std::to_string(r.ExitCode()) + ", \"text\": " + JsonString(r.text) +
                    ", \"installer\": " + (r.installer ? "true" : "false") + ", \"block\": ";
    j += r.block.empty() ? "null" : JsonString(r.block);
    j += ", \"signed_length\": " + std::to_string(r.signed_length) + ", \"key_set\": ";
    j += r.key_set < 0 ? "null" : std::to_string(r.key_set);
    j += ", \"fingerprint\": ";
    j += r.fingerprint.empty() ? "null" : JsonString(r.fingerprint);
    j += ", \"keys\": ";
    j += r.keys.empty() ? "null" : JsonString(r.keys);
    j += std::string(", \"development_keys\": ") + (r.development_keys ? "true" : "false");
    j += ", \"trusted_keys\": " + JsonString(r.trusted_keys);
    j += ", \"entries\": ";
    j += r.entries < 0 ? "null" : std::to_string(r.entries);
    j += ", \"authenticode\": ";
    j += r.authenticode.empty() ? "null"
                                : "{\"state\": " + JsonString(r.authenticode) + ", \"detail\": " +
                                      JsonString(r.authenticode_detail) + "}";
    j += "}";
    return j;
}

}  // namespace sfxtool
