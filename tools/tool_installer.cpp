// Opening a built installer for listing, extraction and checks, the way the program
// opens it, with a one-line reason when it cannot be.
#include "tool_installer.h"

#include "archive/own_block_policy.h"
#include "tool_keys.h"
#include "tool_outputs.h"
#include "tool_stub_keys.h"
#include "tool_text.h"
#include "tool_usage.h"

namespace sfxtool {

namespace {
// Opens the file and runs OpenCheckedArchive, copies the report's kind, signed length and trailer
// end into facts before looking at the result, so callers can show them for a refused file too,
// and turns the failing stage into a one-line reason.
SfxResult Open(const std::string& path, bool verify, const DsaKeySet* sets, OwnBlockPolicy policy,
               OpenedInstaller& installer, std::string& error) {
    const std::wstring wide = WidePath(path);
    const std::string problem = InputProblem(path);
    // A non-empty InputProblem answer is reported without trying to open the file at all.
    if (!problem.empty() || !installer.file.OpenRead(wide.c_str())) {
        error = !problem.empty() ? problem : "cannot read " + path + ": " + PlainReason(installer.file.GetError());
        // Both an input problem and a failed open map to kErrFileInvalid.
        return kErrFileInvalid;
    }
    OpenReport& report = installer.report;
    const SfxResult r =
        OpenCheckedArchive(installer.archive, installer.file, sets, policy, verify, &report).code();
    InstallerFacts& facts = installer.facts;
    facts.kind = report.kind;
    facts.signed_length = report.signed_length;
    facts.trailer_end = report.trailer_end;
    facts.file_size = installer.file.GetSize();
    if (r == kOk) return r;
    // The stage at which the open stopped decides the reason; its message is left set and the
    // archive's code is returned.
    switch (report.stage) {
        case OpenStage::kBlock:
            error = path + " carries no signature block of its own; it is no installer";
            break;
        case OpenStage::kPolicy:
            error = report.kind == SignatureKind::kText
                        ? path + " ends in a text signature block, which the program refuses; an installer ends in a "
                                 "binary block"
                        : path + " ends in an MD5 block, which the program refuses: it carries no key, so anyone "
                                 "can make one (only programs built with SFX_ACCEPT_MD5_FILE_BLOCK accept it)";
            break;
        case OpenStage::kVerify:
            // A zero trailer end marks a file too short for a trailer; otherwise the verify result
            // is shown in upper-case hex.
            error = report.trailer_end == 0
                        ? path + " has no room for an archive trailer"
                        : path + " fails its whole-file check (code " + Hex(report.verify_result, HexCase::kUpper) +
                              "); it was changed after signing or signed with other keys (see --public-keys)";
            break;
        case OpenStage::kBinding:
            error = path + " is whole, but its image carries no filled binding slot (section .sfxbind); "
                           "the program refuses it: build installers with sfxtool build";
            break;
        case OpenStage::kArchive:
            // Within the archive stage the result code picks the reason; any other code gets the
            // general text about a missing or damaged trailer.
            switch (r) {
                case kErrInvalidName:
                    error = path + ": an entry's name would not land as a file of its own in the working folder "
                                   "(trailing dots or blanks, a device name, a repeated name, or setup.ovr, "
                                   "velmo.setup, setupUI.dll)";
                    break;
                case kErrInvalidParameter: error = path + ": the directory's MODE is missing or not \"extract\""; break;
                case kErrBadMainProgramRecord: error = path + ": the directory's CMDP record is not 8 bytes long"; break;
                default:
                    // Shifting by 20 turns the byte limit into whole MiB, rounding down.
                    error = path + ": no archive trailer, or its directory package is damaged or announces "
                                   "more than " + std::to_string(kMaxDirectorySize >> 20) + " MiB; it is no installer "
                                   "this tool can read";
            }
            break;
    }
    return r;
}
}  // namespace

SfxResult OpenInstaller(const std::string& path, bool verify, const DsaKeySet* sets, OpenedInstaller& installer,
                        std::string& error) {
    // Sets given by the caller always go with the tool's own build policy.
    if (sets != nullptr) return Open(path, verify, sets, kBuildOwnBlockPolicy, installer, error);
    // The keys and own-block rule of the program inside the file, as it will check itself.
    ImageKeys image;
    std::string ignored;
    // When the image's key table is found, its sets and own-block policy are used; any other
    // result, with its error text discarded, falls back to the compiled sets.
    if (ReadImageKeys(path, image, ignored) == ImageKeysResult::kFound)
        return Open(path, verify, image.sets, image.Policy(), installer, error);
    return Open(path, verify, kCompiledKeySets, kBuildOwnBlockPolicy, installer, error);
}

SfxResult OpenInstallerAsProgram(const std::string& path, const DsaKeySet sets[kKeySetCount], OwnBlockPolicy policy,
                                 OpenedInstaller& installer, std::string& error) {
    return Open(path, true, sets, policy, installer, error);
}

}  // namespace sfxtool
