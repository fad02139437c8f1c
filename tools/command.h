// Each tavro command lives in its own file and registers itself here, so adding a command
// touches no other file.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <vector>

namespace tavro::tool {

// Adds a subcommand to the application; the callback it installs runs the command and sets
// the exit code through the returned reference.
using CommandFactory = std::function<void(CLI::App& app, int& exit_code)>;

std::vector<CommandFactory>& Commands();

struct RegisterCommand {
  explicit RegisterCommand(CommandFactory f) { Commands().push_back(std::move(f)); }
};

}  // namespace tavro::tool
