// sfxtool compare: whether two installers hold the same program, template, entries and
// layout, and where they differ. This is how a rebuild is checked against a release:
// signatures made with a token (its own nonces) or with other keys differ, the rest
// must not.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "tool_compare.h"
#include "tool_installer.h"

namespace {
struct CompareOptions {
    std::string first, second;
};

// 0: the same file, or the same content with other signatures; 1: the content differs;
// 2: a file cannot be read as an installer (as with cmp and diff).
constexpr int kExitSame = 0;
constexpr int kExitDiffer = 1;
constexpr int kExitTrouble = 2;

int RunCompare(const CompareOptions& o) {
    std::string error;
    sfxtool::OpenedInstaller a, b;
    if (sfxtool::OpenInstaller(o.first, false, nullptr, a, error) != kOk ||
        sfxtool::OpenInstaller(o.second, false, nullptr, b, error) != kOk)
        return sfxtool::Fail(error) + (kExitTrouble - 1);
    std::vector<sfxtool::Difference> differences;
    if (!sfxtool::CompareInstallers(a, b, differences, error))
        return sfxtool::Fail(o.first + " and " + o.second + ": " + error) + (kExitTrouble - 1);
    size_t content = 0;
    for (const sfxtool::Difference& d : differences) {
        const bool signature = d.kind == sfxtool::DifferenceKind::kSignature;
        if (!signature) ++content;
        std::printf("%s: %s: %s\n", signature ? "signature" : "content", d.where.c_str(), d.what.c_str());
    }
    if (differences.empty()) {
        std::printf("same: the files are identical\n");
        return kExitSame;
    }
    if (content == 0) {
        std::printf("same program: only signatures differ (%zu)\n", differences.size());
        return kExitSame;
    }
    std::printf("different: %zu difference%s in content, %zu in signatures\n", content, content == 1 ? "" : "s",
                differences.size() - content);
    return kExitDiffer;
}

void SetupCompare(CLI::App& root, int& exit_code) {
    auto o = std::make_shared<CompareOptions>();
    CLI::App* cmd = root.add_subcommand(
        "compare", "Say whether two installers hold the same program, template, entries and layout, and where they differ");
    cmd->add_option("FIRST", o->first, "An installer")->required();
    cmd->add_option("SECOND", o->second, "The installer to compare it with")->required();
    cmd->footer(
        "One line per difference: 'content: WHERE: WHAT' or 'signature: WHERE: WHAT' (WHERE: image, directory, "
        "entry N (NAME), own block, authenticode), then one summary line. Exit 0 when the files are the same or "
        "differ only in signatures (signature blocks, the Authenticode table and its header fields), 1 when "
        "their content differs, 2 when a file cannot be read as an installer. Signatures are not checked: "
        "use sfxtool verify for that.");
    cmd->callback([o, &exit_code] { exit_code = RunCompare(*o); });
}
}  // namespace

SFXTOOL_COMMAND(33, SetupCompare);
