#include "tools/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tavro::tool {

bool ParseHostVersion(const std::string& text, PF_SpecVersion* version) {
  int major = 0, minor = 0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%d.%d%c", &major, &minor, &rest) != 2) return false;
  if (major < 0 || major > 0x7FFF || minor < 0 || minor > 0x7FFF) return false;
  *version = {static_cast<A_short>(major), static_cast<A_short>(minor)};
  return true;
}

bool BeyondDouble(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  return errno == ERANGE && std::isinf(v);
}

void AddModuleOptions(CLI::App* command, std::string* module, std::string* host_version) {
  command->add_option("--module", *module, "effect module to load")
      ->type_name("PATH")
      ->capture_default_str();
  command
      ->add_option("--host-version", *host_version,
                   "effect interface version the host reports to the module")
      ->type_name("MAJOR.MINOR")
      ->capture_default_str();
}

}  // namespace tavro::tool
