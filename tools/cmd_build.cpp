// sfxtool build: a stub, a main program and package and text files into a signed
// self-extracting installer.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/sfx_builder.h"
#include "command.h"
#include "signature/keys.h"
#include "tool_files.h"
#include "tool_installer.h"
#include "tool_keys.h"
#include "tool_progress.h"

namespace {
struct BuildOptions {
    std::string stub;
    std::string main;
    std::vector<std::string> packages;
    std::vector<std::string> texts;
    std::string cmdline = "%CMDLINE%";
    std::string name;
    std::string method = "lzma";
    std::string keys;
    std::string file_block = "binary";
    std::string output;
    bool quiet = false;
};

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Packs the entries on every core, largest first so that one big program does not
// start last; the bar moves as each entry is done.
SfxResult PackAll(std::vector<BuildEntry>& entries, PackerKind method, bool show, std::string& failed) {
    uint64_t total = 0;
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        order[i] = i;
        total += entries[i].data.size();
    }
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return entries[a].data.size() > entries[b].data.size(); });
    sfxtool::ProgressBar bar(total, show);
    bar.SetLabel("packing");
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::vector<SfxResult> results(entries.size(), kOk);
    auto worker = [&] {
        for (size_t k; !stop && (k = next++) < order.size();) {
            BuildEntry& e = entries[order[k]];
            const uint64_t size = e.data.size();
            results[order[k]] = PackEntry(e, method);
            if (results[order[k]] != kOk) stop = true;
            bar.Advance(size);
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < std::min<size_t>(cores, entries.size()); ++t) threads.emplace_back(worker);
    worker();
    for (auto& t : threads) t.join();
    bar.Finish();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (results[i] != kOk) {
            failed = entries[i].name;
            return results[i];
        }
    }
    return kOk;
}

int RunBuild(const BuildOptions& o) {
    std::string error;
    InstallerPlan plan;
    if (!sfxtool::ReadWholeFile(o.stub, plan.stub, error)) return sfxtool::Fail(error);
    plan.entries.resize(1 + o.packages.size() + o.texts.size());
    size_t i = 0;
    if (!sfxtool::ReadBuildInput(o.main, kEntryPackage, plan.entries[i++], error)) return sfxtool::Fail(error);
    for (const std::string& p : o.packages)
        if (!sfxtool::ReadBuildInput(p, kEntryPackage, plan.entries[i++], error)) return sfxtool::Fail(error);
    for (const std::string& t : o.texts)
        if (!sfxtool::ReadBuildInput(t, kEntryText, plan.entries[i++], error)) return sfxtool::Fail(error);
    plan.main_index = 0;
    plan.sfx_name = o.name.empty() ? BaseName(o.output) : o.name;
    plan.cmd_template = o.cmdline;
    plan.method = o.method == "zlib" ? kPackerZlib : kPackerLzma;
    plan.file_block = o.file_block == "md5" ? kFileBlockMd5 : kFileBlockBinary;

    std::string bad;
    bool duplicate = false;
    if (CheckEntryNames(plan.entries, bad, duplicate) != kOk) {
        if (duplicate)
            return sfxtool::Fail("two inputs are named \"" + bad +
                                 "\" (names are compared ignoring case); rename one of them");
        return sfxtool::Fail("input name \"" + bad +
                             "\" would not stay inside the working folder; rename the file");
    }
    for (const BuildEntry& e : plan.entries)
        if (e.kind == kEntryText && PackageKindOf(e.data.data(), e.data.size()) != kPackerNone)
            return sfxtool::Fail(e.name + " is a package record; give it with --package, not --text");

    const std::string key_dir = o.keys.empty() ? sfxtool::SigningKeyDirectory() : o.keys;
    DsaPrivateKey package_key, installer_key;
    if (!LoadPrivateKeySet(key_dir, 0, package_key, error) || !LoadPrivateKeySet(key_dir, 1, installer_key, error))
        return sfxtool::Fail(error + " (--keys DIR names a directory with set0.pem and set1.pem)");

    const bool show = sfxtool::ProgressWanted(o.quiet);
    std::string failed;
    SfxResult r = PackAll(plan.entries, plan.method, show, failed);
    if (r != kOk)
        return sfxtool::Fail("packing " + failed + " failed (code " + std::to_string(r) + "); try --method " +
                             (plan.method == kPackerZlib ? "lzma" : "zlib"));
    for (BuildEntry& e : plan.entries) {
        r = SignEntry(e, package_key);
        if (r != kOk) return sfxtool::Fail("signing " + e.name + " failed (code " + std::to_string(r) + ")");
    }
    std::vector<uint8_t> out;
    InstallerMap map;
    r = LayOutInstaller(plan, BuildKeys{&package_key, &installer_key}, out, &map);
    if (r == kErrFileInvalid) return sfxtool::Fail("the installer would reach 2 GiB; ship fewer or smaller files");
    if (r != kOk) return sfxtool::Fail("laying out the installer failed (code " + std::to_string(r) + ")");
    if (!sfxtool::WriteWholeFile(o.output, out.data(), out.size(), error)) return sfxtool::Fail(error);
    if (plan.file_block == kFileBlockMd5)
        std::fprintf(stderr,
                     "sfxtool: warning: %s ends in a keyless MD5 block; programs built without "
                     "SFX_ACCEPT_MD5_FILE_BLOCK (the default) refuse to run it (error 1006)\n",
                     o.output.c_str());

    if (!o.quiet) {
        std::printf("built %s: %zu bytes, %zu entries, main program %s, directory at %u, %s file block\n",
                    o.output.c_str(), out.size(), plan.entries.size(), plan.entries[0].name.c_str(),
                    map.directory_offset, plan.file_block == kFileBlockMd5 ? "MD5" : "binary");
    }
    return 0;
}

void SetupBuild(CLI::App& root, int& exit_code) {
    auto o = std::make_shared<BuildOptions>();
    CLI::App* cmd = root.add_subcommand("build", "Build a signed self-extracting installer from a stub and files");
    cmd->add_option("--stub", o->stub, "The self-extracting program's image (sfxstub.exe)")->required();
    cmd->add_option("--main", o->main, "The main setup program (packed unless it is a package record)")->required();
    cmd->add_option("--package", o->packages, "A further file for the working folder (packed unless already)");
    cmd->add_option("--text", o->texts, "A text file (such as an INI list of servers), signed with a text block");
    cmd->add_option("--cmdline", o->cmdline, "The main program's command-line template (default %CMDLINE%)");
    cmd->add_option("--name", o->name, "The self-extract name (default: the output's file name)");
    cmd->add_option("--method", o->method, "Compression for inputs that are not package records (default lzma)")
        ->check(CLI::IsMember({"zlib", "lzma"}));
    cmd->add_option("--keys", o->keys, "Key directory with set0.pem and set1.pem (default: $SFX_KEYS, else the build's keys)");
    cmd->add_option("--file-block", o->file_block, "The file's own block: binary (DSA, set 1) or md5")
        ->check(CLI::IsMember({"binary", "md5"}));
    cmd->add_option("-o,--output", o->output, "The installer to write")->required();
    cmd->add_flag("-q,--quiet", o->quiet, "No progress bar and no summary");
    cmd->callback([o, &exit_code] { exit_code = RunBuild(*o); });
}
}  // namespace

SFXTOOL_COMMAND(30, SetupBuild);
