/*
 * Reads option text strictly and refuses input with anything left over. A frame time takes two
 * steps: FrameFromText makes the number, then TimeProblem judges it against the composition, using
 * the original text as well.
 */
#include "tools/options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/core/text.h"
#include "host/project/time_base.h"

namespace tavro::tool {

bool ParseHostVersion(const std::string& text, PF_SpecVersion* version, std::string* error) {
  int major = 0, minor = 0;
  char rest = 0;
  // The %c catches trailing text: "13.28" converts two items, "13.28x" three, and "13" one. The
  // upper bound keeps both casts to A_short in range.
  if (std::sscanf(text.c_str(), "%d.%d%c", &major, &minor, &rest) != 2 || major < 0 ||
      major > 0x7FFF || minor < 0 || minor > 0x7FFF) {
    *error = "--host-version " + host::Quote(text) + ": expected MAJOR.MINOR";
    return false;
  }
  *version = {static_cast<A_short>(major), static_cast<A_short>(minor)};
  return true;
}

bool BeyondDouble(const std::string& text) {
  char* end = nullptr;
  // strtod leaves errno alone on success, so an old ERANGE would mislead the test below. A typed
  // "inf" is infinite without ERANGE and gives false.
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  return errno == ERANGE && std::isinf(v);
}

double FrameFromText(const std::string& text) {
  char* end = nullptr;
  const double frame = std::strtod(text.c_str(), &end);
  // strtod skips leading blanks, hence the isspace test; comparing end with the size catches an
  // embedded null character.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) || *end != '\0' ||
      end != text.c_str() + text.size())
    throw CLI::ValidationError("--time", "expected a frame number, got " + host::Quote(text));
  return frame;
}

std::string TimeProblem(const host::Composition& composition, const std::string& text,
                        double frame) {
  if (BeyondDouble(text)) return "--time: the number " + text + " is too large";
  const std::string problem = host::CurrentFrameProblem(host::ModuleTimeBase(composition), frame);
  return problem.empty() ? problem : "--time: " + problem;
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
