/*
 * Serves the smart-render callbacks from a per-thread FrameJob: a layer is requested under a
 * checkout id first, and its pixels are fetched later by the same id. CheckoutLayer measures the
 * layer and records its arguments; CheckoutLayerPixels replays them through the parameter store
 * and keeps the result in the job until CheckinLayerPixels gives it back. The job's maps are the
 * only link between the two phases, so the same FrameJob must be in scope for both.
 */
#include "host/render/smart_server.h"

#include <cmath>

#include "host/core/suite_entry.h"
#include "host/render/render_rect.h"

namespace tavro::host {
namespace {

thread_local FrameJob* tJob = nullptr;

}  // namespace

// Keeping the previous job lets scopes nest. They must end in reverse order and on the thread that
// opened them, because the destructor writes that thread's own tJob.
FrameJobScope::FrameJobScope(FrameJob* job) : previous_(tJob) { tJob = job; }

FrameJobScope::~FrameJobScope() { tJob = previous_; }

SmartServer::SmartServer(Host& host, ParamStore& store, ProjectLayerSource& layers)
    : host_(host), store_(store), layers_(layers) {
  pre_render_.checkout_layer = SuiteEntry<&SmartServer::CheckoutLayer>;
  render_.checkout_layer_pixels = SuiteEntry<&SmartServer::CheckoutLayerPixels>;
  render_.checkin_layer_pixels = SuiteEntry<&SmartServer::CheckinLayerPixels>;
  render_.checkout_output = SuiteEntry<&SmartServer::CheckoutOutput>;
}

int SmartServer::LayerAt(PF_ParamIndex index, A_long time, A_u_long scale) {
  // Index 0 is the effect's own layer, so it is answered before the time scale or the parameter
  // type is looked at.
  if (index == 0) return store_.EffectLayer();
  const Param* p = store_.At(index);
  if (p == nullptr || p->def.param_type != PF_Param_LAYER || scale == 0) return -1;
  ParamValue v;
  PF_Handle none = nullptr;
  // Time is a fraction: 50 at scale 25 reads the value at 2.0. A scale of 0 has already been
  // turned away, before this division.
  if (store_.ValueAt(*p, static_cast<double>(time) / scale, &v, &none) != PF_Err_NONE) return -1;
  return static_cast<int>(std::lround(v.number));
}

PF_Err SmartServer::CheckoutLayer(PF_ParamIndex index, A_long checkout_id,
                                  const PF_RenderRequest* req, A_long what_time, A_long time_step,
                                  A_u_long time_scale, PF_CheckoutResult* result) {
  if (auto fault = host_.faults().Hit(kind::kCheckoutLayer)) return *fault;
  if (tJob == nullptr || req == nullptr || result == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  const int layer = LayerAt(index, what_time, time_scale);
  if (layer < 0) return PF_Err_INVALID_INDEX;
  int w = 0, h = 0;
  // Layer 0, no layer chosen, is not an error: the size stays 0 by 0 and the caller gets an empty
  // maximum rectangle.
  if (layer > 0 && !layers_.SizeAt(layer, &w, &h)) return PF_Err_INVALID_INDEX;
  *result = PF_CheckoutResult{};
  result->max_result_rect = PF_LRect{0, 0, w, h};
  result->result_rect = Intersect(result->max_result_rect, req->rect);
  result->par = layers_.PixelAspect();
  result->ref_width = w;
  result->ref_height = h;
  // Recorded only once the checkout has succeeded. A second checkout under the same id replaces
  // the first request.
  tJob->requests[checkout_id] = FrameJob::Request{index, what_time, time_step, time_scale};
  return PF_Err_NONE;
}

PF_Err SmartServer::CheckoutLayerPixels(A_long checkout_id, PF_EffectWorld** pixels) {
  if (auto fault = host_.faults().Hit(kind::kCheckoutLayerPixels)) return *fault;
  if (tJob == nullptr || pixels == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  auto request = tJob->requests.find(checkout_id);
  if (request == tJob->requests.end()) return PF_Err_BAD_CALLBACK_PARAM;
  // The first call for an id creates a null slot here; a repeated call finds it filled and returns
  // the same world without a second checkout from the store.
  auto& slot = tJob->checkouts[checkout_id];
  if (slot == nullptr) {
    auto c = std::make_unique<FrameJob::Checkout>();
    const FrameJob::Request& r = request->second;
    if (PF_Err err = store_.CheckoutParam(r.index, r.time, r.time_step, r.time_scale, &c->def)) {
      // The null slot must go, or a later checkin would find the id and dereference it.
      tJob->checkouts.erase(checkout_id);
      return err;
    }
    slot = std::move(c);
  }
  *pixels = &slot->def.u.ld;
  return PF_Err_NONE;
}

PF_Err SmartServer::CheckinLayerPixels(A_long checkout_id) {
  const auto fault = host_.faults().Hit(kind::kCheckinLayerPixels);
  if (tJob == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  auto it = tJob->checkouts.find(checkout_id);
  if (it == tJob->checkouts.end()) return fault ? *fault : PF_Err_BAD_CALLBACK_PARAM;
  // Taken back even when the checkin is made to fail: the module cannot hold on to it.
  const PF_Err err = store_.CheckinParam(&it->second->def);
  // This ends the life of the world handed out for the id. The request stays, so the pixels can be
  // checked out again, while a second checkin in a row is refused.
  tJob->checkouts.erase(it);
  return fault ? *fault : err;
}

PF_Err SmartServer::CheckoutOutput(PF_EffectWorld** output) {
  if (auto fault = host_.faults().Hit(kind::kCheckoutOutput)) return *fault;
  if (tJob == nullptr || tJob->output == nullptr || output == nullptr)
    return PF_Err_BAD_CALLBACK_PARAM;
  *output = tJob->output;
  return PF_Err_NONE;
}

}  // namespace tavro::host
