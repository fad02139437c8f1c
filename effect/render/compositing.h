// Putting pixels into the output: every instance through the host's world transform, all its
// time samples in one call, and the input layer behind everything.
#pragma once

#include "effect/core/effect_context.h"
#include "effect/layout/frame_plan.h"

namespace tavro {

// Draws the instance PlaceInstance has just placed (placedSamples >= 1) into output's
// extent_hint: one transform_world call with placedSamples matrices.
[[nodiscard]] PF_Err DrawInstance(EffectContext& ctx, const FramePlan& plan,
                                  PF_EffectWorld& output);

// src of input composited behind output's pixels, its top left corner at (x, y).
[[nodiscard]] PF_Err CompositeInputBehind(EffectContext& ctx, const PF_EffectWorld& input,
                                          const PF_Rect& src, A_long x, A_long y,
                                          PF_EffectWorld& output);

}  // namespace tavro
