/*
 * Carries the effect's values between project JSON and a session's ParamStore. On the way in,
 * ReadValue makes one ParamValue, through NumberFrom for plain parameters and through the module's
 * unflatten and flatten for curves. ApplyParams collects all of them as Staged entries and touches
 * the store only after the last was read, so one bad value changes nothing. On the way out,
 * ParamsToJson calls ValueToJson for each static value and keyframe. Curve values carry a handle,
 * and whoever holds one that the store has not received must dispose of it.
 */
#include "host/project/project_params.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "host/project/json_read.h"
#include "host/project/value_view.h"

namespace tavro::host {
namespace {

using json = ProjectJson;

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char, which bytes outside ASCII can be.
  // Working byte by byte also means that multi-byte UTF-8 letters are not folded.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The place of a parameter's value in messages: effect.params["Start %"].
std::string Place(const std::string& name) { return Keyed("effect.params", name); }

// Counts the single-character insertions, deletions and replacements that turn a into b, keeping
// one row of the table instead of all. "Strat" and "Start" are 2 apart, as a swap counts as two
// replacements.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Before it is overwritten, row[j] is the cell above; it becomes the diagonal of the next
      // column. row[j - 1] already belongs to the current row.
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// A number from the forms a user may write for p; whether p can hold it is the store's
// check. Throws a JsonProblem at where.
double NumberFrom(const json& j, const Param& p, const Project& project, const std::string& where) {
  // Numbers pass through unchanged for every kind handled here, so a choice, layer or mask number
  // out of range is not noticed until ReadValue asks the store.
  switch (ParamTypeOf(p.def.param_type).kind) {
    case ValueKind::kWhole:
    case ValueKind::kNumber:
      if (!j.is_number()) throw JsonProblem{where, "expected a number" + Got(j)};
      return j.get<double>();
    case ValueKind::kOnOff:
      if (j.is_boolean()) return j.get<bool>() ? 1 : 0;
      if (j.is_number()) return j.get<double>();
      if (j.is_string()) {
        // The words are matched without regard to case, but the message quotes the text as it was
        // written.
        const std::string s = Lower(j.get<std::string>());
        if (s == "on" || s == "true") return 1;
        if (s == "off" || s == "false") return 0;
        throw JsonProblem{where, Quote(j.get<std::string>()) + " is neither on nor off"};
      }
      throw JsonProblem{where, "expected true or false" + Got(j)};
    case ValueKind::kChoice: {
      if (j.is_number()) return j.get<double>();
      if (!j.is_string()) throw JsonProblem{where, "expected a choice's text or number" + Got(j)};
      const std::string s = j.get<std::string>();
      // The first pass wants the exact text and the second ignores case, so choices that differ
      // only in case can each be reached. Choices count from 1: "soft" among "Off" and "Soft"
      // gives 2.
      for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < p.choices.size(); ++i)
          if (pass == 0 ? p.choices[i] == s : Lower(p.choices[i]) == Lower(s))
            return static_cast<double>(i + 1);
      std::string list;
      for (const std::string& c : p.choices) list += (list.empty() ? "" : ", ") + c;
      throw JsonProblem{where, Quote(s) + " is not a choice (" + list + ")"};
    }
    case ValueKind::kLayer: {
      // null stands for no layer and becomes 0, which ValueToJson turns back into null. Masks
      // below do the same.
      if (j.is_null()) return 0;
      if (j.is_number()) return j.get<double>();
      if (!j.is_string())
        throw JsonProblem{where, "expected a layer's name or number (null for none)" + Got(j)};
      const int k = project.LayerNumber(j.get<std::string>());
      if (k > 0) return k;
      throw JsonProblem{where, k < 0 ? "several layers are called " + Quote(j.get<std::string>()) +
                                           "; give its number"
                                     : "no layer is called " + Quote(j.get<std::string>())};
    }
    case ValueKind::kMask: {
      if (j.is_null()) return 0;
      if (j.is_number()) return j.get<double>();
      if (!j.is_string())
        throw JsonProblem{where, "expected a mask's name or number (null for none)" + Got(j)};
      // Mask names are looked up on the effect's own layer alone, so the result depends on
      // effect_layer, which has to be a valid 1-based number.
      const std::vector<Mask>& masks =
          project.layers.at(static_cast<size_t>(project.effect_layer - 1)).masks;
      int found = 0;
      for (size_t i = 0; i < masks.size(); ++i) {
        if (masks[i].name != j.get<std::string>()) continue;
        // A repeated name is refused only when the value asks for it; other masks may share names
        // freely.
        if (found != 0)
          throw JsonProblem{where, "several masks are called " + Quote(j.get<std::string>()) +
                                       "; give its number"};
        found = static_cast<int>(i) + 1;
      }
      if (found == 0)
        throw JsonProblem{where,
                          "the effect's layer has no mask called " + Quote(j.get<std::string>())};
      return found;
    }
    // No number can stand for these kinds, so they leave the switch for the error below. Arbitrary
    // data is read by ReadValue itself.
    case ValueKind::kNone:
    case ValueKind::kData:
      break;
  }
  throw JsonProblem{where, "not a value for a " + ParamTypeName(p.def.param_type) + Got(j)};
}

// One value for p; the caller owns the handle of arbitrary data. Throws a JsonProblem.
ParamValue ReadValue(const json& value, const Param& p, const Project& project, ParamStore& store,
                     const std::string& where) {
  if (!p.IsArbitrary()) {
    const double n = NumberFrom(value, p, project, where);
    // An empty text means that the store accepts the number.
    const std::string problem = store.ProblemWith(p, n);
    if (!problem.empty()) throw JsonProblem{where, problem};
    return ParamValue{n, nullptr};
  }
  std::vector<uint8_t> bytes;
  std::string error;
  // The message already names its place, so the problem is thrown with an empty one.
  if (!CurveBytesFromJson(value, where, &bytes, &error)) throw JsonProblem{"", error};
  PF_Handle h = nullptr;
  // Takes the bytes in whichever byte order they were written, which is why CurveProblem cannot be
  // run on them directly.
  if (PF_Err err = store.arb().Unflatten(p.def.u.arb_d, bytes, &h))
    throw JsonProblem{where, "the module refused the curve (" + DescribeError(err) + ")"};
  // The module reads the header and nothing else; what the curve says is checked on the
  // module's own flat form of it, in this machine's byte order.
  std::vector<uint8_t> flat;
  // A refused flatten is the host's or module's failure, not the file's: say so, not that the
  // curve is unusable.
  if (PF_Err err = store.arb().Flatten(p.def.u.arb_d, h, &flat)) {
    // From the unflatten on, the handle belongs to this function until it is returned, so each
    // later throw has to dispose of it first.
    store.Dispose(p, h);
    throw JsonProblem{where, "the module cannot flatten the curve (" + DescribeError(err) + ")"};
  }
  const std::string problem = CurveProblem(flat);
  if (!problem.empty()) {
    store.Dispose(p, h);
    throw JsonProblem{where, "not a usable curve: " + problem};
  }
  // Ownership of the handle passes to the caller here; the number is unused for arbitrary data.
  return ParamValue{0, h};
}

// The keyframes of j, a keyframed value {"keyframes": [...]} of p, into *keys one by one, so
// that the caller owns what was read also when a later keyframe fails. Throws a JsonProblem.
void ReadKeyframes(const json& j, const Param& p, const Project& project, ParamStore& store,
                   const std::string& where, std::vector<Keyframe>* keys) {
  // A second key beside "keyframes" would leave open which value counts, so it is refused.
  if (j.size() != 1) throw JsonProblem{where, "keyframes come alone: {\"keyframes\": [...]}"};
  if (!p.CanTimeVary()) throw JsonProblem{where, Quote(p.UiName()) + " cannot be keyframed"};
  const std::string at = where + ".keyframes";
  const json& list = Array(j["keyframes"], at, "an array of keyframes");
  if (list.empty()) throw JsonProblem{at, "expected at least one keyframe"};
  if (list.size() > kMaxKeyframes)
    throw JsonProblem{at, std::to_string(list.size()) + " keyframes; a parameter has at most " +
                              std::to_string(kMaxKeyframes)};
  const TimeBase& time = project.composition.time;
  RequireKeyframeTime(time, at);
  // Both run parallel to list: index i means the same keyframe in all three, also in the clash and
  // the order worked out below.
  std::vector<double> frames, seconds;
  frames.reserve(list.size());
  seconds.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string ki = Item(at, i);
    const json& k = list[i];
    // The size check refuses extra keys, so a misspelt addition does not pass silently.
    if (!k.is_object() || !k.contains("frame") || !k.contains("value") || k.size() != 2)
      throw JsonProblem{ki, "expected a keyframe {\"frame\": F, \"value\": V}"};
    const json& f = k["frame"];
    if (!f.is_number() || !std::isfinite(f.get<double>()))
      throw JsonProblem{ki + ".frame", "expected a frame number" + Got(f)};
    const double frame = f.get<double>();
    frames.push_back(frame);
    seconds.push_back(KeyframeSeconds(time, frame, ki + ".frame"));
    // The slot is added before its value is read, so a handle goes straight to where the caller
    // will find and dispose of it if a later keyframe fails.
    keys->push_back(Keyframe{seconds.back(), {}});
    keys->back().value = ReadValue(k["value"], p, project, store, ki + ".value");
  }
  std::optional<KeyframeClash> clash;
  // Gives indices into the list rather than moving anything: frames 10, 0, 5 give the order 1, 2,
  // 0.
  const std::vector<size_t> order = KeyframeOrder(frames, seconds, &clash);
  if (clash) {
    // The frames are quoted as the file has them, not as the converted seconds.
    const std::string a = list[clash->first]["frame"].dump();
    const std::string b = list[clash->second]["frame"].dump();
    // The same words as a mask's for a near pair; an exact one is named at its second.
    throw JsonProblem{Item(at, clash->second) + ".frame",
                      clash->same ? "a second keyframe at frame " + b : ClashText(*clash, a, b)};
  }
  // Rearranging disposes of nothing: the sorted list replaces the first one, and the values stay
  // the caller's to release.
  std::vector<Keyframe> sorted;
  sorted.reserve(order.size());
  for (size_t i : order) sorted.push_back((*keys)[i]);
  *keys = std::move(sorted);
}

