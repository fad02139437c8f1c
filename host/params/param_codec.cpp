/*
 * Turns union members of a definition into plain numbers and back by finding the type's row and
 * calling its accessor.
 */
#include "host/params/param_codec.h"

#include <cmath>

#include "host/params/param_types.h"

namespace tavro::host {

// Works in units of 1/65536 degree, so 1.5 becomes 98304; the caller must keep degrees within
// range, as nothing is clamped here.
PF_Fixed FixedFromDegrees(double degrees) {
  return static_cast<PF_Fixed>(std::lround(degrees * 65536.0));
}

double DegreesFromFixed(PF_Fixed fixed) { return fixed / 65536.0; }

std::optional<double> NumberIn(PF_ParamType type, const PF_ParamDef& def) {
  const ParamType* t = FindParamType(type);
  if (t == nullptr || t->number == nullptr) return std::nullopt;
  return t->number(def);
}

bool SetNumber(PF_ParamDef* def, double number) {
  const ParamType* t = FindParamType(def->param_type);
  if (t == nullptr || t->set_number == nullptr) return false;
  t->set_number(*def, number);
  return true;
}

double DefaultNumber(const PF_ParamDef& def, int effect_layer) {
  return ParamTypeOf(def.param_type).dephault(def, effect_layer);
}

}  // namespace tavro::host
