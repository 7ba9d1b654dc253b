// Naming a subcommand that does not exist.
#include "tool_subcommands.h"

namespace sfxtool {

std::string UnknownSubcommand(const CLI::App& app, int argc, char** argv) {
    // The root takes only options (--help, --version), so the first argument that is
    // no option is where a subcommand must be.
    if (argc < 2 || argv[1][0] == '-') return std::string();
    const std::string word = argv[1];
    std::string names;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (sub->check_name(word)) return std::string();
        names += (names.empty() ? "" : ", ") + sub->get_name();
    }
    return "unknown subcommand '" + word + "' (the subcommands are " + names + "; see sfxtool --help)";
}

}  // namespace sfxtool
