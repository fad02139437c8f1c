// Times as the host counts them: 32-bit integers in time_scale units. A frame near either end
// of that range has a shutter interval that may reach past it, so sums and differences of
// times are worked in 64 bits and held within the range.
#pragma once

#include <algorithm>
#include <cstdint>

#include "hostapi/pf_types.h"

namespace tavro {

// t held within the host's times.
inline A_long ClampToHostTime(int64_t t) {
  return static_cast<A_long>(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX));
}

// to - from, held within 32 bits: the time step of a checkout over the shutter interval.
inline A_long TimeSpan(A_long from, A_long to) { return ClampToHostTime(int64_t{to} - from); }

}  // namespace tavro
