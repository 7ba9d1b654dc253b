// sfxtool list: what an installer's directory holds, as a table or as JSON.
#include <cstdio>
#include <memory>
#include <string>

#include "command.h"
#include "tool_installer.h"
#include "tool_outputs.h"
#include "tool_text.h"
#include "tool_usage.h"

namespace {
// Prints an installer's directory without checking any signature. RunList opens the installer with
// verification off and no keys. Then either PrintJson or PrintTable writes out the archive's name,
// command line template, main program region and entries, together with the size, block kind and,
// for JSON, the trailer end from InstallerFacts. Standard input is refused because the installer
// is read from its end.
struct ListOptions {
    std::string input;
    bool json = false;
};

// Any kind other than md5 or binary is shown as "text".
const char* KindName(SignatureKind kind) {
    return kind == SignatureKind::kMd5 ? "md5" : kind == SignatureKind::kBinary ? "binary" : "text";
}

// Strings go through JsonString, while numbers and the formatted time are printed raw. "mode" is
// always the literal "extract". sep is empty before the first entry and "," after it, so there is
// no leading comma, and zero entries give "entries":[].
void PrintJson(const std::string& path, const CSfxArchive& a, const sfxtool::InstallerFacts& f) {
    std::printf("{\"file\":%s,\"size\":%u,\"file_block\":\"%s\",\"trailer_end\":%u,\"mode\":\"extract\",",
                sfxtool::JsonString(path).c_str(), f.file_size, KindName(f.kind), f.trailer_end);
    std::printf("\"sfx_name\":%s,\"cmdline\":%s,\"main\":{\"offset\":%u,\"size\":%u},\"entries\":[",
                sfxtool::JsonString(sfxtool::Utf8(a.SfxName())).c_str(),
                sfxtool::JsonString(sfxtool::Utf8(a.CommandLineTemplate())).c_str(), a.MainProgramOffset(),
                a.MainProgramSize());
    const char* sep = "";
    for (const SfxEntry& e : a.Entries()) {
        std::printf("%s{\"name\":%s,\"offset\":%u,\"size\":%u,\"time\":%lld,\"utc\":\"%s\"}", sep,
                    sfxtool::JsonString(sfxtool::Utf8(e.name)).c_str(), e.offset, e.size, static_cast<long long>(e.time),
                    sfxtool::FormatTime(e.time).c_str());
        sep = ",";
    }
    std::printf("]}\n");
}

// Offsets and sizes are right-aligned in 12 columns. Names are printed as their UTF-8 text with no
// escaping.
void PrintTable(const std::string& path, const CSfxArchive& a, const sfxtool::InstallerFacts& f) {
    std::printf("%s: %u bytes, mode extract, %s file block, %zu entries\n", path.c_str(), f.file_size,
                KindName(f.kind), a.Entries().size());
    std::printf("name:     %s\n", sfxtool::Utf8(a.SfxName()).c_str());
    std::printf("template: %s\n", sfxtool::Utf8(a.CommandLineTemplate()).c_str());
    std::printf("main:     offset %u, size %u\n", a.MainProgramOffset(), a.MainProgramSize());
    std::printf("%12s %12s  %-19s  %s\n", "offset", "size", "time (UTC)", "name");
    for (const SfxEntry& e : a.Entries())
        std::printf("%12u %12u  %-19s  %s\n", e.offset, e.size, sfxtool::FormatTime(e.time).c_str(),
                    sfxtool::Utf8(e.name).c_str());
}

// The verify flag is false and the key sets are nullptr, so a damaged installer can still be
// listed as long as it opens.
int RunList(const ListOptions& o) {
    if (sfxtool::IsStdStream(o.input))
        sfxtool::UsageError("list reads the installer from its end, so it cannot take standard input; save it to a "
                            "file first");
    sfxtool::OpenedInstaller installer;
    std::string error;
    if (sfxtool::OpenInstaller(o.input, false, nullptr, installer, error) != kOk) return sfxtool::Fail(error);
    if (o.json)
        PrintJson(o.input, installer.archive, installer.facts);
    else
        PrintTable(o.input, installer.archive, installer.facts);
    return 0;
}

void SetupList(CLI::App& root, int& exit_code) {
    auto o = std::make_shared<ListOptions>();
    CLI::App* cmd = root.add_subcommand("list", "List an installer's directory (no signature check; see verify). "
                                                "Memory stays bounded: a directory announcing more than 16 MiB is "
                                                "refused");
    cmd->add_flag("--json", o->json, "One JSON object instead of the table");
    cmd->add_option("FILE", o->input, "The installer")->required();
    cmd->callback([o, &exit_code] { exit_code = RunList(*o); });
}
}  // namespace

SFXTOOL_COMMAND(31, SetupList);
