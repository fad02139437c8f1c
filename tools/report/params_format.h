// How the tool shows parameters: their values, ranges, defaults, flags and panel state, in
// words a user of the panel recognises.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "host/params/param_store.h"
#include "host/project/project.h"
#include "host/session/session.h"

namespace tavro::tool {

// A value as the panel would show it: "on", "2 (Anchor Point)", "layer 1 (Stroke)",
// "curve, 4 points". project (may be null) gives layer and mask names. A value the module
// cannot flatten reads "unreadable (...)", and *error (when given) says why.
std::string ValueText(host::ParamStore& store, const host::Param& p, const host::ParamValue& v,
                      const host::Project* project, std::string* error = nullptr);

// The table `tavro params` prints under title: every parameter with its value at the
// session's time and its panel state. A value the module cannot give (a blend it cannot
// make, a curve it cannot flatten) is marked in its row and the table is still written
// whole; false then, with the first such problem in *error.
[[nodiscard]] bool WriteParamsTable(host::Session& s, const std::string& title, std::ostream& out,
                                    std::string* error);

// "0 to 100 (slider 0 to 200)", "choices 1 to 2", or empty for types without a range.
std::string RangeText(const host::Param& p);
// The declared default, shown like a value.
std::string DefaultText(host::ParamStore& store, const host::Param& p);
// The declared flags and UI flags in words: "supervise, cannot time vary, collapsed".
std::string FlagsText(const host::Param& p);
// How the panel shows the parameter now: "disabled, folded, renamed from ...".
std::string PanelText(const host::Param& p);

// A number without trailing zeros: 100, 0.5, -12.25.
std::string Num(double v);
// s padded with blanks to width (never cut).
std::string Pad(const std::string& s, size_t width);

}  // namespace tavro::tool
