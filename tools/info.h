// `tavro info`: what the module says about itself, as a host reads it. The registration and
// the About text come first, then the sections listed in info.cpp (the parameter table).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavro::host {
class Host;
class Module;
}  // namespace tavro::host

namespace tavro::tool {

// One section of the report, printed after the built-in ones. It receives the loaded module and a
// host on which global setup has already succeeded. It appends its text to *text (a title line,
// then lines indented by two blanks) and returns true, or sets *error and returns false, which
// makes `tavro info` fail.
struct InfoSection {
  std::string name;
  std::function<bool(const host::Module& module, host::Host& host, std::string* text,
                     std::string* error)>
      describe;
};

// The parameter table: every declaration as the host collected it at parameter setup.
[[nodiscard]] bool DescribeParams(const host::Module& module, host::Host& host, std::string* text,
                                  std::string* error);

// The whole report for a loaded module. False with *error when a call fails or the module's
// descriptions of itself disagree; *text still holds everything gathered before that.
[[nodiscard]] bool DescribeModule(const host::Module& module, std::string* text,
                                  std::string* error);

}  // namespace tavro::tool
