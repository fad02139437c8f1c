// tavro: loads the effect module as a host would and drives it from the command line.
#include <CLI/CLI.hpp>
#include <iostream>

int main(int argc, char** argv) {
  CLI::App app{"tavro: renders many instances of a layer along a mask path"};
  app.require_subcommand(1);
  CLI11_PARSE(app, argc, argv);
  return 0;
}
