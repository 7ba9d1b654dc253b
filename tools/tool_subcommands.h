// Naming a subcommand that does not exist, instead of the parser's "A subcommand is
// required".
#pragma once
#include <CLI/CLI.hpp>
#include <string>

namespace sfxtool {

// "unknown subcommand 'frob'; the subcommands are ..." when the first argument is no
// option and names no subcommand of app; empty otherwise.
std::string UnknownSubcommand(const CLI::App& app, int argc, char** argv);

}  // namespace sfxtool
