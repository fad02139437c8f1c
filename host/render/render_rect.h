// Rectangles of layer pixels as both protocols hand them to the module.
#pragma once

#include <algorithm>

#include "hostapi/pf_smart_render.h"

namespace tavro::host {

// Whether r holds no pixel.
inline bool Empty(const PF_LRect& r) { return r.left >= r.right || r.top >= r.bottom; }

// The pixels a and b share; {0, 0, 0, 0} when they share none, so that an empty result
// always reads the same.
inline PF_LRect Intersect(const PF_LRect& a, const PF_LRect& b) {
  const PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom)};
  return Empty(r) ? PF_LRect{0, 0, 0, 0} : r;
}

}  // namespace tavro::host
