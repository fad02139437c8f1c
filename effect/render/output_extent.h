// The rectangle a frame's instances cover, for both protocols: every instance placed, the
// source layer's corners under each of its matrices, and the host's request that clips it.
#pragma once

#include <array>
#include <cstdint>

#include "effect/core/effect_context.h"
#include "effect/layout/frame_plan.h"
#include "hostapi/pf_smart_render.h"

namespace tavro {

// X clamped into the request R; X becomes R when R is empty.
void ClipRectToRequest(const PF_LRect& request, PF_LRect* rect);

// The rectangle every placed instance covers, in output pixels of the unshifted layer space.
struct InstanceBounds {
  bool empty = true;
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  void Widen(float x, float y);
};

// The corners that bound what the host draws of the source layer: its own corners, and in
// high quality those of the layer grown by half a source pixel on every side, where the
// host's bilinear sampling still reaches (a pixel is sampled at its centre, and its colour
// fades out to the next centre beyond the edge). Enlarged, that half pixel is more than one
// output pixel wide, and bounds without it cut the anti-aliased edge.
std::array<PathPoint, 4> DrawnCorners(const FramePlan& plan, const EffectContext& ctx);

// Places every instance of the sequence and widens bounds with the drawn corners under each
// matrix of each placed instance. The first placement error ends it.
[[nodiscard]] PF_Err PlaceAllInstances(FramePlan& plan, EffectContext& ctx, InstanceBounds* bounds);

}  // namespace tavro
