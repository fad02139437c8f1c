// The host's arbitrary-data callbacks for the taper curve values: the command handler the
// shell routes PF_Cmd_ARBITRARY_CALLBACK to, and the interpolation it serves.
#pragma once

#include "hostapi/pf_records.h"

namespace tavro {

struct EffectContext;

// PF_Cmd_ARBITRARY_CALLBACK for the four taper curve parameters. A callback for other data
// (another id or refcon) is refused with 514 before it acts; curves have no text form, so
// scanning one is refused with 518. Whatever is thrown on the way is reported as 4.
[[nodiscard]] PF_Err HandleTaperArbitrary(EffectContext& ctx, PF_ArbParamsExtra* extra);

// Blends two curve records for keyframe interpolation: the curve with fewer points is split
// (widest segment first, at its middle) until both have as many, then every entry is lerped
// by tF. If a split fails the result is the left curve. Writes a new record into result.
[[nodiscard]] PF_Err InterpolateCurves(const EffectContext& ctx, double tF, PF_Handle left,
                                       PF_Handle right, PF_Handle& result);

}  // namespace tavro
