// sfxtool build: a stub, a main program and package and text files into a signed
// self-extracting installer.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/bind_fill.h"
#include "archive/sfx_builder.h"
#include "command.h"
#include "signature/keys.h"
#include "storage/packer_pack.h"
#include "tool_authenticode.h"
#include "tool_command_checks.h"
#include "tool_files.h"
#include "tool_keys.h"
#include "tool_names.h"
#include "tool_outputs.h"
#include "tool_packing.h"
#include "tool_progress.h"
#include "tool_reproducible.h"
#include "tool_signing_keys.h"
#include "tool_stub_keys.h"
#include "tool_text.h"
#include "tool_usage.h"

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
    bool force = false;
    bool quiet = false;
    sfxtool::AuthenticodeOptions authenticode;
    sfxtool::ReproducibleOptions repro;
    sfxtool::PackingOptions packing;
};

constexpr uint64_t kMiB = 1u << 20;
// Offsets are read as signed 32-bit seeks: nothing of 2 GiB or more fits.
constexpr uint64_t kMaxInput = 0x7FFFFFFFu;
// What the tool itself holds besides the packers: the stub, the directory, buffers.
constexpr uint64_t kBaseMemory = 24 * kMiB;

struct Input {
    std::string path;
    EntryKind kind;
    uint64_t size = 0;
    bool is_record = false;
    std::string scratch;  // where its record is made before it is signed
};

// Size, time and whether it already is a package record, without reading it whole.
bool InspectInput(const std::string& path, EntryKind kind, Input& in, StagedEntry& e, std::string& error) {
    // The file is opened once and used for both the size and the magic, so both come from the same
    // open file; if fopen or fstat fails, the strerror text of errno goes into error and nothing
    // is filled in.
    struct stat st;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr || ::fstat(fileno(f), &st) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        if (f != nullptr) std::fclose(f);
        return false;
    }
    // The buffer is zeroed so any tail past a short read is defined, and got tells PackageKindOf
    // how many bytes were really read, as with a file shorter than the magic.
    uint8_t magic[kPackageMagicSize] = {};
    const size_t got = std::fread(magic, 1, sizeof magic, f);
    std::fclose(f);
    in = Input{path, kind, static_cast<uint64_t>(st.st_size), PackageKindOf(magic, got) != PackerKind::kNone};
    const int64_t t = static_cast<int64_t>(st.st_mtime);  // the directory keeps 32-bit seconds
    // The time is clamped to the 32-bit field: an mtime of -5 becomes 0, one of 0x100000000
    // becomes 0xFFFFFFFF, and anything between is kept as it is.
    e.time = t < 0 ? 0u : t > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(t);
    // The base name set here is only provisional: RunBuild overwrites e.name with the archive form
    // from ToArchiveName.
    e.name = sfxtool::BaseName(path);
    e.kind = kind;
    e.input = sfxtool::WidePath(path);
    return true;
}

// How many packers run at once: all cores (or --jobs), with the memory held at once
// kept within twice the largest input plus 64 MiB. The LZMA window is the option's,
// never the machine's: only the number of packers gives way to the bound.
struct PackPlan {
    unsigned workers = 1;
    uint32_t window = kLzmaDefaultWindow;
    uint64_t budget = 0;
};

// The budget uses the largest of all inputs, texts and records included, while jobs holds only
// packages that are not yet records. For example, with a largest input of 100 MiB the budget is
// 264 MiB; with 8 threads and 3 jobs, workers starts at 3 and drops while the base memory plus the
// bounds of the 3 largest jobs exceed it.
PackPlan PlanPacking(const std::vector<Input>& inputs, PackerKind method, uint32_t window, unsigned threads) {
    uint64_t largest = 0;
    std::vector<uint64_t> jobs;  // sizes of the inputs to pack, largest first
    for (const Input& in : inputs) {
        largest = std::max(largest, in.size);
        if (in.kind == EntryKind::kPackage && !in.is_record) jobs.push_back(in.size);
    }
    std::sort(jobs.rbegin(), jobs.rend());
    PackPlan plan;
    plan.window = window;
    plan.budget = 2 * largest + 64 * kMiB;
    // With no jobs to pack, jobs.size() is 0 and the max keeps a single worker.
    plan.workers = static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(threads, jobs.size())));
    // The largest jobs are the ones that may run together.
    auto fits = [&] {
        uint64_t held = kBaseMemory;
        for (size_t i = 0; i < plan.workers && i < jobs.size(); ++i) held += PackMemoryBound(method, plan.window, jobs[i]);
        return held <= plan.budget;
    };
    while (!fits() && plan.workers > 1) --plan.workers;
    return plan;
}

