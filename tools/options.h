// Command-line values the tool's commands share: each parser takes the text as typed and
// says whether it reads.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "host/project/project.h"
#include "hostapi/pf_types.h"

namespace tavro::tool {

// --host-version "13.28": the effect interface version a host announces. False with *error,
// the one message every command gives, when text is not MAJOR.MINOR.
[[nodiscard]] bool ParseHostVersion(const std::string& text, PF_SpecVersion* version,
                                    std::string* error);

// A number written beyond a double's range ("1e400", "-1e999"), which reads as an infinity
// and is better refused as too large than shown as "inf".
bool BeyondDouble(const std::string& text);

// --time FRAME as a number, all of its text (CLI11 would take an empty text as frame 0); a
// text that is not one throws CLI::ValidationError, a command line that cannot be parsed.
// NaN, infinities and numbers beyond a double are numbers, refused by TimeProblem.
double FrameFromText(const std::string& text);

// Why frame (typed as text) cannot be the time a command shows and changes, "--time: ..."; empty
// when it can. One rule for every command: checked against the time base the module is given
// (finer than the composition's with a shutter), and never rounded or clamped, so that a change
// is never made at some other frame.
std::string TimeProblem(const host::Composition& composition, const std::string& text,
                        double frame);

// Whether option was given on the command line with an empty value. Options whose empty
// value stands for "not given" refuse it then, as any other value they cannot take.
inline bool GivenEmpty(const CLI::Option* option, const std::string& value) {
  return option != nullptr && option->count() > 0 && value.empty();
}

// --module PATH and --host-version MAJOR.MINOR, which every command that loads the module has.
void AddModuleOptions(CLI::App* command, std::string* module, std::string* host_version);

}  // namespace tavro::tool
