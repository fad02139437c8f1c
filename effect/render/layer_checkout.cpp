/*
 * Borrows layer pixels from the host and turns a layer's size and pixel aspect into the plan's
 * geometry. In the older protocol one checkout supplies both. In the smart protocol
 * RequestSourceLayer must run first, during pre-render, because it sets the geometry;
 * PrepareSourceLayer then only fetches the pixels at render. Both ask with the same time and time
 * step.
 */
#include "effect/render/layer_checkout.h"

#include <algorithm>

#include "effect/core/host_ratio.h"
#include "effect/core/host_time.h"
#include "effect/core/param_index.h"

namespace tavro {

LayerCheckout::LayerCheckout(EffectContext& ctx, PF_ParamIndex index)
    : ctx_(ctx),
      index_(index),
      time_(ctx.in_data->current_time),
      timeStep_(ctx.in_data->time_step),
      timeScale_(ctx.in_data->time_scale) {}

LayerCheckout::~LayerCheckout() { (void)Checkin(); }

// On failure checkedOut_ stays false, so World() answers null and the destructor gives nothing
// back.
PF_Err LayerCheckout::Checkout(A_long time, A_long timeStep, A_u_long timeScale) {
  time_ = time;
  timeStep_ = timeStep;
  timeScale_ = timeScale;
  if (checkedOut_) (void)Checkin();
  PF_Err err = PF_Err_NONE;
  if (ctx_.smart_extra != nullptr) {
    PF_EffectWorld* world = nullptr;
    err = index_ < 0 ? ctx_.smart_extra->cb->checkout_output(ctx_.in_data->effect_ref, &world)
                     : ctx_.smart_extra->cb->checkout_layer_pixels(ctx_.in_data->effect_ref, index_,
                                                                   &world);
    // Copies the world's description, not its pixels. When the host succeeds without a world,
    // param_ stays zeroed and World() answers null, though the checkout still counts and is
    // checked in later.
    if (err == PF_Err_NONE && world != nullptr) param_.u.ld = *world;
  } else if (index_ < 0) {
    if (ctx_.output == nullptr) return PF_Err_INVALID_INDEX;
    param_.u.ld = *ctx_.output;
  } else {
    err = ctx_.in_data->inter.checkout_param(ctx_.in_data->effect_ref, index_, time_, timeStep_,
                                             timeScale_, &param_);
  }
  if (err == PF_Err_NONE) checkedOut_ = true;
  return err;
}

// The pointer leads into param_, so it holds only until the next Checkin, Checkout or the end of
// this object.
PF_EffectWorld* LayerCheckout::World() {
  return checkedOut_ && param_.u.ld.data != nullptr ? &param_.u.ld : nullptr;
}

PF_Err LayerCheckout::Checkin() {
  if (!checkedOut_) return PF_Err_NONE;
  PF_Err err = PF_Err_NONE;
  // The output (negative index) has no check-in call; only the local copy is dropped.
  if (index_ >= 0) {
    err = ctx_.smart_extra != nullptr
              ? ctx_.smart_extra->cb->checkin_layer_pixels(ctx_.in_data->effect_ref, index_)
              : ctx_.in_data->inter.checkin_param(ctx_.in_data->effect_ref, &param_);
  }
  param_ = PF_ParamDef{};
  checkedOut_ = false;
  return err;
}

namespace {

void SetGeometry(FramePlan& plan, const EffectContext& ctx, double width, double height,
                 const PF_RationalScale& aspect) {
  SetLayerGeometry(plan, width, height, PositiveRatio(aspect),
                   PositiveRatio(ctx.in_data->downsample_x),
                   PositiveRatio(ctx.in_data->downsample_y));
}

// The layer is asked for at the frame's own time, so that an animated layer (an image
// sequence, a precomposition) is in step with the composition whether or not the shutter is
// open; the shutter interval goes with it as the time step, over which a host may blur the
// layer itself. The shutter's opening lies in the previous frame under the usual phase, and
// a layer asked for there would show that frame.
A_long SourceTime(const EffectContext& ctx) { return ctx.in_data->current_time; }
A_long SourceTimeStep(const FramePlan& plan) { return TimeSpan(plan.openTime, plan.closeTime); }

}  // namespace

// sourceWorld points into checkout, which must therefore outlive every use of it; callers null it
// before the plan passes to a later command.
PF_Err PrepareSourceLayer(FramePlan& plan, EffectContext& ctx, LayerCheckout& checkout) {
  plan.sourceWorld = nullptr;
  // With no instances the layer is never checked out, and the null sourceWorld tells the caller
  // there is nothing to draw.
  if (plan.count <= 0) return PF_Err_NONE;
  if (PF_Err err =
          checkout.Checkout(SourceTime(ctx), SourceTimeStep(plan), ctx.in_data->time_scale))
    return err;
  PF_EffectWorld* world = checkout.World();
  if (world == nullptr || world->width <= 0 || world->height <= 0) return PF_Err_NONE;
  plan.sourceWorld = world;
  if (ctx.smart_extra != nullptr) return PF_Err_NONE;
  SetGeometry(plan, ctx, world->width, world->height, world->pix_aspect_ratio);
  return PF_Err_NONE;
}

PF_Err RequestSourceLayer(FramePlan& plan, EffectContext& ctx, PF_PreRenderExtra* extra) {
  PF_RenderRequest request = extra->input->output_request;
  request.rect = PF_LRect{0, 0, kLargestWorld, kLargestWorld};
  request.field = PF_Field_FRAME;
  request.preserve_rgb_of_zero_alpha = false;
  PF_CheckoutResult result{};
  if (PF_Err err = extra->cb->checkout_layer(ctx.in_data->effect_ref, kParamLayer, kParamLayer,
                                             &request, SourceTime(ctx), SourceTimeStep(plan),
                                             ctx.in_data->time_scale, &result))
    return err;
  // Widened to double before subtracting, since the difference of two 32-bit bounds can overflow.
  // Bounds of -10 and 190 give 200.
  const double w = static_cast<double>(result.result_rect.right) - result.result_rect.left;
  const double h = static_cast<double>(result.result_rect.bottom) - result.result_rect.top;
  // SmartPreRender turns this into success without a record, so the render finds no plan and draws
  // no instances.
  if (w <= 0 || h <= 0) return kEmptySourceLayer;
  SetGeometry(plan, ctx, w, h, result.par);
  return PF_Err_NONE;
}

}  // namespace tavro