// Stages the entries on the planned number of threads, largest first so that one
// big program does not start last; the bar moves with the bytes packed.
SfxResult PackAll(std::vector<StagedEntry>& entries, const std::vector<Input>& inputs, PackerKind method,
                  const PackPlan& plan, const DsaPrivateKey& key, bool show, sfxtool::EntryStager& stager,
                  std::string& failed) {
    // The total counts every input, texts and records included, and indexes inputs by entry index.
    // So inputs and entries must be the same length and in the same order, as RunBuild builds
    // them.
    uint64_t total = 0;
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        order[i] = i;
        total += inputs[i].size;
    }
    // This sort is not stable, so inputs of equal size may be staged in either order.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return inputs[a].size > inputs[b].size; });
    sfxtool::ProgressBar bar(total, show);
    bar.SetLabel("packing");
    // Each worker takes the next slot with next++, so every entry is staged by exactly one thread.
    // Once stop is set, no new entries are taken, but those already being staged run to the end.
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::vector<SfxResult> results(entries.size(), kOk);
    auto worker = [&] {
        for (size_t k; !stop && (k = next++) < order.size();) {
            const size_t i = order[k];
            // The callback forwards only growth in done, and the top-up after Stage brings each
            // entry's share to its full size. As a result the bar reaches the total even for
            // entries whose callback never fires.
            uint64_t reported = 0;
            const PackProgress progress = [&](uint64_t done) {
                if (done > reported) {
                    bar.Advance(done - reported);
                    reported = done;
                }
            };
            results[i] = stager.Stage(entries[i], inputs[i].path, inputs[i].size, inputs[i].is_record, method, key,
                                      progress, plan.window, inputs[i].scratch);
            // Each thread writes only results[i] for its own i, so the results vector needs no
            // lock.
            if (results[i] != kOk) stop = true;
            if (inputs[i].size > reported) bar.Advance(inputs[i].size - reported);
        }
    };
    std::vector<std::thread> threads;
    // The calling thread is the last worker, so plan.workers of 1 starts no extra thread.
    for (unsigned t = 1; t < plan.workers; ++t) threads.emplace_back(worker);
    worker();
    for (auto& t : threads) t.join();
    bar.Finish();
    // The failure reported is the first one in entry order, not the first one in time. Entries
    // skipped after stop keep kOk.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (results[i] != kOk) {
            failed = entries[i].name;
            return results[i];
        }
    }
    return kOk;
}

