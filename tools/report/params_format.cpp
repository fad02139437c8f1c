/*
 * Turns parameters into the words and columns the tool prints. WriteParamsTable walks the store in
 * order, asks it for each value at the session's time, and builds a row from ValueText, PanelText
 * and Pad. DefaultText sends most declared defaults through ValueText too, so a default and a
 * current value read alike. Failures travel as text: ValueText marks the value and fills an
 * optional error, and the table keeps the first one while it goes on.
 */
#include "tools/report/params_format.h"

#include <cmath>
#include <cstdio>

#include "host/core/text.h"
#include "host/params/param_codec.h"
#include "host/project/project_curves.h"
#include "host/project/value_view.h"

namespace tavro::tool {
namespace {

void Add(std::string* list, const std::string& item) {
  if (!list->empty()) *list += ", ";
  *list += item;
}

std::string Quoted(const std::string& s) { return host::Quote(s); }

}  // namespace

// Six significant digits, so 0.5 stays "0.5" but 1234567 becomes "1.23457e+06".
std::string Num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// Text that fills or exceeds the width still gets one blank, so columns never touch: four bytes at
// width 4 come out as five. The width counts bytes.
std::string Pad(const std::string& s, size_t width) {
  return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

std::string ValueText(host::ParamStore& store, const host::Param& p, const host::ParamValue& v,
                      const host::Project* project, std::string* error) {
  // A null handle holds nothing to flatten, so it is answered before the view is made.
  if (p.IsArbitrary() && v.arb == nullptr) return "no value";
  const host::ValueView view = host::ViewOf(store, p, v, project);
  const std::string k = std::to_string(view.whole);
  const auto named = [&](const std::string& text) {
    return view.name != nullptr ? text + " (" + *view.name + ")" : text;
  };
  const host::ParamType& type = host::ParamTypeOf(p.def.param_type);
  switch (type.kind) {
    case host::ValueKind::kWhole:
      return k + type.unit;
    case host::ValueKind::kNumber:
      return Num(view.number) + type.unit;
    case host::ValueKind::kOnOff:
      return view.on ? "on" : "off";
    case host::ValueKind::kChoice:
      return named(k);
    case host::ValueKind::kLayer:
      return view.whole <= 0 ? "none" : named("layer " + k);
    case host::ValueKind::kMask:
      if (view.whole <= 0) return "none";
      // A mask without a name is called missing only when the view is not served either; otherwise
      // its bare number is shown.
      if (view.name == nullptr && !view.served) return "mask " + k + " (no such mask)";
      return named("mask " + k);
    case host::ValueKind::kData: {
      // The returned text carries the short reason for the table cell, and *error the full problem
      // with the parameter's name.
      if (!view.problem.empty()) {
        if (error != nullptr) *error = Quoted(p.UiName()) + ": " + view.problem;
        return "unreadable (" + host::DescribeError(view.error) + ")";
      }
      // A count of 0 means the flat bytes are not shown as a curve, and their size is given
      // instead.
      const int n = host::CurvePointCount(view.flat);
      return n > 0 ? "curve, " + std::to_string(n) + " points"
                   : "data, " + std::to_string(view.flat.size()) + " bytes";
    }
    case host::ValueKind::kNone:
      break;
  }
  return "";
}

bool WriteParamsTable(host::Session& s, const std::string& title, std::ostream& out,
                      std::string* error) {
  host::ParamStore& store = s.params();
  std::string first;  // the first value that could not be read
  out << title << " at frame " << Num(s.Frame()) << " (" << Num(s.Seconds()) << " s)\n\n";
  out << "  " << Pad("#", 4) << Pad("parameter", 32) << Pad("value", 26) << "panel\n";
  int depth = 0;
  for (const auto& p : store.All()) {
    if (p->def.param_type == PF_Param_GROUP_END) {
      // Held at 0 for a group end without a start: a negative depth would turn into a huge length
      // in the indent string below.
      depth = depth > 0 ? depth - 1 : 0;
      continue;
    }
    const bool group = p->def.param_type == PF_Param_GROUP_START;
    const std::string shown = p->def.param_type == PF_Param_CHECKBOX ? p->label : p->panel.name;
    std::string value;
    if (p->HasValue()) {
      host::ParamValue v;
      PF_Handle blend = nullptr;
      std::string why;
      if (const PF_Err err = store.ValueAt(*p, s.Seconds(), &v, &blend)) {
        value = "(no value)";
        why = "no value for " + Quoted(p->UiName()) + ": " + host::DescribeError(err);
      } else {
        value = ValueText(store, *p, v, &s.project(), &why);
      }
      // Comes after ValueText, which still reads v, and runs on the failure path as well.
      store.Dispose(*p, blend);
      // why stays empty for a readable value, so first keeps the earliest problem and later ones
      // show only in their rows.
      if (first.empty()) first = why;
    } else {
      value = group ? "group" : "";
    }
    // The indent counts towards the 32 columns: at depth 2 a name has 28 left. Blanks left by
    // empty last columns are cut.
    std::string line = "  " + Pad(std::to_string(p->index), 4) +
                       Pad(std::string(2 * depth, ' ') + shown, 32) + Pad(value, 26) +
                       PanelText(*p);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
    // Raised after the row is written, so a group's own name stays at the outer level.
    if (group) ++depth;
  }
  if (first.empty()) return true;
  *error = first;
  return false;
}

std::string RangeText(const host::Param& p) {
  return host::ParamTypeOf(p.def.param_type).range(p.def);
}

// Layer defaults are a constant rather than a layer number, so they are worded here. No error is
// passed on: an unreadable default shows only in the returned text.
std::string DefaultText(host::ParamStore& store, const host::Param& p) {
  const PF_ParamDef& d = p.def;
  switch (host::ParamTypeOf(d.param_type).kind) {
    case host::ValueKind::kMask:
      return d.u.path_d.dephault == 0 ? "none" : "mask " + std::to_string(d.u.path_d.dephault);
    case host::ValueKind::kLayer:
      return d.u.ld.dephault == PF_LayerDefault_MYSELF ? "its own layer" : "none";
    case host::ValueKind::kData:
      return ValueText(store, p, host::ParamValue{0, d.u.arb_d.dephault}, nullptr);
    case host::ValueKind::kNone:
      return "";
    default:
      return ValueText(store, p, host::ParamValue{host::DefaultNumber(d), nullptr}, nullptr);
  }
}

std::string FlagsText(const host::Param& p) {
  const PF_ParamDef& d = p.def;
  std::string s;
  if (d.flags & PF_ParamFlag_COLLAPSE_TWIRLY)
    Add(&s, d.param_type == PF_Param_GROUP_START ? "start collapsed" : "collapse twirly");
  if (d.flags & PF_ParamFlag_CANNOT_TIME_VARY) Add(&s, "cannot time vary");
  if (d.flags & PF_ParamFlag_CANNOT_INTERP) Add(&s, "cannot interpolate");
  if (d.flags & PF_ParamFlag_SUPERVISE) Add(&s, "supervise");
  if (d.ui_flags & PF_PUI_CONTROL)
    Add(&s, "custom UI " + std::to_string(d.ui_width) + "x" + std::to_string(d.ui_height));
  if (d.ui_flags & PF_PUI_DISABLED) Add(&s, "disabled");
  if (p.IsArbitrary())
    Add(&s, "arbitrary id " + std::to_string(d.u.arb_d.id) + ", refcon " +
                std::to_string(reinterpret_cast<intptr_t>(d.u.arb_d.refconPV)));
  return s;
}

std::string PanelText(const host::Param& p) {
  std::string s;
  if (!p.panel.enabled) Add(&s, "disabled");
  if (p.panel.folded) Add(&s, "folded");
  // A checkbox is left out because its row shows the label, not the panel name.
  if (p.def.param_type != PF_Param_CHECKBOX && p.panel.name != p.name)
    Add(&s, "renamed from " + Quoted(p.name));
  if (!p.keys.empty()) Add(&s, std::to_string(p.keys.size()) + " keyframes");
  return s;
}

}  // namespace tavro::tool
