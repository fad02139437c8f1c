#include "host/project/project_params.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tavro::host {
namespace {

using json = ProjectJson;

std::string Got(const json& j) { return std::string(", got ") + j.type_name(); }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The place of a parameter's value in messages: effect.params["Start %"].
std::string Place(const std::string& name) { return "effect.params[" + json(name).dump() + "]"; }

// Whole frame numbers are written as integers, so files stay readable.
json FrameJson(double frame) {
  const double whole = std::round(frame);
  // Only a whole number an int64_t holds can be written as one; any other stays a number.
  if (whole >= -0x1p63 && whole < 0x1p63 && std::fabs(frame - whole) <= 1e-6)
    return static_cast<int64_t>(whole);
  return frame;
}

size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// A number from the forms a user may write for p. Problems are returned as text.
bool NumberFrom(const json& j, const Param& p, const Project& project, std::string* problem,
                double* n) {
  const PF_ParamDef& d = p.def;
  switch (d.param_type) {
    case PF_Param_SLIDER:
    case PF_Param_FLOAT_SLIDER:
    case PF_Param_ANGLE:
      if (!j.is_number()) {
        *problem = "expected a number" + Got(j);
        return false;
      }
      *n = j.get<double>();
      return true;
    case PF_Param_CHECKBOX:
      if (j.is_boolean()) {
        *n = j.get<bool>() ? 1 : 0;
        return true;
      }
      if (j.is_number()) {
        *n = j.get<double>();
        return true;
      }
      if (j.is_string()) {
        const std::string s = Lower(j.get<std::string>());
        if (s != "on" && s != "true" && s != "off" && s != "false") {
          *problem = j.dump() + " is neither on nor off";
          return false;
        }
        *n = s == "on" || s == "true" ? 1 : 0;
        return true;
      }
      *problem = "expected true or false" + Got(j);
      return false;
    case PF_Param_POPUP:
      if (j.is_number()) {
        *n = j.get<double>();
        return true;
      }
      if (j.is_string()) {
        const std::string s = j.get<std::string>();
        for (int pass = 0; pass < 2; ++pass)
          for (size_t i = 0; i < p.choices.size(); ++i)
            if (pass == 0 ? p.choices[i] == s : Lower(p.choices[i]) == Lower(s)) {
              *n = static_cast<double>(i + 1);
              return true;
            }
        std::string list;
        for (const std::string& c : p.choices) list += (list.empty() ? "" : ", ") + c;
        *problem = json(s).dump() + " is not a choice (" + list + ")";
        return false;
      }
      *problem = "expected a choice's text or number" + Got(j);
      return false;
    case PF_Param_LAYER:
      if (j.is_null()) {
        *n = 0;
        return true;
      }
      if (j.is_number()) {
        *n = j.get<double>();
        return true;
      }
      if (j.is_string()) {
        const int k = project.LayerNumber(j.get<std::string>());
        if (k > 0) {
          *n = k;
          return true;
        }
        *problem = k < 0 ? "several layers are called " + j.dump() + "; give its number"
                         : "no layer is called " + j.dump();
        return false;
      }
      *problem = "expected a layer's name or number (null for none)" + Got(j);
      return false;
    case PF_Param_PATH: {
      if (j.is_null()) {
        *n = 0;
        return true;
      }
      if (j.is_number()) {
        *n = j.get<double>();
        return true;
      }
      if (!j.is_string()) {
        *problem = "expected a mask's name or number (null for none)" + Got(j);
        return false;
      }
      const std::vector<Mask>& masks =
          project.layers.at(static_cast<size_t>(project.effect_layer - 1)).masks;
      int found = 0;
      for (size_t i = 0; i < masks.size(); ++i) {
        if (masks[i].name != j.get<std::string>()) continue;
        if (found != 0) {
          *problem = "several masks are called " + j.dump() + "; give its number";
          return false;
        }
        found = static_cast<int>(i) + 1;
      }
      if (found == 0) {
        *problem = "the effect's layer has no mask called " + j.dump();
        return false;
      }
      *n = found;
      return true;
    }
    default:
      break;
  }
  *problem = "not a value for a " + ParamTypeName(d.param_type) + Got(j);
  return false;
}

struct Staged {
  Param* param;
  bool keyed;
  ParamValue value;
  std::vector<Keyframe> keys;
};

void DisposeStaged(ParamStore& store, std::vector<Staged>& staged) {
  for (Staged& s : staged) {
    store.Dispose(*s.param, s.value.arb);
    for (Keyframe& k : s.keys) store.Dispose(*s.param, k.value.arb);
  }
  staged.clear();
}

}  // namespace

