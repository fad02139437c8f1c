// tavro: loads the effect module as a host would and drives it from the command line.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "host/core/text.h"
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
  // A first word that names no command is named back; CLI11 would say only that a command is
  // required.
  if (argc > 1 && argv[1][0] != '-') {
    std::string names;
    bool known = false;
    for (const CLI::App* command : app.get_subcommands({})) {
      known = known || command->check_name(argv[1]);
      names += (names.empty() ? "" : ", ") + command->get_name();
    }
    if (!known) {
      std::cerr << "tavro: no command is called " << tavro::host::Quote(argv[1])
                << " (the commands are " << names << ")\nRun with --help for more information.\n";
      return 2;
    }
  }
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
