// What travels from the frame setup (or smart pre-render) to the render: the frame's plan in
// a tagged record, and the output extent the setup computes from every placed instance.
#pragma once

#include <cstdint>

#include "effect/core/effect_context.h"
#include "effect/layout/frame_plan.h"
#include "hostapi/pf_smart_render.h"

namespace tavro {

inline constexpr uint32_t FRAME_PLAN_TAG = 0x36504143;

// In a host handle (frame setup, PF_OutData frame_data, left locked) or on the heap (smart
// pre-render, pre_render_data). A record with another tag is refused.
struct FramePlanRecord {
  uint32_t tag = FRAME_PLAN_TAG;
  FramePlan* plan = nullptr;
};

// The host's delete function for the pre-render data: destroys the plan when the tag matches,
// then the record. Nothing for null.
void FreeFramePlanRecord(void* record);

// X clamped into the request R; X becomes R when R is empty.
void ClipRectToRequest(const PF_LRect& request, PF_LRect* rect);

// The rectangle every placed instance covers, in output pixels of the unshifted layer space.
struct InstanceBounds {
  bool empty = true;
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  void Widen(float x, float y);
};

// Places every instance of the sequence and widens bounds with the source layer's corners
// under each matrix of each placed instance. The first placement error ends it.
[[nodiscard]] PF_Err PlaceAllInstances(FramePlan& plan, EffectContext& ctx, InstanceBounds* bounds);

}  // namespace tavro
