// The tavro tool's commands. Each lives in its own file and adds its subcommand to the
// application; tools/main.cpp lists them, in the order `tavro --help` shows them.
#pragma once

#include <CLI/CLI.hpp>

namespace tavro::tool {

// Adds a subcommand to app; the callback it installs runs the command and sets exit_code.
using AddCommand = void (*)(CLI::App& app, int& exit_code);

void AddInfoCommand(CLI::App& app, int& exit_code);
void AddParamsCommand(CLI::App& app, int& exit_code);
void AddPlanCommand(CLI::App& app, int& exit_code);
void AddPanelCommand(CLI::App& app, int& exit_code);
void AddRenderCommand(CLI::App& app, int& exit_code);
void AddServeCommand(CLI::App& app, int& exit_code);
void AddFarmCommand(CLI::App& app, int& exit_code);
void AddEncodeCommand(CLI::App& app, int& exit_code);

}  // namespace tavro::tool
