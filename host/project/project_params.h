// The effect's parameter values in a project ("effect.params"), read and written against
// the module's parameter table: names as the panel shows them (a check box by its label),
// popups by choice text or number, the layer by name or number, the mask by name or
// number, numbers or keyframes {"keyframes": [{"frame": F, "value": V}, ...]}, and taper
// curves as points or flat data, read and written through the module.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "host/params/param_store.h"
#include "host/project/project.h"
#include "host/project/project_curves.h"

namespace tavro::host {

// Applies project.params to a store whose parameters are set up and whose composition facts
// (layer count, mask IDs) are the project's. Every value is read and checked before any is
// applied, so on failure the store is as it was; the message names the file, the place
// and the problem.
bool ApplyParams(const Project& project, ParamStore& store, std::string* error);

// One value (not keyframes) for p as a project writes it. Arbitrary data is unflattened
// through the module and checked; the caller owns out->arb. where names the place.
bool ValueFromJson(const ProjectJson& value, const Param& p, const Project& project,
                   ParamStore& store, const std::string& where, ParamValue* out,
                   std::string* error);

// Every parameter that holds a value, as "effect.params": curves flattened through the
// module and written in form. False with *error when the module cannot flatten one.
bool ParamsToJson(ParamStore& store, const Project& project, CurveForm form, ProjectJson* params,
                  std::string* error);

// One value as ParamsToJson writes it.
bool ValueToJson(ParamStore& store, const Param& p, const ParamValue& v, const Project& project,
                 CurveForm form, ProjectJson* value, std::string* error);

// A value as a user types it (`--set NAME=VALUE`): JSON when it reads as JSON (numbers,
// true, {"points": ...}), else the text itself (a choice, a layer's name, on or off). False
// with *error (at where) for text that is not UTF-8, and for JSON beyond the limits of every
// document (json_read.h): a number too large for a double, nesting too deep, a key twice.
bool ValueFromText(const std::string& text, const std::string& where, ProjectJson* value,
                   std::string* error);

// The panel name closest to name, for "did you mean" hints; empty when none is close.
std::string ClosestName(ParamStore& store, const std::string& name);
// What to say when name finds no parameter: unknown parameter "Repetitons" (did you mean
// "Repetitions"?), the hint only when a name is close.
std::string UnknownParameter(ParamStore& store, const std::string& name);

}  // namespace tavro::host
