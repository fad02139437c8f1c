#include "host/params/param_codec.h"

#include <cmath>

namespace tavro::host {
namespace {

A_long Rounded(double n) { return static_cast<A_long>(std::lround(n)); }
A_long OnOff(double n) { return n != 0 ? 1 : 0; }

// Where each type with a numeric value keeps the value and its default in the union.
struct NumberField {
  PF_ParamType type;
  double (*value)(const PF_ParamDef&);
  double (*dephault)(const PF_ParamDef&);
  void (*set)(PF_ParamDef&, double);
};

constexpr NumberField kNumberFields[] = {
    {PF_Param_SLIDER, [](const PF_ParamDef& d) -> double { return d.u.sd.value; },
     [](const PF_ParamDef& d) -> double { return d.u.sd.dephault; },
     [](PF_ParamDef& d, double n) { d.u.sd.value = Rounded(n); }},
    {PF_Param_FLOAT_SLIDER, [](const PF_ParamDef& d) -> double { return d.u.fs_d.value; },
     [](const PF_ParamDef& d) -> double { return d.u.fs_d.dephault; },
     [](PF_ParamDef& d, double n) { d.u.fs_d.value = n; }},
    {PF_Param_ANGLE, [](const PF_ParamDef& d) { return DegreesFromFixed(d.u.ad.value); },
     [](const PF_ParamDef& d) { return DegreesFromFixed(d.u.ad.dephault); },
     [](PF_ParamDef& d, double n) { d.u.ad.value = FixedFromDegrees(n); }},
    {PF_Param_CHECKBOX, [](const PF_ParamDef& d) -> double { return OnOff(d.u.bd.value); },
     [](const PF_ParamDef& d) -> double { return OnOff(d.u.bd.dephault); },
     [](PF_ParamDef& d, double n) { d.u.bd.value = OnOff(n); }},
    {PF_Param_POPUP, [](const PF_ParamDef& d) -> double { return d.u.pd.value; },
     [](const PF_ParamDef& d) -> double { return d.u.pd.dephault; },
     [](PF_ParamDef& d, double n) { d.u.pd.value = Rounded(n); }},
};

const NumberField* FieldOf(PF_ParamType type) {
  for (const NumberField& f : kNumberFields)
    if (f.type == type) return &f;
  return nullptr;
}

}  // namespace

PF_Fixed FixedFromDegrees(double degrees) {
  return static_cast<PF_Fixed>(std::lround(degrees * 65536.0));
}

double DegreesFromFixed(PF_Fixed fixed) { return fixed / 65536.0; }

std::optional<double> NumberIn(PF_ParamType type, const PF_ParamDef& def) {
  const NumberField* f = FieldOf(type);
  if (f == nullptr) return std::nullopt;
  return f->value(def);
}

bool SetNumber(PF_ParamDef* def, double number) {
  const NumberField* f = FieldOf(def->param_type);
  if (f == nullptr) return false;
  f->set(*def, number);
  return true;
}

double DefaultNumber(const PF_ParamDef& def, int effect_layer) {
  if (const NumberField* f = FieldOf(def.param_type)) return f->dephault(def);
  switch (def.param_type) {
    case PF_Param_PATH:
      return def.u.path_d.dephault;
    case PF_Param_LAYER:
      return def.u.ld.dephault == PF_LayerDefault_MYSELF ? effect_layer : 0;
    default:
      return 0;
  }
}

}  // namespace tavro::host
