// What travels from the frame setup (or smart pre-render) to the render: the frame's plan in
// a tagged record.
#pragma once

#include <cstdint>

#include "effect/layout/frame_plan.h"

namespace tavro {

inline constexpr uint32_t FRAME_PLAN_TAG = 0x36504143;

// In a host handle (frame setup, PF_OutData frame_data, left locked) or on the heap (smart
// pre-render, pre_render_data). A record with another tag is refused.
struct FramePlanRecord {
  uint32_t tag = FRAME_PLAN_TAG;
  FramePlan* plan = nullptr;
  // False when the frame setup found every placed instance outside the region wanted: the
  // buffer then keeps the input's size and place, and the render draws no instance into it,
  // as the smart protocol, whose result is clipped to the region, draws none.
  bool instancesInRegion = true;
};

// The host's delete function for the pre-render data: destroys the plan when the tag matches,
// then the record. Nothing for null.
void FreeFramePlanRecord(void* record);

}  // namespace tavro
