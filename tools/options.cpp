#include "tools/options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/project/json_read.h"
#include "host/project/time_base.h"

namespace tavro::tool {
namespace {

// A whole number filling all of text from at, up to the first of stop (or the end).
bool WholeAt(const std::string& text, size_t* at, char stop, long long* value) {
  const size_t begin = *at;
  size_t end = begin;
  if (end < text.size() && text[end] == '-') ++end;
  const size_t digits = end;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == digits || end - digits > 12) return false;
  if (end < text.size() && text[end] != stop) return false;
  *value = std::strtoll(text.c_str() + begin, nullptr, 10);
  *at = end;
  return true;
}

}  // namespace

bool ParseHostVersion(const std::string& text, PF_SpecVersion* version) {
  int major = 0, minor = 0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%d.%d%c", &major, &minor, &rest) != 2) return false;
  if (major < 0 || major > 0x7FFF || minor < 0 || minor > 0x7FFF) return false;
  *version = {static_cast<A_short>(major), static_cast<A_short>(minor)};
  return true;
}

bool ParseFrameRange(const std::string& text, long long* first, long long* last) {
  size_t at = 0;
  if (!WholeAt(text, &at, '-', first)) return false;
  if (at == text.size()) {
    *last = *first;
    return true;
  }
  ++at;  // the '-' between the two
  return WholeAt(text, &at, '\0', last) && at == text.size() && *first <= *last;
}

bool ParseDownsample(const std::string& text, int* x, int* y) {
  size_t at = 0;
  long long a = 0, b = 0;
  if (!WholeAt(text, &at, ',', &a)) return false;
  if (at == text.size()) {
    b = a;
  } else {
    ++at;
    if (!WholeAt(text, &at, '\0', &b) || at != text.size()) return false;
  }
  if (a < 1 || a > 64 || b < 1 || b > 64) return false;
  *x = static_cast<int>(a);
  *y = static_cast<int>(b);
  return true;
}

bool BeyondDouble(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  return errno == ERANGE && std::isinf(v);
}

double FrameFromText(const std::string& text) {
  char* end = nullptr;
  const double frame = std::strtod(text.c_str(), &end);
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