// What was read for one parameter and is not yet in the store. keyed tells which of value and keys
// counts; the other stays empty.
struct Staged {
  Param* param;
  bool keyed;
  ParamValue value;
  std::vector<Keyframe> keys;
};

// Releases whatever was read before a failure, from static values and keyframes alike. The list is
// emptied afterwards so that no handle can be disposed of twice.
void DisposeStaged(ParamStore& store, std::vector<Staged>& staged) {
  for (Staged& s : staged) {
    store.Dispose(*s.param, s.value.arb);
    for (Keyframe& k : s.keys) store.Dispose(*s.param, k.value.arb);
  }
  staged.clear();
}

}  // namespace

bool ValueFromText(const std::string& text, const std::string& where, json* value,
                   std::string* error) {
  // Checked before anything else, because text that is not JSON is kept as a string value and
  // would end up in the project.
  if (!IsUtf8(text)) {
    *error = where + ": the value " + Quote(text) + " is not UTF-8 text";
    return false;
  }
  JsonParseFailure failure;
  // A default JsonRules sets no list limits of its own here. 12.5 becomes a number and true a
  // boolean.
  if (ParseJson(text, JsonRules{}, value, &failure)) return true;
  // Text that is not JSON is taken as a plain string, so Soft needs no quotes to name a choice.
  // This holds for broken JSON too: [1, 2 becomes a string, and whether it fits is decided when it
  // is read for a parameter.
  if (failure.malformed) {
    *value = text;
    return true;
  }
  // JSON, but beyond what a value may be: a number too large, nested too deep.
  const std::string& place = failure.problem.where;
  *error = (place == "the top level" ? where
            : place[0] == '['        ? where + place
                                     : where + "." + place) +
           ": " + failure.problem.text;
  return false;
}

