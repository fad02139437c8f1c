// Host ratios (downsampling, pixel aspect) as the factors the path code scales by.
#pragma once

#include "hostapi/pf_types.h"

namespace tavro {

// num / den as a positive finite factor. A zero or negative numerator or a zero denominator
// (which no host sends) counts as 1, so that neither the working units nor the steps per
// segment run off to an infinity, zero or a negative from one bad field.
inline double PositiveRatio(const PF_RationalScale& r) {
  return (r.num > 0 && r.den > 0) ? static_cast<double>(r.num) / static_cast<double>(r.den) : 1.0;
}

}  // namespace tavro
