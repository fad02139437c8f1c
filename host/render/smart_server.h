// The smart render's callbacks as a host serves them: checkout_layer during
// PF_Cmd_SMART_PRE_RENDER, checkout_layer_pixels, checkin_layer_pixels and checkout_output
// during PF_Cmd_SMART_RENDER. Several frames render at once, each on its own thread, so a
// call finds its frame through the FrameJob that thread's FrameJobScope names.
#pragma once

#include <map>
#include <memory>

#include "host/core/host.h"
#include "host/params/param_store.h"
#include "host/render/layer_source.h"
#include "hostapi/pf_smart_render.h"

namespace tavro::host {

namespace kind {
inline constexpr const char* kCheckoutLayer = "checkout_layer";
inline constexpr const char* kCheckoutLayerPixels = "checkout_layer_pixels";
inline constexpr const char* kCheckinLayerPixels = "checkin_layer_pixels";
inline constexpr const char* kCheckoutOutput = "checkout_output";
}  // namespace kind

// One frame being rendered on one thread: what the pre-render requested, what the render
// checked out, and the output world the smart render writes.
struct FrameJob {
  struct Request {
    PF_ParamIndex index = 0;
    A_long time = 0, time_step = 0;
    A_u_long time_scale = 1;
  };
  struct Checkout {
    PF_ParamDef def{};
  };
  std::map<A_long, Request> requests;
  std::map<A_long, std::unique_ptr<Checkout>> checkouts;
  PF_EffectWorld* output = nullptr;
};

// While it lives, the smart callbacks called on this thread serve job; the job before it
// comes back when it goes.
class FrameJobScope {
 public:
  explicit FrameJobScope(FrameJob* job);
  ~FrameJobScope();
  FrameJobScope(const FrameJobScope&) = delete;
  FrameJobScope& operator=(const FrameJobScope&) = delete;

 private:
  FrameJob* previous_;
};

// Each call is counted and failable under the kinds above; one made on a thread with no
// FrameJob is refused with PF_Err_BAD_CALLBACK_PARAM.
class SmartServer {
 public:
  SmartServer(Host& host, ParamStore& store, ProjectLayerSource& layers);

  [[nodiscard]] PF_Err CheckoutLayer(PF_ParamIndex index, A_long checkout_id,
                                     const PF_RenderRequest* req, A_long what_time,
                                     A_long time_step, A_u_long time_scale,
                                     PF_CheckoutResult* result);
  [[nodiscard]] PF_Err CheckoutLayerPixels(A_long checkout_id, PF_EffectWorld** pixels);
  [[nodiscard]] PF_Err CheckinLayerPixels(A_long checkout_id);
  [[nodiscard]] PF_Err CheckoutOutput(PF_EffectWorld** output);

  PF_PreRenderCallbacks* PreRender() { return &pre_render_; }
  PF_SmartRenderCallbacks* Render() { return &render_; }

 private:
  // The layer number a layer parameter holds at a time: 0 for none, -1 for no layer
  // parameter at that index.
  int LayerAt(PF_ParamIndex index, A_long time, A_u_long scale);

  Host& host_;
  ParamStore& store_;
  ProjectLayerSource& layers_;
  PF_PreRenderCallbacks pre_render_{};
  PF_SmartRenderCallbacks render_{};
};

}  // namespace tavro::host