// Returns an empty text when nothing is near enough; of equally near names the first in the store
// wins.
std::string ClosestName(ParamStore& store, const std::string& name) {
  std::string best;
  // One more than the largest distance accepted, because the test below is strict: 3 edits for
  // names of up to 11 bytes, a third of the length beyond that, so 5 for 15 bytes.
  size_t best_distance = std::max<size_t>(3, name.size() / 3) + 1;
  for (const auto& p : store.All()) {
    // Parameters without a value or a name cannot be set from a project, so suggesting them would
    // not help.
    if (!p->HasValue() || p->UiName().empty()) continue;
    const size_t d = Distance(Lower(name), Lower(p->UiName()));
    if (d < best_distance) {
      best_distance = d;
      best = p->UiName();
    }
  }
  return best;
}

std::string UnknownParameter(ParamStore& store, const std::string& name) {
  std::string text = "unknown parameter " + Quote(name);
  const std::string hint = ClosestName(store, name);
  if (!hint.empty()) text += " (did you mean " + Quote(hint) + "?)";
  return text;
}

// Wraps ReadValue for callers that expect a result instead of an exception. *out is reset first,
// so after a failure it holds no handle; after a success its handle is the caller's to hand on or
// dispose of.
bool ValueFromJson(const json& value, const Param& p, const Project& project, ParamStore& store,
                   const std::string& where, ParamValue* out, std::string* error) {
  *out = ParamValue{};
  try {
    *out = ReadValue(value, p, project, store, where);
    return true;
  } catch (const JsonProblem& problem) {
    *error = problem.Message();
    return false;
  }
}

