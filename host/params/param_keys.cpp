// Values over time: the value at a time from the keyframes, and replacing values and
// keyframes.
#include <algorithm>
#include <cmath>
#include <utility>

#include "host/params/param_store.h"
#include "host/params/param_types.h"

namespace tavro::host {

bool Param::CanTimeVary() const {
  return HasValue() && (def.flags & PF_ParamFlag_CANNOT_TIME_VARY) == 0;
}

bool Param::Interpolates() const {
  return (def.flags & PF_ParamFlag_CANNOT_INTERP) == 0 && ParamTypeOf(def.param_type).interpolates;
}

namespace {

// Where a time falls among p's values: on one value the parameter holds (no keyframes, at or
// beyond a keyframe, or between two that do not blend), or between two keyframes that blend
// with weight t towards right.
struct Between {
  const ParamValue* held = nullptr;
  const Keyframe* left = nullptr;
  const Keyframe* right = nullptr;
  double t = 0;
};

Between Locate(const Param& p, double seconds) {
  const std::vector<Keyframe>& k = p.keys;
  if (k.empty()) return {&p.value};
  if (seconds <= k.front().seconds + kKeyframeTimeTolerance) return {&k.front().value};
  if (seconds >= k.back().seconds - kKeyframeTimeTolerance) return {&k.back().value};
  auto after = std::upper_bound(k.begin(), k.end(), seconds,
                                [](double s, const Keyframe& key) { return s < key.seconds; });
  const Keyframe& right = *after;
  const Keyframe& left = *(after - 1);
  if (right.seconds - seconds <= kKeyframeTimeTolerance) return {&right.value};
  if (seconds - left.seconds <= kKeyframeTimeTolerance || !p.Interpolates()) return {&left.value};
  return {nullptr, &left, &right, (seconds - left.seconds) / (right.seconds - left.seconds)};
}

// The number between two keyframes that blend.
double Blend(const Between& at) {
  const double a = at.left->value.number;
  return a + (at.right->value.number - a) * at.t;
}

}  // namespace

PF_Err ParamStore::ValueAt(const Param& p, double seconds, ParamValue* value, PF_Handle* owned) {
  *owned = nullptr;
  const Between at = Locate(p, seconds);
  if (at.held != nullptr) {
    *value = *at.held;
    return PF_Err_NONE;
  }
  if (p.IsArbitrary()) {
    if (PF_Err err =
            arb_.Interpolate(p.def.u.arb_d, at.left->value.arb, at.right->value.arb, at.t, owned))
      return err;
    *value = ParamValue{0, *owned};
    return PF_Err_NONE;
  }
  *value = ParamValue{Blend(at), nullptr};
  return PF_Err_NONE;
}

double ParamStore::NumberAt(const Param& p, double seconds) const {
  const Between at = Locate(p, seconds);
  return at.held != nullptr ? at.held->number : Blend(at);
}

void ParamStore::SetStatic(Param& p, ParamValue v) {
  for (Keyframe& k : p.keys) DisposeValue(p, k.value);
  p.keys.clear();
  if (p.value.arb != v.arb) DisposeValue(p, p.value);
  p.value = v;
}

void ParamStore::SetKeys(Param& p, std::vector<Keyframe> keys) {
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Keyframe& a, const Keyframe& b) { return a.seconds < b.seconds; });
  for (Keyframe& k : p.keys) DisposeValue(p, k.value);
  p.keys = std::move(keys);
  // The static value stays as it was: it is what the parameter returns to when its
  // keyframes are removed.
}

void ParamStore::SetAt(Param& p, double seconds, ParamValue v) {
  if (p.keys.empty()) {
    SetStatic(p, v);
    return;
  }
  for (Keyframe& k : p.keys) {
    if (std::fabs(k.seconds - seconds) <= kKeyframeTimeTolerance) {
      if (k.value.arb != v.arb) DisposeValue(p, k.value);
      k.value = v;
      return;
    }
  }
  auto at = std::upper_bound(p.keys.begin(), p.keys.end(), seconds,
                             [](double s, const Keyframe& key) { return s < key.seconds; });
  p.keys.insert(at, Keyframe{seconds, v});
}

}  // namespace tavro::host