// A private folder beside the output for the staged entries, removed with everything
// in it on every path.
class StagingFolder {
public:
    // mkdtemp replaces the six X's in place with a unique suffix and creates the folder. If it
    // fails, path_ stays empty and the destructor removes nothing.
    bool Make(const std::string& output, std::string& error) {
        std::string pattern = output + ".parts-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            error = "cannot make a staging folder beside " + output + ": " + std::strerror(errno);
            return false;
        }
        path_ = pattern;
        sfxtool::GuardOutputName(output);
        sfxtool::GuardPath(path_);
        return true;
    }
    // remove_all takes an error_code so the destructor never throws. It runs on every return from
    // RunBuild after Make succeeded, including each Fail.
    ~StagingFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
        sfxtool::UnguardPath(path_);
    }
    // For example, entry 3 is stored at PATH/3.entry, and its record is made at
    // PATH/3.entry.record.
    std::string File(size_t i) const { return path_ + "/" + std::to_string(i) + ".entry"; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The steps run in order: argument and file checks, reading the stub, inspecting inputs, name
// checks, keys, staging, packing, laying out, Authenticode, summary, then commit. The main program
// is always entry 0.
int RunBuild(const BuildOptions& o) {
    sfxtool::CheckBuildUsage(o.output, o.file_block, o.authenticode.Wanted());
    std::vector<std::string> all_inputs{o.stub, o.main};
    all_inputs.insert(all_inputs.end(), o.packages.begin(), o.packages.end());
    all_inputs.insert(all_inputs.end(), o.texts.begin(), o.texts.end());
    const std::string problem = sfxtool::BuildFilesProblem(all_inputs, o.output, o.force);
    if (!problem.empty()) return sfxtool::Fail(problem);
    std::string error;
    StagedPlan plan;
    if (!sfxtool::ReadWholeFile(o.stub, plan.stub, error)) return sfxtool::Fail(error);
    sfxtool::ImageKeys stub_keys;
    if (!sfxtool::CheckStubImage(o.stub, plan.stub, stub_keys, error)) return sfxtool::Fail(error);
    std::vector<std::pair<std::string, EntryKind>> paths{{o.main, EntryKind::kPackage}};
    for (const std::string& p : o.packages) paths.emplace_back(p, EntryKind::kPackage);
    for (const std::string& t : o.texts) paths.emplace_back(t, EntryKind::kText);
    std::vector<Input> inputs(paths.size());
    plan.entries.resize(paths.size());
    std::vector<BuildEntry> names(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!InspectInput(paths[i].first, paths[i].second, inputs[i], plan.entries[i], error))
            return sfxtool::Fail(error);
        // kMaxInput is 2147483647, so an input of exactly 2 GiB (2147483648 bytes) is refused
        // here, before any packing.
        if (inputs[i].size > kMaxInput) return sfxtool::Fail("the installer would reach 2 GiB; ship fewer or smaller files");
        if (!sfxtool::ToArchiveName(sfxtool::BaseName(paths[i].first), plan.entries[i].name, error))
            return sfxtool::Fail(error);
        names[i].name = plan.entries[i].name;
    }
    plan.main_index = 0;
    // Without --name, the self-extract name comes from the output's base name and goes through the
    // same ToArchiveName check as the entries.
    if (!sfxtool::ToArchiveName(o.name.empty() ? sfxtool::BaseName(o.output) : o.name, plan.sfx_name, error))
        return sfxtool::Fail(error + " (the self-extract name; --name sets another)");
    plan.cmd_template = o.cmdline;
    plan.method = o.method == "zlib" ? PackerKind::kZlib : PackerKind::kLzma;
    plan.file_block = o.file_block == "md5" ? FileBlockKind::kMd5 : FileBlockKind::kBinary;
    if (!sfxtool::SourceDateEpoch(plan.latest_time, error)) return sfxtool::Fail(error);

    // Names are checked in their archive form; kErrAlreadyExists marks a duplicate and detail()
    // gives the offending name.
    const Status names_checked = CheckEntryNames(names);
    if (!names_checked.ok()) {
        const std::string bad = names_checked.detail();
        if (names_checked == kErrAlreadyExists)
            return sfxtool::Fail("two inputs are named \"" + bad +
                                 "\" (names are compared ignoring case); rename one of them");
        return sfxtool::Fail("input name \"" + bad +
                             "\" would not stay inside the working folder as a file of its own (a folder up, "
                             "a drive, a colon, trailing dots or blanks, a device name such as CON, NUL or COM0, "
                             "or a file the program writes itself: setup.ovr, velmo.setup, setupUI.dll); rename the file");
    }
    // A text input that starts with a package magic is refused rather than wrapped, and the
    // message points to --package.
    for (size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i].kind == EntryKind::kText && inputs[i].is_record)
            return sfxtool::Fail(plan.entries[i].name + " is a package record; give it with --package, not --text");

    const std::string key_dir = o.keys.empty() ? sfxtool::SigningKeyDirectory() : o.keys;
    DsaPrivateKey package_key, installer_key;
    sfxtool::SigningKeys keys(o.authenticode.pkcs11_module);
    // Set 0 signs the packed entries (it is passed to PackAll), and set 1 signs the installer (it
    // is passed to BuildKeys and SignStagedInstaller).
    if (!keys.LoadSet(key_dir, 0, package_key, error) || !keys.LoadSet(key_dir, 1, installer_key, error))
        return sfxtool::Fail(error + (sfxtool::IsPkcs11Uri(key_dir) ? "" : " (--keys DIR names a directory with set0.pem and set1.pem)"));
    // This builds the key's name for messages only: the PKCS#11 URI with "(set N)", or the
    // directory joined with PrivateKeyFileName(set).
    const auto key_source = [&](int set) {
        return sfxtool::IsPkcs11Uri(key_dir) ? key_dir + " (set" + std::to_string(set) + ")"
                                             : key_dir + "/" + PrivateKeyFileName(set);
    };
    // Both keys are matched against the keys the stub carries before any staging or packing, so a
    // wrong key directory fails early.
    if (!sfxtool::CheckSigningKey(stub_keys, o.stub, 0, package_key, key_source(0), error) ||
        !sfxtool::CheckSigningKey(stub_keys, o.stub, 1, installer_key, key_source(1), error))
        return sfxtool::Fail(error);

    if (o.authenticode.Wanted() && !sfxtool::CheckAuthenticodeKey(o.authenticode, error)) return sfxtool::Fail(error);
    StagingFolder staging;
    // The staging folder is made only after every check has passed. From here on, each Fail also
    // removes it through the destructor.
    if (!staging.Make(o.output, error)) return sfxtool::Fail(error);
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        plan.entries[i].stored = sfxtool::WidePath(staging.File(i));
        inputs[i].scratch = staging.File(i) + ".record";
    }
    sfxtool::EntryStager stager;
    if (!stager.Setup(o.packing, o.quiet, error)) return sfxtool::Fail(error);

    const bool show = sfxtool::ProgressWanted(o.quiet);
    // The LZMA window comes from the reproducible options and the thread count from PackersAtOnce.
    // PlanPacking may lower only the worker count.
    const PackPlan packing = PlanPacking(inputs, plan.method, sfxtool::LzmaWindowBytes(o.repro),
                                         sfxtool::PackersAtOnce(o.repro.jobs, plan.method));
    std::string failed;
    SfxResult r = PackAll(plan.entries, inputs, plan.method, packing, package_key, show, stager, failed);
    // A signing error recorded by keys takes precedence over r. failed names the entry PackAll
    // reported, and is empty if every entry returned kOk.
    if (!keys.SigningError().empty()) return sfxtool::Fail("signing " + failed + " failed: " + keys.SigningError());
    // The hint always suggests the other of the two methods.
    if (r != kOk)
        return sfxtool::Fail("packing " + failed + " failed: " + sfxtool::PlainReason(r) + "; try --method " +
                             (plan.method == PackerKind::kZlib ? "lzma" : "zlib"));
    InstallerMap map;
    sfxtool::StagedOutput out;
    // Made inside the staging folder, so that code signing's own temporary files go
    // with it whatever happens.
    if (!out.Begin(o.output, o.force, error, -1, staging.Path())) return sfxtool::Fail(error);
    r = WriteStagedInstaller(plan, BuildKeys{&package_key, &installer_key},
                             sfxtool::WidePath(out.StagedPath()).c_str(), &map)
            .code();
    // Return codes are mapped to messages in this order. A signing error is checked after the size
    // limit but before the binding-slot and write errors.
    if (r == kErrFileInvalid) return sfxtool::Fail("the installer would reach 2 GiB; ship fewer or smaller files");
    if (!keys.SigningError().empty()) return sfxtool::Fail("signing failed: " + keys.SigningError());
    if (r == kErrNoBindSlot)
        return sfxtool::Fail(o.stub + " has no binding slot (section .sfxbind); give this project's sfxstub.exe");
    if (r == kErrCannotMake) return sfxtool::Fail("cannot write " + o.output + ": " + std::strerror(errno));
    if (r != kOk) return sfxtool::Fail("laying out the installer failed: " + sfxtool::PlainReason(r));
    // The MD5 warning goes to stderr after the layout but before any Authenticode signing, and it
    // is printed even with --quiet.
    if (plan.file_block == FileBlockKind::kMd5)
        std::fprintf(stderr,
                     "sfxtool: warning: %s ends in a keyless MD5 block; programs built without "
                     "SFX_ACCEPT_MD5_FILE_BLOCK (the default) refuse to run it (error 1006)\n",
                     o.output.c_str());

    // On an Authenticode failure the build returns 1 without a message of its own, and the staged
    // file is never committed.
    if (o.authenticode.Wanted() &&
        sfxtool::SignStagedInstaller(out.StagedPath(), o.output, installer_key, o.authenticode, o.quiet) != 0)
        return 1;
    if (!o.quiet) {
        std::error_code ec;
        // If the size cannot be read, ec is set and the summary prints 0 bytes.
        const uintmax_t size = std::filesystem::file_size(out.StagedPath(), ec);
        std::fprintf(stderr,
                     "built %s: %ju bytes, %zu entries, main program %s, directory at %u, %s file block, "
                     "%u packed records from the cache\n",
                     o.output.c_str(), static_cast<uintmax_t>(ec ? 0 : size), plan.entries.size(),
                     plan.entries[0].name.c_str(), map.directory_offset,
                     plan.file_block == FileBlockKind::kMd5 ? "MD5" : "binary", stager.CacheHits());
        std::fprintf(stderr, "keys the stub carries and the installer was signed with: %s\n",
                    sfxtool::DescribeKeySets(stub_keys.sets, stub_keys.Development()).c_str());
    }
    // Commit is the last step. Every earlier return skips it.
    if (!out.Commit(error)) return sfxtool::Fail(error);
    return 0;
}