json ValueFromText(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return text;
  return j;
}

std::string ClosestName(ParamStore& store, const std::string& name) {
  std::string best;
  size_t best_distance = std::max<size_t>(3, name.size() / 3) + 1;
  for (const auto& p : store.All()) {
    if (!p->HasValue() || p->UiName().empty()) continue;
    const size_t d = Distance(Lower(name), Lower(p->UiName()));
    if (d < best_distance) {
      best_distance = d;
      best = p->UiName();
    }
  }
  return best;
}

bool ValueFromJson(const json& value, const Param& p, const Project& project, ParamStore& store,
                   const std::string& where, ParamValue* out, std::string* error) {
  *out = ParamValue{};
  if (p.IsArbitrary()) {
    std::vector<uint8_t> bytes;
    if (!CurveBytesFromJson(value, where, &bytes, error)) return false;
    PF_Handle h = nullptr;
    if (PF_Err err = store.arb().Unflatten(p.def.u.arb_d, bytes, &h)) {
      *error = where + ": the module refused the curve (" + DescribeError(err) + ")";
      return false;
    }
    // The module reads the header and nothing else; what the curve says is checked on
    // the module's own flat form of it, in this machine's byte order.
    std::vector<uint8_t> flat;
    PF_Err err = store.arb().Flatten(p.def.u.arb_d, h, &flat);
    const std::string problem = err != PF_Err_NONE
                                    ? "the module cannot flatten it (" + DescribeError(err) + ")"
                                    : CurveProblem(flat);
    if (!problem.empty()) {
      store.Dispose(p, h);
      *error = where + ": not a usable curve: " + problem;
      return false;
    }
    out->arb = h;
    return true;
  }
  std::string problem;
  double n = 0;
  if (!NumberFrom(value, p, project, &problem, &n)) {
    *error = where + ": " + problem;
    return false;
  }
  problem = store.Check(p, n);
  if (!problem.empty()) {
    *error = where + ": " + problem;
    return false;
  }
  out->number = n;
  return true;
}

bool ApplyParams(const Project& project, ParamStore& store, std::string* error) {
  std::vector<Staged> staged;
  auto fail = [&](const std::string& message) {
    DisposeStaged(store, staged);
    *error = project.path + ": " + message;
    return false;
  };
  for (const auto& item : project.params.items()) {
    const std::string& name = item.key();
    const json& j = item.value();
    const std::string where = Place(name);
    Param* p = store.Find(name);
    if (p == nullptr) {
      std::string message = where + ": unknown parameter " + json(name).dump();
      const std::string hint = ClosestName(store, name);
      if (!hint.empty()) message += " (did you mean " + json(hint).dump() + "?)";
      return fail(message);
    }
    Staged s{p, false, {}, {}};
    const bool keyframed = j.is_object() && j.contains("keyframes");
    if (!keyframed) {
      staged.push_back(s);
      std::string e;
      if (!ValueFromJson(j, *p, project, store, where, &staged.back().value, &e)) return fail(e);
      continue;
    }
    if (j.size() != 1) return fail(where + ": keyframes come alone: {\"keyframes\": [...]}");
    if (!p->CanTimeVary()) return fail(where + ": " + json(name).dump() + " cannot be keyframed");
    const json& keys = j["keyframes"];
    const std::string at = where + ".keyframes";
    if (!keys.is_array()) return fail(at + ": expected an array of keyframes" + Got(keys));
    if (keys.empty()) return fail(at + ": expected at least one keyframe");
    s.keyed = true;
    staged.push_back(s);
    std::vector<double> frames;
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::string ki = at + "[" + std::to_string(i) + "]";
      const json& k = keys[i];
      if (!k.is_object() || !k.contains("frame") || !k.contains("value") || k.size() != 2)
        return fail(ki + ": expected a keyframe {\"frame\": F, \"value\": V}");
      if (!k["frame"].is_number() || !std::isfinite(k["frame"].get<double>()))
        return fail(ki + ".frame: expected a frame number" + Got(k["frame"]));
      const double frame = k["frame"].get<double>();
      const std::string problem = FrameProblem(project.composition.time, frame);
      if (!problem.empty()) return fail(ki + ".frame: " + problem);
      if (std::find(frames.begin(), frames.end(), frame) != frames.end())
        return fail(ki + ".frame: a second keyframe at frame " + k["frame"].dump());
      frames.push_back(frame);
      Keyframe key{project.composition.time.Seconds(frame), {}};
      std::string e;
      const bool ok = ValueFromJson(k["value"], *p, project, store, ki + ".value", &key.value, &e);
      staged.back().keys.push_back(key);
      if (!ok) return fail(e);
    }
  }
  for (Staged& s : staged) {
    if (s.keyed)
      store.SetKeys(*s.param, std::move(s.keys));
    else
      store.SetStatic(*s.param, s.value);
  }
  return true;
}

