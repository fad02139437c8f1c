// The host's arbitrary-data callbacks for the taper curve values (HandleTaperArbitrary is
// declared with the other command handlers).
#pragma once

#include "hostapi/pf_records.h"

namespace tavro {

struct EffectContext;

// Blends two curve records for keyframe interpolation: the curve with fewer points is split
// (widest segment first, at its middle) until both have as many, then every entry is lerped
// by tF. If a split fails the result is the left curve. Writes a new record into result.
[[nodiscard]] PF_Err InterpolateCurves(const EffectContext& ctx, double tF, PF_Handle left,
                                       PF_Handle right, PF_Handle& result);

}  // namespace tavro
