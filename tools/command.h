// How sfxtool's commands plug in: each cmd_*.cpp registers a setup function that adds
// its subcommand to the root app; the callback stores the process exit code.
#pragma once
#include <CLI/CLI.hpp>
#include <string>

namespace sfxtool {

using CommandSetup = void (*)(CLI::App& root, int& exit_code);

struct CommandRegistrar {
    // order: position in --help (pack 10, unpack 11, keygen 20, sign 21, verify 22,
    // build 30, list 31, extract 32).
    CommandRegistrar(int order, CommandSetup setup);
};

// One-line error on stderr ("sfxtool: <what>"); returns the exit code to use (1).
int Fail(const std::string& what);

}  // namespace sfxtool

#define SFXTOOL_COMMAND(order, setup) \
    static const ::sfxtool::CommandRegistrar sfxtool_registrar_##setup(order, setup)
