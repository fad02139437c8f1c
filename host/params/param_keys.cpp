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

PF_Err ParamStore::ValueAt(const Param& p, double seconds, ParamValue* value, PF_Handle* owned) {
  *owned = nullptr;
  const std::vector<Keyframe>& k = p.keys;
  if (k.empty()) {
    *value = p.value;
    return PF_Err_NONE;
  }
  if (seconds <= k.front().seconds + kKeyframeTimeTolerance) {
    *value = k.front().value;
    return PF_Err_NONE;
  }
  if (seconds >= k.back().seconds - kKeyframeTimeTolerance) {
    *value = k.back().value;
    return PF_Err_NONE;
  }
  auto after = std::upper_bound(k.begin(), k.end(), seconds,
                                [](double s, const Keyframe& key) { return s < key.seconds; });
  const Keyframe& right = *after;
  const Keyframe& left = *(after - 1);
  if (right.seconds - seconds <= kKeyframeTimeTolerance) {
    *value = right.value;
    return PF_Err_NONE;
  }
  if (seconds - left.seconds <= kKeyframeTimeTolerance || !p.Interpolates()) {
    *value = left.value;
    return PF_Err_NONE;
  }
  const double t = (seconds - left.seconds) / (right.seconds - left.seconds);
  if (p.IsArbitrary()) {
    if (PF_Err err = arb_.Interpolate(p.def.u.arb_d, left.value.arb, right.value.arb, t, owned))
      return err;
    *value = ParamValue{0, *owned};
    return PF_Err_NONE;
  }
  *value = ParamValue{left.value.number + (right.value.number - left.value.number) * t, nullptr};
  return PF_Err_NONE;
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
