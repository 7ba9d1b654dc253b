// sfxtool extract: what the installer itself writes into its working folder: the
// main program unpacked as "setup.ovr" and every entry raw, with its time.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "command.h"
#include "signature/key_sets.h"
#include "signature/keys.h"
#include "tool_installer.h"
#include "tool_keys.h"

namespace {
constexpr char kMainProgramFile[] = "setup.ovr";

struct ExtractOptions {
    std::string input;
    std::string folder;
    std::string keys;
    bool no_verify = false;
    bool quiet = false;
};

int RunExtract(const ExtractOptions& o) {
    DsaKeySet sets[kKeySetCount];
    std::string error;
    const bool own_keys = !o.keys.empty();
    if (own_keys && !LoadPublicKeyDirectory(o.keys, sets, error)) return sfxtool::Fail(error);
    sfxtool::OpenedInstaller installer;
    if (sfxtool::OpenInstaller(o.input, !o.no_verify, own_keys ? sets : nullptr, installer, error) != kOk)
        return sfxtool::Fail(error + (o.no_verify ? "" : " (--no-verify looks anyway)"));
    CSfxArchive& archive = installer.archive;

    if (::mkdir(o.folder.c_str(), 0777) != 0 && errno != EEXIST)
        return sfxtool::Fail("cannot create " + o.folder + ": " + std::strerror(errno));
    const std::wstring folder = sfxtool::WidePath(o.folder);
    const std::wstring main_path = EntryPath(folder, sfxtool::WidePath(kMainProgramFile));
    SfxResult r = archive.ExtractMainProgram(main_path.c_str());
    if (r != kOk)
        return sfxtool::Fail("the main program could not be unpacked to " + o.folder + "/" + kMainProgramFile +
                             " (code " + std::to_string(r) + ")");
    r = archive.ExtractFiles(folder.c_str());
    if (r != kOk)
        return sfxtool::Fail("extracting the entries into " + o.folder + " stopped (code " + std::to_string(r) +
                             (r == kErrInvalidName ? ": an entry's name would leave the folder)" : ")"));
    if (!o.quiet)
        std::printf("extracted %s into %s: %s and %zu entries\n", o.input.c_str(), o.folder.c_str(), kMainProgramFile,
                    archive.Entries().size());
    return 0;
}

void SetupExtract(CLI::App& root, int& exit_code) {
    auto o = std::make_shared<ExtractOptions>();
    CLI::App* cmd = root.add_subcommand(
        "extract", "Verify an installer, then write its main program (as setup.ovr) and entries into DIR");
    cmd->add_option("FILE", o->input, "The installer")->required();
    cmd->add_option("DIR", o->folder, "Folder to write into (created if missing)")->required();
    cmd->add_option("--public-keys", o->keys, "Directory with set0.pub.pem .. set3.pub.pem (default: the compiled-in sets)");
    cmd->add_flag("--no-verify", o->no_verify, "Skip the whole-file check (to inspect a damaged installer)");
    cmd->add_flag("-q,--quiet", o->quiet, "Print nothing on success");
    cmd->callback([o, &exit_code] { exit_code = RunExtract(*o); });
}
}  // namespace

SFXTOOL_COMMAND(32, SetupExtract);