void SetupBuild(CLI::App& root, int& exit_code) {
    // The options live in a shared_ptr that the callback captures by value, so they outlive
    // SetupBuild until CLI11 runs the callback.
    auto o = std::make_shared<BuildOptions>();
    CLI::App* cmd = root.add_subcommand("build", "Build a signed self-extracting installer from a stub and files");
    cmd->add_option("--stub", o->stub, "The self-extracting program's image (sfxstub.exe)")->required();
    cmd->add_option("--main", o->main, "The main setup program (packed unless it is a package record)")->required();
    cmd->add_option("--package", o->packages, "A further file for the working folder (packed unless already)");
    cmd->add_option("--text", o->texts, "A text file (such as an INI list of servers), signed with a text block");
    cmd->add_option("--cmdline", o->cmdline, "The main program's command-line template (default %CMDLINE%)");
    cmd->add_option("--name", o->name, "The self-extract name (default: the output's file name)");
    // The Option pointer is kept so the callback can tell whether --method was given, not just
    // which value it holds.
    CLI::Option* method =
        cmd->add_option("--method", o->method,
                        "Compression for inputs that are not package records (default lzma; without this option, "
                        "an input whose bytes do not shrink, such as random or packed data, is stored in a zlib "
                        "record of stored blocks)")
            ->check(CLI::IsMember({"zlib", "lzma"}));
    cmd->add_option("--keys", o->keys, "Key directory with set0.pem and set1.pem (default: $SFX_KEYS, else the build's keys)");
    sfxtool::AddPkcs11ModuleOption(cmd, o->authenticode.pkcs11_module);
    cmd->add_option("--file-block", o->file_block, "The file's own block: binary (DSA, set 1) or md5")
        ->check(CLI::IsMember({"binary", "md5"}));
    sfxtool::AddAuthenticodeSignOptions(cmd, o->authenticode);
    sfxtool::AddReproducibleOptions(cmd, o->repro);
    sfxtool::AddPackingOptions(cmd, o->packing);
    cmd->add_option("-o,--output", o->output, "The installer to write")->required();
    cmd->add_flag("-f,--force", o->force, "Replace the output if it exists");
    cmd->add_flag("-q,--quiet", o->quiet, "No progress bar and no summary");
    cmd->callback([o, method, &exit_code] {
        // count() is above zero only when --method appeared on the command line. The help text
        // ties its absence to incompressible inputs being stored in zlib stored blocks.
        o->packing.method_given = method->count() > 0;
        exit_code = RunBuild(*o);
    });
}
}  // namespace

SFXTOOL_COMMAND(30, SetupBuild);
