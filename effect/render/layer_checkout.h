// The source layer: its scoped checkout, for both protocols, and the geometry of its pixels
// that the frame plan places.
#pragma once

#include "effect/core/effect_context.h"
#include "effect/layout/frame_plan.h"
#include "hostapi/pf_smart_render.h"

namespace tavro {

// The largest world a host makes, in pixels a side: the most of a source layer the smart
// pre-render asks for, and the most the older protocol's buffer grows to.
inline constexpr A_long kLargestWorld = 30000;

// What RequestSourceLayer answers for a layer with nothing in it (none chosen, or no
// pixels): no error, but nothing to draw.
inline constexpr PF_Err kEmptySourceLayer = 9999;

// Checks one layer (or, for index -1, the output) out for one command and in again when it
// ends. The smart protocol is in use when the context has smart_extra: layers then come
// from checkout_layer_pixels under the parameter index as checkout id; otherwise from
// checkout_param.
class LayerCheckout {
 public:
  LayerCheckout(EffectContext& ctx, PF_ParamIndex index);
  ~LayerCheckout();
  LayerCheckout(const LayerCheckout&) = delete;
  LayerCheckout& operator=(const LayerCheckout&) = delete;

  // Checks in first when checked out already. 513 for the output without an output world
  // in the older protocol.
  [[nodiscard]] PF_Err Checkout(A_long time, A_long timeStep, A_u_long timeScale);
  // The checked-out world when it has pixels; null otherwise.
  PF_EffectWorld* World();
  // Gives the layer back; the host's code.
  PF_Err Checkin();

 private:
  bool checkedOut_ = false;
  EffectContext& ctx_;
  PF_ParamDef param_{};
  PF_ParamIndex index_;
  A_long time_;
  A_long timeStep_;
  A_u_long timeScale_;
};

// Checks "Layer" out at the frame's time, with the shutter interval as the time step, for the
// frame setup and the render and points
// sourceWorld at it (none for an empty layer, which is no error). Outside the smart protocol
// it also sets baseMatrix and layerCorners from the world's size and pixel aspect; in the
// smart protocol they stay as RequestSourceLayer set them.
[[nodiscard]] PF_Err PrepareSourceLayer(FramePlan& plan, EffectContext& ctx,
                                        LayerCheckout& checkout);

// The smart pre-render's request of "Layer" for the render (checkout id 12): all of the
// layer, up to the largest world, with baseMatrix and layerCorners from the size and pixel
// aspect the host will deliver, so that instances are placed as in the older protocol
// whatever the layer's size. kEmptySourceLayer when it will deliver nothing.
[[nodiscard]] PF_Err RequestSourceLayer(FramePlan& plan, EffectContext& ctx,
                                        PF_PreRenderExtra* extra);

}  // namespace tavro
