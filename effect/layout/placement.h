// Placing the instances of a frame: which are drawn, their opacity, and one transform per
// time sample of the shutter interval.
//
// Matrices are PF_FloatMatrix in the row-vector convention (a point is the row (x, y, 1),
// the translation is the third row, and applying A then B is A x B); an instance matrix maps
// source layer pixels to output pixels. Positions along a path are fractions of its length.
#pragma once

#include <cstdint>

#include "effect/core/effect_context.h"
#include "effect/layout/frame_plan.h"

namespace tavro {

// Places instance number n (any integer; its index is n modulo count). Afterwards
// placedSamples is the number of valid matrices: -1 or 0 when the instance is not drawn,
// 1 for one matrix, more for that many time samples evenly spread from the open time to the
// close time. The plan must be complete: paths prepared, random tables built and the source
// layer's geometry set. An instance whose position, opacity or transform comes out as not a
// number (or infinite) is not drawn. 4 when the plan has no room for its matrices; an error
// of the path sampler (1026) ends the placement.
[[nodiscard]] PF_Err PlaceInstance(FramePlan& plan, EffectContext& ctx, int32_t n);

// The current instance's matrix at time-sample parameter s (0 at the open, 1 at the close
// time) and path position t: base matrix, scale, offset in "Anchor Point" mode, rotation,
// offset in "Position" mode, orientation along the path, the path point, output pixels.
[[nodiscard]] PF_Err ComputeInstanceMatrix(FramePlan& plan, EffectContext& ctx, float s, float t,
                                           PF_FloatMatrix* r_matrix);

// The instance number of step k of the sequence; false when the sequence skips it (without
// "Cycle Path", numbers outside 0 .. count - 1).
bool InstanceNumber(const FramePlan& plan, int32_t k, int32_t* r_n);

// The instance sequence, the one order in which every caller places the instances: for
// k = 0 .. count - 1, the instance number of step k (shifted with "Fixed Start Point" so that
// the seam stays at "Overlap At %"), PlaceInstance, then onPlaced(n), which returns a host
// error code, whether or not the instance is to be drawn (placedSamples tells). Stops at the
// first error of any. beforeStep(k), called before step k whether or not the sequence skips
// it, also returns a host error code: where a long walk asks the host whether to go on.
template <class BeforeStep, class OnPlaced>
[[nodiscard]] PF_Err ForEachInstance(FramePlan& plan, EffectContext& ctx, BeforeStep&& beforeStep,
                                     OnPlaced&& onPlaced) {
  for (int32_t k = 0; k < plan.count; ++k) {
    if (const PF_Err err = beforeStep(k)) return err;
    int32_t n;
    if (!InstanceNumber(plan, k, &n)) continue;
    if (const PF_Err err = PlaceInstance(plan, ctx, n)) return err;
    if (const PF_Err err = onPlaced(n)) return err;
  }
  return PF_Err_NONE;
}

// The sequence without a step hook.
template <class OnPlaced>
[[nodiscard]] PF_Err ForEachInstance(FramePlan& plan, EffectContext& ctx, OnPlaced&& onPlaced) {
  return ForEachInstance(
      plan, ctx, [](int32_t) { return PF_Err_NONE; }, onPlaced);
}

}  // namespace tavro