bool ApplyParams(const Project& project, ParamStore& store, std::string* error) {
  std::vector<Staged> staged;
  try {
    // Goes by what the project names, so parameters it does not mention keep their values in the
    // store.
    for (const auto& item : project.params.items()) {
      const std::string& name = item.key();
      const json& j = item.value();
      const std::string where = Place(name);
      Param* p = store.Find(name);
      if (p == nullptr) throw JsonProblem{where, UnknownParameter(store, name)};
      // Staged before its value is read, so that DisposeStaged also finds the keyframes of a list
      // that failed halfway.
      staged.push_back(Staged{p, false, {}, {}});
      // Valid only until the next push_back, which may move the entries, so it is taken anew in
      // each round.
      Staged& s = staged.back();
      // Curves are objects too, for example {"points": [...]}, so it is the key that marks a
      // keyframed value.
      s.keyed = j.is_object() && j.contains("keyframes");
      if (s.keyed)
        ReadKeyframes(j, *p, project, store, where, &s.keys);
      else
        s.value = ReadValue(j, *p, project, store, where);
    }
  } catch (const JsonProblem& problem) {
    DisposeStaged(store, staged);
    *error = project.path + ": " + problem.Message();
    return false;
  }
  // Every value has been read and checked by now. The store takes over the values and their
  // handles, so the staged entries are not disposed of afterwards.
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
  // The project is passed along so that layer and mask numbers can be shown by name.
  const ValueView view = ViewOf(store, p, v, &project);
  switch (ParamTypeOf(p.def.param_type).kind) {
    case ValueKind::kWhole:
      *out = view.whole;
      return true;
    // The text is preferred, and the number serves when the value matches no named choice.
    case ValueKind::kChoice:
      *out = view.name != nullptr ? json(*view.name) : json(view.whole);
      return true;
    case ValueKind::kNumber:
      *out = view.number;
      return true;
    case ValueKind::kOnOff:
      *out = view.on;
      return true;
    // A name shared by several layers has to go out as a number, because NumberFrom would refuse
    // it on the way back.
    case ValueKind::kLayer:
      // By name where the name says which layer, else by number.
      *out = view.name == nullptr ? json(nullptr)
             : view.unique        ? json(*view.name)
                                  : json(view.whole);
      return true;
    case ValueKind::kMask:
      // By name where the name says which mask, as layers are, else by number.
      *out = view.whole <= 0        ? json(nullptr)
             : view.name == nullptr ? json(view.whole)
             : view.unique          ? json(*view.name)
                                    : json(view.whole);
      return true;
    case ValueKind::kData:
      // A curve that cannot be shown stops the save with a message instead of being written as
      // something else.
      if (!view.problem.empty()) {
        *error = Place(p.UiName()) + ": " + view.problem;
        return false;
      }
      *out = CurveJson(view.flat, form);
      return true;
    case ValueKind::kNone:
      break;
  }
  *out = nullptr;
  return true;
}

bool ParamsToJson(ParamStore& store, const Project& project, CurveForm form, json* params,
                  std::string* error) {
  // Starts as an object, so an effect without values gives {} and not null; ParseProject accepts
  // nothing but an object for the params.
  json out = json::object();
  for (const auto& p : store.All()) {
    if (!p->HasValue()) continue;
    const std::string& name = p->UiName();
    // The name is the key in the file and how ApplyParams finds the parameter again, so a missing
    // or repeated one fails the save rather than losing a value.
    if (name.empty() || out.contains(name)) {
      *error = "parameter " + std::to_string(p->index) + " cannot be saved: " +
               (name.empty() ? std::string("it has no name")
                             : "its name " + Quote(name) + " is not unique");
      return false;
    }
    // A parameter with keyframes is saved by them alone; its static value is not written.
    if (p->keys.empty()) {
      // out[name] creates the entry that is then filled in place. An early return is harmless to
      // the caller, since *params is assigned only at the end.
      if (!ValueToJson(store, *p, p->value, project, form, &out[name], error)) return false;
      continue;
    }
    json keys = json::array();
    // Seconds are turned back into frame numbers with the composition's own time base, the one
    // ReadKeyframes used, not the refined one of ModuleTimeBase.
    for (const Keyframe& k : p->keys) {
      json value;
      if (!ValueToJson(store, *p, k.value, project, form, &value, error)) return false;
      keys.push_back(
          {{"frame", KeyframeFrameJson(project.composition.time, k.seconds)}, {"value", value}});
    }
    out[name] = {{"keyframes", keys}};
  }
  *params = std::move(out);
  return true;
}

}  // namespace tavro::host
