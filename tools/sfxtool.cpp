// sfxtool: keys, signing, packing, building, listing, verifying and extracting installers.
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "command.h"
#include "tool_outputs.h"
#include "tool_subcommands.h"
#include "tool_version.h"

namespace sfxtool {
namespace {
std::vector<std::pair<int, CommandSetup>>& Registry() {
    static std::vector<std::pair<int, CommandSetup>> commands;
    return commands;
}
}  // namespace

CommandRegistrar::CommandRegistrar(int order, CommandSetup setup) { Registry().emplace_back(order, setup); }

int Fail(const std::string& what) {
    std::fprintf(stderr, "sfxtool: %s\n", what.c_str());
    return 1;
}
}  // namespace sfxtool

int main(int argc, char** argv) {
    CLI::App app{"sfxtool: build, sign, inspect and unpack self-extracting installers", "sfxtool"};
    app.require_subcommand(1);
    app.footer(sfxtool::kFilesAndExitCodes);
    app.set_version_flag("--version", [] { return sfxtool::VersionText(); }, "Print the version and the fingerprints of the built-in public keys");
    int exit_code = 0;
    auto& commands = sfxtool::Registry();
    std::sort(commands.begin(), commands.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& c : commands) c.second(app, exit_code);
    sfxtool::InstallInterruptCleanup();
    const std::string unknown = sfxtool::UnknownSubcommand(app, argc, argv);
    if (!unknown.empty()) return sfxtool::Fail(unknown) + 1;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        return sfxtool::Fail(std::string(e.what()) + " (see sfxtool --help)") + 1;
    }
    return exit_code;
}
