// Command-line values the tool's commands share: each parser takes the text as typed and
// says whether it reads.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "hostapi/pf_types.h"

namespace tavro::tool {

// "13.28": the effect interface version a host announces.
bool ParseHostVersion(const std::string& text, PF_SpecVersion* version);

// A number written beyond a double's range ("1e400", "-1e999"), which reads as an infinity
// and is better refused as too large than shown as "inf".
bool BeyondDouble(const std::string& text);

// --module PATH and --host-version MAJOR.MINOR, which every command that loads the module has.
void AddModuleOptions(CLI::App* command, std::string* module, std::string* host_version);

}  // namespace tavro::tool
