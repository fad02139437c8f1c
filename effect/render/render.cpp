// The render of both protocols: find the frame's plan, check the source layer out, clear the
// output, place every instance again and draw it; the input layer behind with "Composite
// With Original"; and the end of the older protocol's plan.
#include <algorithm>
#include <cstdint>

#include "effect/core/identity.h"
#include "effect/core/param_index.h"
#include "effect/layout/placement.h"
#include "effect/path/path_error.h"
#include "effect/render/compositing.h"
#include "effect/render/frame_record.h"
#include "effect/render/layer_checkout.h"
#include "effect/render/render_handlers.h"

namespace tavro {
namespace {

A_long Signed16(A_long v) { return static_cast<A_short>(static_cast<uint16_t>(v)); }

// The older protocol's output origin: where layer pixel (0, 0) lies in the expanded buffer.
void LegacyOrigin(const EffectContext& ctx, A_long* ox, A_long* oy) {
  *ox = Signed16(ctx.in_data->output_origin_x);
  *oy = Signed16(ctx.in_data->output_origin_y);
}

bool EmptyRect(const PF_Rect& r) { return r.left >= r.right || r.top >= r.bottom; }

// v + d held within 32 bits: the host's rectangles and origins may lie anywhere in them, and
// a sum that overflows an A_long is undefined.
A_long Offset(A_long v, int64_t d) {
  return static_cast<A_long>(std::clamp<int64_t>(int64_t{v} + d, INT32_MIN, INT32_MAX));
}

void ForgetFrameData(EffectContext& ctx) {
  ctx.in_data->frame_data = nullptr;
  ctx.out_data->frame_data = nullptr;
}

PF_Err ShiftPath(PathGeometry* path, float px, float py) {
  PathPoint* p = path != nullptr ? path->Positions() : nullptr;
  if (p == nullptr) return PathErr_NoPath;
  for (int32_t i = 0; i < path->PointCount(); ++i) {
    p[i].x += px;
    p[i].y += py;
  }
  return PF_Err_NONE;
}

}  // namespace

// Moves the drawing into the output buffer's pixels: in the older protocol the buffer's
// origin shifts extent_hint, in both it shifts the paths (in path units).
PF_Err ApplyOutputOrigin(FramePlan& plan, EffectContext& ctx) {
  A_long ox, oy;
  if (ctx.smart_extra != nullptr) {
    ox = -Signed16(ctx.output->origin_x);
    oy = -Signed16(ctx.output->origin_y);
    if (ox == 0 && oy == 0) return PF_Err_NONE;
  } else {
    LegacyOrigin(ctx, &ox, &oy);
    if (ox == 0 && oy == 0) return PF_Err_NONE;
    PF_Rect& hint = ctx.output->extent_hint;
    hint.left = Offset(hint.left, ox);
    hint.right = Offset(hint.right, ox);
    hint.top = Offset(hint.top, oy);
    hint.bottom = Offset(hint.bottom, oy);
  }
  const float px = static_cast<float>(ox) * plan.originScaleX;
  const float py = static_cast<float>(oy) * plan.originScaleY;
  if (PF_Err err = ShiftPath(plan.openPath.get(), px, py)) return err;
  if (plan.closePath != nullptr) return ShiftPath(plan.closePath.get(), px, py);
  return plan.pathAnimates ? PF_Err{PathErr_NoPath} : PF_Err{PF_Err_NONE};
}

namespace {

// The record a frame data handle holds, or null when the handle is too small to hold one (a
// handle the host gives back need not be the one the frame setup made).
FramePlanRecord* RecordIn(const EffectContext& ctx, PF_Handle h) {
  const PF_UtilCallbacks* utils = ctx.in_data->utils;
  if (utils->host_get_handle_size != nullptr &&
      utils->host_get_handle_size(h) < sizeof(FramePlanRecord)) {
    return nullptr;
  }
  return static_cast<FramePlanRecord*>(*h);
}

// The record of this frame's plan, from the protocol's record; *found stays null when there
// is none.
PF_Err FindPlan(EffectContext& ctx, const FramePlanRecord** found) {
  *found = nullptr;
  FramePlanRecord* record = nullptr;
  if (ctx.smart_extra != nullptr) {
    record = static_cast<FramePlanRecord*>(ctx.smart_extra->input->pre_render_data);
    if (record == nullptr) return PF_Err_NONE;
    if (record->tag != FRAME_PLAN_TAG) return PF_Err_OUT_OF_MEMORY;
  } else {
    PF_Handle h = ctx.in_data->frame_data;
    if (h == nullptr) return PF_Err_NONE;
    const PF_Rect& hint = ctx.output->extent_hint;
    if (int64_t{hint.right} - hint.left < 1 && int64_t{hint.bottom} - hint.top < 1)
      return PF_Err_NONE;
    record = RecordIn(ctx, h);
    if (record == nullptr || record->tag != FRAME_PLAN_TAG) {
      ctx.in_data->utils->host_dispose_handle(h);
      ForgetFrameData(ctx);
      return PF_Err_OUT_OF_MEMORY;
    }
  }
  if (record->plan == nullptr) return PF_Err_OUT_OF_MEMORY;
  *found = record;
  return PF_Err_NONE;
}

PF_Err CheckoutOutput(EffectContext& ctx) {
  if (ctx.output != nullptr) return PF_Err_NONE;
  if (PF_Err err = ctx.smart_extra->cb->checkout_output(ctx.in_data->effect_ref, &ctx.output))
    return err;
  return ctx.output != nullptr ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

// The plan outlives the command (in the frame data or the pre-render data); the layer world
// it borrows goes back to the host when the command ends, so the plan forgets it first.
class SourceWorldScope {
 public:
  explicit SourceWorldScope(FramePlan& plan) : plan_(plan) {}
  ~SourceWorldScope() { plan_.sourceWorld = nullptr; }
  SourceWorldScope(const SourceWorldScope&) = delete;
  SourceWorldScope& operator=(const SourceWorldScope&) = delete;

 private:
  FramePlan& plan_;
};

// With "Composite With Original", the older protocol's input layer behind what the output
// holds. hint is the output's extent_hint in buffer pixels; the input's own pixels under it
// lie the buffer's origin back, so the input keeps its place in layer coordinates as in the
// smart render.
PF_Err CompositeInputLegacy(EffectContext& ctx, const PF_Rect& hint) {
  if (EmptyRect(hint) || ctx.input == nullptr) return PF_Err_NONE;
  A_long ox, oy;
  LegacyOrigin(ctx, &ox, &oy);
  PF_Rect src{std::max<A_long>(Offset(hint.left, -ox), 0),
              std::max<A_long>(Offset(hint.top, -oy), 0),
              std::min<A_long>(Offset(hint.right, -ox), ctx.input->width),
              std::min<A_long>(Offset(hint.bottom, -oy), ctx.input->height)};
  if (EmptyRect(src)) return PF_Err_NONE;
  return CompositeInputBehind(ctx, *ctx.input, src, src.left + ox, src.top + oy, *ctx.output);
}

// "Composite With Original" at the current time.
PF_Err ReadCompositeWithOriginal(EffectContext& ctx, bool* on) {
  PF_InData* in = ctx.in_data;
  PF_ParamDef def{};
  if (PF_Err err = in->inter.checkout_param(in->effect_ref, kParamCompositeWithOriginal,
                                            in->current_time, in->time_step, in->time_scale, &def))
    return err;
  *on = def.u.bd.value != 0;
  return in->inter.checkin_param(in->effect_ref, &def);
}

// The older protocol's render of a frame whose setup left no plan (nothing to place): the
// input layer alone with "Composite With Original", as the smart render shows it; otherwise
// the buffer as the host gave it.
PF_Err RenderWithoutPlan(EffectContext& ctx) {
  bool composite = false;
  if (PF_Err err = ReadCompositeWithOriginal(ctx, &composite)) return err;
  if (!composite) return PF_Err_NONE;
  PF_InData* in = ctx.in_data;
  if (PF_Err err = in->utils->fill(in->effect_ref, nullptr, nullptr, ctx.output)) return err;
  A_long ox, oy;
  LegacyOrigin(ctx, &ox, &oy);
  const PF_Rect& hint = ctx.output->extent_hint;
  return CompositeInputLegacy(ctx, PF_Rect{Offset(hint.left, ox), Offset(hint.top, oy),
                                           Offset(hint.right, ox), Offset(hint.bottom, oy)});
}

// Asked before each step of the render's walk: whether the host wants the frame stopped
// (its code, PF_Interrupt_CANCEL, ends the render with nothing presented as done), and how
// far the walk is, in steps of the instance sequence done of all.
PF_Err GoOn(const EffectContext& ctx, int32_t done, int32_t total) {
  const PF_InData* in = ctx.in_data;
  if (in->inter.abort != nullptr) {
    if (PF_Err err = in->inter.abort(in->effect_ref)) return err;
  }
  if (in->inter.progress != nullptr && done > 0) {
    if (PF_Err err = in->inter.progress(in->effect_ref, done, total)) return err;
  }
  return PF_Err_NONE;
}

PF_Err RenderInstances(EffectContext& ctx) {
  const bool smart = ctx.smart_extra != nullptr;
  const FramePlanRecord* record = nullptr;
  if (PF_Err err = FindPlan(ctx, &record)) return err;
  if (record == nullptr) {
    // Nothing to place. The smart render composites the input itself; the older protocol's
    // buffer does here, when it has a region to show.
    return !smart && !EmptyRect(ctx.output->extent_hint) ? RenderWithoutPlan(ctx) : PF_Err_NONE;
  }
  FramePlan& plan = *record->plan;

  LayerCheckout layer(ctx, kParamLayer);
  const SourceWorldScope forget(plan);
  if (PF_Err err = PrepareSourceLayer(plan, ctx, layer)) return err;
  if (smart && plan.sourceWorld == nullptr) return PF_Err_NONE;
  if (smart) {
    if (PF_Err err = CheckoutOutput(ctx)) return err;
  }
  PF_InData* in = ctx.in_data;
  if (PF_Err err = in->utils->fill(in->effect_ref, nullptr, nullptr, ctx.output)) return err;
  if (PF_Err err = ApplyOutputOrigin(plan, ctx)) return ReportPathError(ctx, err, kDisplayName);

  // Without "Cycle Path" a segment starting at or past the path's end places nothing.
  const bool offPath =
      !plan.cyclePath && (plan.atOpen.segmentStart >= 1 || plan.atClose.segmentStart <= -1);
  if (!offPath && plan.sourceWorld != nullptr && record->instancesInRegion) {
    const PF_Err err = ForEachInstance(
        plan, ctx, [&](int32_t k) { return GoOn(ctx, k, plan.count); },
        [&](int32_t) {
          return plan.placedSamples >= 1 ? DrawInstance(ctx, plan, *ctx.output) : PF_Err_NONE;
        });
    if (err != PF_Err_NONE) return ReportPathError(ctx, err, kDisplayName);
    if (in->inter.progress != nullptr)
      (void)in->inter.progress(in->effect_ref, plan.count, plan.count);
  }

  if (!smart && plan.compositeWithOriginal)
    return CompositeInputLegacy(ctx, ctx.output->extent_hint);
  return PF_Err_NONE;
}

PF_Err ClearOutput(EffectContext& ctx) {
  if (ctx.output != nullptr) return PF_Err_NONE;
  if (PF_Err err = CheckoutOutput(ctx)) return err;
  return ctx.in_data->utils->fill(ctx.in_data->effect_ref, nullptr, nullptr, ctx.output);
}

}  // namespace

PF_Err RenderByDepth(EffectContext& ctx) {
  // The older protocol draws into the world the host passes; without one there is nowhere.
  if (ctx.smart_extra == nullptr && ctx.output == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  switch (ctx.GetPixelFormat()) {
    case PF_PixelFormat_ARGB128:
    case PF_PixelFormat_ARGB64:
    case PF_PixelFormat_ARGB32:
      return RenderInstances(ctx);
    default:
      return ctx.pixel_format_error != PF_Err_NONE ? ctx.pixel_format_error
                                                   : PF_Err_BAD_CALLBACK_PARAM;
  }
}

PF_Err SmartRender(EffectContext& ctx, PF_SmartRenderExtra* extra) {
  if (extra == nullptr || extra->input == nullptr || extra->cb == nullptr)
    return PF_Err_BAD_CALLBACK_PARAM;
  if (EmptyRect(extra->input->output_request.rect)) return PF_Err_NONE;
  ctx.smart_extra = extra;
  switch (extra->input->bitdepth) {
    case 8:
      ctx.pixel_format = PF_PixelFormat_ARGB32;
      break;
    case 16:
      ctx.pixel_format = PF_PixelFormat_ARGB64;
      break;
    case 32:
      ctx.pixel_format = PF_PixelFormat_ARGB128;
      break;
    default:
      ctx.pixel_format = PF_PixelFormat_INVALID;
      break;
  }
  if (PF_Err err = RenderByDepth(ctx)) return err;
  bool composite = false;
  if (PF_Err err = ReadCompositeWithOriginal(ctx, &composite)) return err;
  if (!composite) return ClearOutput(ctx);

  PF_InData* in = ctx.in_data;
  LayerCheckout input(ctx, kParamInput);
  if (PF_Err err = input.Checkout(in->current_time, in->time_step, in->time_scale)) return err;
  if (PF_Err err = ClearOutput(ctx)) return err;
  const PF_EffectWorld* world = input.World();
  if (world == nullptr || world->width <= 0 || world->height <= 0) return PF_Err_NONE;
  const PF_Rect& src = world->extent_hint;
  if (EmptyRect(src)) return PF_Err_NONE;
  return CompositeInputBehind(
      ctx, *world, src, Offset(src.left, int64_t{world->origin_x} - ctx.output->origin_x),
      Offset(src.top, int64_t{world->origin_y} - ctx.output->origin_y), *ctx.output);
}

PF_Err FrameSetdown(EffectContext& ctx) {
  PF_Handle h = ctx.in_data->frame_data;
  if (h == nullptr) return PF_Err_NONE;
  const FramePlanRecord* record = RecordIn(ctx, h);
  const bool ours = record != nullptr && record->tag == FRAME_PLAN_TAG;
  if (ours) delete record->plan;
  ctx.in_data->utils->host_dispose_handle(h);
  ForgetFrameData(ctx);
  return ours ? PF_Err_NONE : PF_Err_OUT_OF_MEMORY;
}

}  // namespace tavro
