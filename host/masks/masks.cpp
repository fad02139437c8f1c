/*
 * Works out a mask's vertices at a given time, holding the first and last keys outside their range
 * and blending neighbouring keys in between.
 */
#include "host/masks/masks.h"

#include <algorithm>

namespace tavro::host {

std::vector<MaskVertex> Mask::At(double seconds) const {
  if (keys.empty()) return {};
  if (!(seconds > keys.front().seconds)) return keys.front().vertices;  // NaN: the first key
  if (seconds >= keys.back().seconds) return keys.back().vertices;
  // The first key after seconds; the one before it is at or before seconds.
  const auto later = std::upper_bound(keys.begin(), keys.end(), seconds,
                                      [](double t, const MaskKey& k) { return t < k.seconds; });
  // The returns above leave seconds after the first key and before the last, so later is neither
  // begin nor end.
  const MaskKey& b = *later;
  const MaskKey& a = *(later - 1);
  const double span = b.seconds - a.seconds;
  if (a.vertices.size() != b.vertices.size() || !(span > 0)) return a.vertices;
  // For keys at 1 and 3, a time of 1.5 gives f = 0.25, taking x from 10 towards 20 to 12.5.
  const double f = (seconds - a.seconds) / span;
  const auto lerp = [f](double p, double q) { return p + (q - p) * f; };
  std::vector<MaskVertex> out(a.vertices.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const MaskVertex& p = a.vertices[i];
    const MaskVertex& q = b.vertices[i];
    out[i] = {lerp(p.x, q.x),       lerp(p.y, q.y),         lerp(p.in_x, q.in_x),
              lerp(p.in_y, q.in_y), lerp(p.out_x, q.out_x), lerp(p.out_y, q.out_y)};
  }
  return out;
}

}  // namespace tavro::host
