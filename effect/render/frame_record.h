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
  // False when the frame setup found every placed instance outside the region wanted: the
  // render then only clears the buffer. Drawing them anyway would put the host's filtered
  // edges (half a source pixel wide, however far the layer is enlarged) into a buffer whose
  // extent the instances' corners do not reach, which the smart protocol, clipped to those
  // corners, never shows.
  bool instancesInRegion = true;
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

// The pixel engine's work for a frame, counted while its instances are placed. For every
// placed time sample of every instance: the whole pixels of the region wanted that the
// layer's bounding box covers under that sample's matrix (each one resampled source pixel,
// whatever the layer's own size), and the rows of the region the instance's samples span
// together (the engine walks every row of an instance once for each sample). This is what a
// frame's time grows with.
struct FrameWork {
  PF_LRect region{0, 0, 0, 0};  // output pixels of the unshifted layer space
  double pixelSamples = 0;
  void AddSample(const InstanceBounds& sample);
  void AddRows(const InstanceBounds& instance, int32_t samples);
};

// The most pixel samples a frame may need. At the 10 to 25 ns each the host's bilinear
// engine spends, a frame at the limit takes a minute or so on one core; far above it (10,000
// instances of a layer that fills the frame, 256 samples each, is about 1000 times more) a
// frame would take days, and is refused before any pixel is drawn.
inline constexpr double kMaxFramePixelSamples = 4e9;

// PF_Err_OUT_OF_MEMORY with a message saying the frame is too heavy when work is above the
// limit; no error otherwise.
[[nodiscard]] PF_Err RefuseHeavyFrame(EffectContext& ctx, const FrameWork& work);

// Places every instance of the sequence and widens bounds with the source layer's corners
// under each matrix of each placed instance, counting the work into *work. The first
// placement error ends it.
[[nodiscard]] PF_Err PlaceAllInstances(FramePlan& plan, EffectContext& ctx, InstanceBounds* bounds,
                                       FrameWork* work);

}  // namespace tavro
