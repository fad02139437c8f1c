/*
 * Holds a constant table with one row of function pointers per parameter type, and the lookups
 * that hand out its rows. A declaration has to pass the row's declare function first, which may
 * also copy texts and repoint the definition; the check, default and range functions then read its
 * limits without testing them again. A checkout goes through put, which for numeric types comes
 * back to the same row's set_number. Declare and check functions report a problem as text, and an
 * empty string means there is none. Some rows have null entries, so callers have to test for them.
 */
#include "host/params/param_types.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/core/handles.h"
#include "host/params/param_codec.h"
#include "host/params/param_store.h"

namespace tavro::host {
namespace {

// Labels and choice lists are read through pointers the host cannot check; a bound keeps a
// missing terminator from running through the module's memory.
constexpr size_t kMaxTextLength = 4096;

// Values in messages: enough digits to tell apart what a user typed.
std::string Number(double v) {
  // Room to spare: ten digits with sign, point and exponent come to at most 17 characters.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// Ranges as the tool's tables print them.
std::string Short(double v) {
  // Six digits hide the noise of a float widened to double: 0.1 held as a float prints as 0.1
  // here, but as 0.1000000015 through Number.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3. The cast checks nothing, so n must
// already fit A_long.
A_long Rounded(double n) { return static_cast<A_long>(std::lround(n)); }
A_long OnOff(double n) { return n != 0 ? 1 : 0; }

// Gives one piece more than there are bars, empty pieces included: "A||B" yields three and an
// empty text yields one, so the result is never empty.
std::vector<std::string> SplitChoices(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find('|', start);
    // For the last piece bar is npos; substr cuts the huge count down to what is left.
    out.push_back(text.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

// --- declarations --------------------------------------------------------------------------

std::string Accept(const DeclarationFacts&, Param*) { return {}; }

// Shared by the integer and float sliders, whose definitions use the same field names. Limits are
// inclusive and a minimum may equal its maximum; the slider range is not compared with the valid
// range.
template <typename Range>
std::string SliderRange(const Range& s) {
  if (s.valid_min > s.valid_max || s.slider_min > s.slider_max)
    return "slider range with minimum above maximum";
  if (s.dephault < s.valid_min || s.dephault > s.valid_max)
    return "default outside the valid range";
  return {};
}

std::string DeclareLayer(const DeclarationFacts&, Param* p) {
  const A_long d = p->def.u.ld.dephault;
  return d == PF_LayerDefault_NONE || d == PF_LayerDefault_MYSELF ? std::string()
                                                                  : "unknown layer default";
}

std::string DeclareSlider(const DeclarationFacts&, Param* p) { return SliderRange(p->def.u.sd); }

std::string DeclareFloatSlider(const DeclarationFacts&, Param* p) {
  const PF_FloatSliderDef& s = p->def.u.fs_d;
  // Comes before SliderRange because comparisons with NaN are false, so a NaN limit would pass
  // there.
  for (float v : {s.valid_min, s.valid_max, s.slider_min, s.slider_max, s.dephault})
    if (!std::isfinite(v)) return "range not finite";
  return SliderRange(s);
}

std::string DeclareCheckbox(const DeclarationFacts&, Param* p) {
  PF_CheckBoxDef& b = p->def.u.bd;
  if (b.dephault > 1) return "default not 0 or 1";
  if (b.u.nameptr != nullptr) {
    // strnlen stops at the bound, so the longest label taken has 4095 characters before its
    // terminator.
    if (strnlen(b.u.nameptr, kMaxTextLength) == kMaxTextLength)
      return "label too long or not terminated";
    p->label = b.u.nameptr;
  }
  // Points the definition at the host's copy, or at whatever p->label already held when the module
  // gave no text. The pointer holds only while that string is neither changed nor moved.
  b.u.nameptr = p->label.c_str();
  return {};
}

std::string DeclarePopup(const DeclarationFacts&, Param* p) {
  PF_PopupDef& pd = p->def.u.pd;
  if (pd.u.namesptr == nullptr) return "no choice texts";
  if (strnlen(pd.u.namesptr, kMaxTextLength) == kMaxTextLength)
    return "choice texts too long or not terminated";
  p->choices_text = pd.u.namesptr;
  p->choices = SplitChoices(p->choices_text);
  // Testing for less than 1 first keeps a negative count out of the cast to size_t. With 3
  // declared and "A|B" given, the declaration is refused because SplitChoices finds 2.
  if (pd.num_choices < 1 || static_cast<size_t>(pd.num_choices) != p->choices.size())
    return std::to_string(pd.num_choices) + " choices declared but " +
           std::to_string(p->choices.size()) + " texts given";
  if (pd.dephault < 1 || pd.dephault > pd.num_choices) return "default is not one of the choices";
  // Done last, so a refused definition still points at the module's own text.
  pd.u.namesptr = p->choices_text.c_str();
  return {};
}

std::string DeclareArbitrary(const DeclarationFacts& facts, Param* p) {
  const PF_Handle d = p->def.u.arb_d.dephault;
  if (d == nullptr || facts.handles == nullptr || !facts.handles->Owns(d))
    return "default is not a handle made by the host";
  // Whatever the module left in value is dropped; PutHandle fills the field from a ParamValue.
  p->def.u.arb_d.value = nullptr;
  return {};
}

std::string DeclarePath(const DeclarationFacts&, Param* p) {
  // Only the lower bound can be judged here, as the number of masks is not among the facts;
  // CheckPath compares against it.
  return p->def.u.path_d.dephault < 0 ? "negative default" : std::string();
}

std::string DeclareGroupEnd(const DeclarationFacts& facts, Param*) {
  return facts.open_groups == 0 ? "group end without a group" : std::string();
}

// --- values --------------------------------------------------------------------------------

std::string InRange(double n, double lo, double hi) {
  if (n < lo || n > hi)
    return Number(n) + " is outside the valid range " + Number(lo) + " to " + Number(hi);
  return {};
}

// Compares exactly, with no tolerance: 2.5 rounds to 2 and is refused. NaN is refused too, since
// it equals nothing, while infinity passes and is left to the range test that follows in each
// caller.
std::string Whole(double n) {
  return std::nearbyint(n) == n ? std::string() : Number(n) + " is not a whole number";
}

std::string NoValue(const PF_ParamDef&, const ValueFacts&, double) {
  return "parameters of this type hold no value";
}

std::string CheckSlider(const PF_ParamDef& d, const ValueFacts&, double n) {
  if (auto e = Whole(n); !e.empty()) return e;
  // The valid range decides; a number outside the slider range is still taken.
  return InRange(n, d.u.sd.valid_min, d.u.sd.valid_max);
}

std::string CheckFloatSlider(const PF_ParamDef& d, const ValueFacts&, double n) {
  return InRange(n, d.u.fs_d.valid_min, d.u.fs_d.valid_max);
}

std::string CheckAngle(const PF_ParamDef&, const ValueFacts&, double n) {
  return InRange(n, -kMaxAngleDegrees, kMaxAngleDegrees);
}

std::string CheckCheckbox(const PF_ParamDef&, const ValueFacts&, double n) {
  return n == 0 || n == 1 ? std::string() : Number(n) + " is neither on (1) nor off (0)";
}

std::string CheckPopup(const PF_ParamDef& d, const ValueFacts&, double n) {
  if (auto e = Whole(n); !e.empty()) return e;
  // Choices count from 1, so 0 is refused: with 3 choices the numbers 1, 2 and 3 pass.
  if (n < 1 || n > d.u.pd.num_choices)
    return "choice " + Number(n) + " does not exist (1 to " + std::to_string(d.u.pd.num_choices) +
           ")";
  return {};
}

std::string CheckLayer(const PF_ParamDef&, const ValueFacts& facts, double n) {
  if (auto e = Whole(n); !e.empty()) return e;
  // 0 stands for no layer and passes even when the composition is empty; with 2 layers, 3 is
  // refused.
  if (n < 0 || n > facts.layer_count)
    return "layer " + Number(n) + " does not exist (the composition has " +
           std::to_string(facts.layer_count) + " layer(s))";
  return {};
}

std::string CheckPath(const PF_ParamDef&, const ValueFacts& facts, double n) {
  if (auto e = Whole(n); !e.empty()) return e;
  if (n < 0 || n > facts.mask_count)
    return "mask " + Number(n) + " does not exist (the effect's layer has " +
           std::to_string(facts.mask_count) + " mask(s))";
  return {};
}

std::string CheckArbitrary(const PF_ParamDef&, const ValueFacts&, double) {
  return "arbitrary data is not a number";
}

// --- defaults and the numbers in a definition ----------------------------------------------

double NoDefault(const PF_ParamDef&, int) { return 0; }

// With the effect on layer 3, MYSELF gives 3 and NONE gives 0. DeclareLayer lets no other default
// through.
double LayerDefault(const PF_ParamDef& d, int effect_layer) {
  return d.u.ld.dephault == PF_LayerDefault_MYSELF ? effect_layer : 0;
}

// --- checkouts -----------------------------------------------------------------------------

void PutNothing(const ParamStore&, const ParamValue&, PF_ParamDef*) {}

// The number goes where the type's row says the definition keeps it.
void PutNumber(const ParamStore&, const ParamValue& v, PF_ParamDef* def) {
  // The lookup and set_number are used without a null test, so a row may name PutNumber only if it
  // also has a set_number.
  FindParamType(def->param_type)->set_number(*def, v.number);
}

// A layer's world is filled by whoever checks it out.
void PutLayer(const ParamStore&, const ParamValue&, PF_ParamDef* def) {
  // Saved across the reset below, which would otherwise clear the default along with the other
  // layer fields.
  const A_long dephault = def->u.ld.dephault;
  def->u.ld = PF_LayerDef{};
  def->u.ld.dephault = dephault;
}

// A path names its mask by the ID the path suites serve it under.
void PutPath(const ParamStore& store, const ParamValue& v, PF_ParamDef* def) {
  def->u.path_d.path_id = store.PathIdFor(v.number);
}

// Shares the handle instead of copying it: afterwards def and v name the same data, so only one of
// them may be used to dispose of it.
void PutHandle(const ParamStore&, const ParamValue& v, PF_ParamDef* def) {
  def->u.arb_d.value = v.arb;
}

// --- ranges as text ------------------------------------------------------------------------

std::string NoRange(const PF_ParamDef&) { return {}; }

std::string SliderRangeText(const PF_ParamDef& d) {
  const PF_SliderDef& s = d.u.sd;
  return std::to_string(s.valid_min) + " to " + std::to_string(s.valid_max) + " (slider " +
         std::to_string(s.slider_min) + " to " + std::to_string(s.slider_max) + ")";
}

std::string FloatSliderRangeText(const PF_ParamDef& d) {
  const PF_FloatSliderDef& s = d.u.fs_d;
  return Short(s.valid_min) + " to " + Short(s.valid_max) + " (slider " + Short(s.slider_min) +
         " to " + Short(s.slider_max) + ")";
}

std::string PopupRangeText(const PF_ParamDef& d) {
  return "choices 1 to " + std::to_string(d.u.pd.num_choices);
}

// clang-format off
constexpr ParamType kTypes[] = {
    {PF_Param_LAYER, "layer", ValueKind::kLayer, false, "",
     DeclareLayer, CheckLayer, LayerDefault, nullptr, nullptr, PutLayer, NoRange},
    {PF_Param_SLIDER, "slider", ValueKind::kWhole, true, "",
     DeclareSlider, CheckSlider,
     [](const PF_ParamDef& d, int) -> double { return d.u.sd.dephault; },
     [](const PF_ParamDef& d) -> double { return d.u.sd.value; },
     [](PF_ParamDef& d, double n) { d.u.sd.value = Rounded(n); },
     PutNumber, SliderRangeText},
    {PF_Param_FIX_SLIDER, "fixed slider", ValueKind::kNone, false, "",
     nullptr, NoValue, NoDefault, nullptr, nullptr, PutNothing, NoRange},
    {PF_Param_ANGLE, "angle", ValueKind::kNumber, true, " deg",
     Accept, CheckAngle,
     [](const PF_ParamDef& d, int) { return DegreesFromFixed(d.u.ad.dephault); },
     [](const PF_ParamDef& d) { return DegreesFromFixed(d.u.ad.value); },
     [](PF_ParamDef& d, double n) { d.u.ad.value = FixedFromDegrees(n); },
     PutNumber, NoRange},
    {PF_Param_CHECKBOX, "check box", ValueKind::kOnOff, false, "",
     DeclareCheckbox, CheckCheckbox,
     [](const PF_ParamDef& d, int) -> double { return OnOff(d.u.bd.dephault); },
     [](const PF_ParamDef& d) -> double { return OnOff(d.u.bd.value); },
     [](PF_ParamDef& d, double n) { d.u.bd.value = OnOff(n); },
     PutNumber, NoRange},
    {PF_Param_COLOR, "color", ValueKind::kNone, false, "",
     nullptr, NoValue, NoDefault, nullptr, nullptr, PutNothing, NoRange},
    {PF_Param_POINT, "point", ValueKind::kNone, false, "",
     nullptr, NoValue, NoDefault, nullptr, nullptr, PutNothing, NoRange},
    {PF_Param_POPUP, "popup", ValueKind::kChoice, false, "",
     DeclarePopup, CheckPopup,
     [](const PF_ParamDef& d, int) -> double { return d.u.pd.dephault; },
     [](const PF_ParamDef& d) -> double { return d.u.pd.value; },
     [](PF_ParamDef& d, double n) { d.u.pd.value = Rounded(n); },
     PutNumber, PopupRangeText},
    {PF_Param_CUSTOM, "custom", ValueKind::kNone, false, "",
     nullptr, NoValue, NoDefault, nullptr, nullptr, PutNothing, NoRange},
    {PF_Param_NO_DATA, "no data", ValueKind::kNone, false, "",
     Accept, NoValue, NoDefault, nullptr, nullptr, PutNothing, NoRange},
    {PF_Param_FLOAT_SLIDER, "float slider", ValueKind::kNumber, true, "",
     DeclareFloatSlider, CheckFloatSlider,
     [](const PF_ParamDef& d, int) -> double { return d.u.fs_d.dephault; },
     [](const PF_ParamDef& d) -> double { return d.u.fs_d.value; },
     [](PF_ParamDef& d, double n) { d.u.fs_d.value = n; },
     PutNumber, FloatSliderRangeText},
    {PF_Param_ARBITRARY_DATA, "arbitrary data", ValueKind::kData, true, "",
     DeclareArbitrary, CheckArbitrary, NoDefault, nullptr, nullptr, PutHandle, NoRange},
    {PF_Param_PATH, "path", ValueKind::kMask, false, "",
     DeclarePath, CheckPath,
     [](const PF_ParamDef& d, int) -> double { return d.u.path_d.dephault; },
     nullptr, nullptr, PutPath, NoRange},
    {PF_Param_GROUP_START, "group start", ValueKind::kNone, false, "",
     Accept, NoValue, NoDefault, nullptr, nullptr, PutNothing, NoRange},
    {PF_Param_GROUP_END, "group end", ValueKind::kNone, false, "",
     DeclareGroupEnd, NoValue, NoDefault, nullptr, nullptr, PutNothing, NoRange},
};
// clang-format on

// What the store makes of a type it does not support: a row that holds nothing.
constexpr ParamType kUnsupported = {PF_Param_RESERVED, "",      ValueKind::kNone, false,   "",
                                    nullptr,           NoValue, NoDefault,        nullptr, nullptr,
                                    PutNothing,        NoRange};

}  // namespace

// Scans the rows in order. The pointer refers to a constant table, so it stays valid for the whole
// run and two lookups of one type give the same address.
const ParamType* FindParamType(PF_ParamType type) {
  for (const ParamType& t : kTypes)
    if (t.type == type) return &t;
  return nullptr;
}

// Spares callers a null row, not null members: the fallback row has no declare, number or
// set_number. Its type is PF_Param_RESERVED rather than the one asked for.
const ParamType& ParamTypeOf(PF_ParamType type) {
  const ParamType* t = FindParamType(type);
  return t != nullptr ? *t : kUnsupported;
}

std::string ParamTypeName(PF_ParamType type) {
  // Not ParamTypeOf: the fallback row's name is empty and would hide the number.
  const ParamType* t = FindParamType(type);
  return t != nullptr ? t->name : "type " + std::to_string(type);
}

}  // namespace tavro::host