bool ValueToJson(ParamStore& store, const Param& p, const ParamValue& v, const Project& project,
                 CurveForm form, json* out, std::string* error) {
  const long k = std::lround(v.number);
  switch (p.def.param_type) {
    case PF_Param_SLIDER:
    case PF_Param_POPUP:
      if (p.def.param_type == PF_Param_POPUP && k >= 1 &&
          static_cast<size_t>(k) <= p.choices.size())
        *out = p.choices[static_cast<size_t>(k - 1)];
      else
        *out = k;
      return true;
    case PF_Param_FLOAT_SLIDER:
    case PF_Param_ANGLE:
      *out = v.number;
      return true;
    case PF_Param_CHECKBOX:
      *out = v.number != 0;
      return true;
    case PF_Param_LAYER:
      if (k <= 0 || static_cast<size_t>(k) > project.layers.size())
        *out = nullptr;
      else if (project.LayerNumber(project.layers[static_cast<size_t>(k - 1)].name) == k)
        *out = project.layers[static_cast<size_t>(k - 1)].name;
      else
        *out = k;
      return true;
    case PF_Param_PATH:
      // The number, not the name: a mask's number is what the value means, and names may
      // repeat.
      *out = k <= 0 ? json(nullptr) : json(k);
      return true;
    case PF_Param_ARBITRARY_DATA: {
      std::vector<uint8_t> flat;
      if (PF_Err err = store.arb().Flatten(p.def.u.arb_d, v.arb, &flat)) {
        *error = Place(p.UiName()) + ": the module cannot flatten the curve (" +
                 DescribeError(err) + ")";
        return false;
      }
      *out = CurveJson(flat, form);
      return true;
    }
    default:
      *out = nullptr;
      return true;
  }
}

bool ParamsToJson(ParamStore& store, const Project& project, CurveForm form, json* params,
                  std::string* error) {
  json out = json::object();
  for (const auto& p : store.All()) {
    if (!p->HasValue()) continue;
    const std::string& name = p->UiName();
    if (name.empty() || out.contains(name)) {
      *error = "parameter " + std::to_string(p->index) + " cannot be saved: " +
               (name.empty() ? std::string("it has no name")
                             : "its name " + json(name).dump() + " is not unique");
      return false;
    }
    if (p->keys.empty()) {
      if (!ValueToJson(store, *p, p->value, project, form, &out[name], error)) return false;
      continue;
    }
    json keys = json::array();
    for (const Keyframe& k : p->keys) {
      json value;
      if (!ValueToJson(store, *p, k.value, project, form, &value, error)) return false;
      keys.push_back(
          {{"frame", FrameJson(project.composition.time.Frame(k.seconds))}, {"value", value}});
    }
    out[name] = {{"keyframes", keys}};
  }
  *params = std::move(out);
  return true;
}

}  // namespace tavro::host
