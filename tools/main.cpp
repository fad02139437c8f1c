// tavro: loads the effect module as a host would and drives it from the command line.
#include <cerrno>
#include <cstring>
#include <iostream>

#include "tools/command.h"

namespace {

constexpr tavro::tool::AddCommand kCommands[] = {
    tavro::tool::AddInfoCommand,   tavro::tool::AddParamsCommand, tavro::tool::AddPlanCommand,
    tavro::tool::AddRenderCommand, tavro::tool::AddPanelCommand,  tavro::tool::AddServeCommand,
    tavro::tool::AddFarmCommand,   tavro::tool::AddEncodeCommand,
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"tavro: renders many instances of a layer along a mask path"};
  app.require_subcommand(1);
  int exit_code = 0;
  for (const auto add : kCommands) add(app, exit_code);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version requests print and succeed, when what they print arrives (a full
    // disk or a closed pipe is an error, as for every command's output); any other misuse
    // is a usage error (2).
    if (app.exit(e) != 0) return 2;
    std::cout.flush();
    if (std::cout) return 0;
    std::cerr << "tavro: cannot write the output ("
              << (errno != 0 ? std::strerror(errno) : "write failed") << ")\n";
    return 1;
  }
  return exit_code;
}
