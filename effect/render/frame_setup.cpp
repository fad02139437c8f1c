// The output extent of a frame, for both protocols: build the plan, place every instance,
// and tell the host the rectangle they cover.
#include <algorithm>
#include <cmath>
#include <memory>

#include "effect/core/param_index.h"
#include "effect/layout/guarded_int.h"
#include "effect/layout/random_tables.h"
#include "effect/path/path_init.h"
#include "effect/render/frame_record.h"
#include "effect/render/layer_checkout.h"
#include "effect/render/output_extent.h"
#include "effect/render/render_handlers.h"

namespace tavro {

void FreeFramePlanRecord(void* data) {
  auto* record = static_cast<FramePlanRecord*>(data);
  if (record == nullptr) return;
  if (record->tag == FRAME_PLAN_TAG) delete record->plan;
  delete record;
}

namespace {

// The plan's paths and random tables; no paths (nothing to draw) is 0 with *ready false.
PF_Err PreparePaths(FramePlan& plan, EffectContext& ctx, bool* ready) {
  *ready = false;
  if (PF_Err err = InitializePath(plan, ctx)) return err;
  if (!plan.HasPaths()) return PF_Err_NONE;
  if (PF_Err err = PreparePath(plan, ctx)) return err;
  if (PF_Err err = BuildRandomTables(plan)) return err;
  *ready = true;
  return PF_Err_NONE;
}

// A rectangle bound, as a 16-bit signed buffer origin offset.
A_long Origin16(int64_t v) { return static_cast<A_short>(static_cast<uint16_t>(v)); }

int32_t CeilToInt32(double v) { return TruncToInt32(std::ceil(v)); }

// The older protocol's buffer grows to at most this many pixels a side.
constexpr int64_t kMaxExtentSpan = kLargestWorld;

}  // namespace

PF_Err FrameSetup(EffectContext& ctx) {
  PF_InData* in = ctx.in_data;
  PF_OutData* out = ctx.out_data;
  const A_long inputWidth = ctx.input != nullptr ? ctx.input->width : in->width;
  const A_long inputHeight = ctx.input != nullptr ? ctx.input->height : in->height;
  out->width = inputWidth;
  out->height = inputHeight;
  out->origin = PF_Point{0, 0};

  std::unique_ptr<FramePlan> plan;
  if (PF_Err err = BuildFramePlan(ctx, &plan)) return err;
  bool ready = false;
  if (PF_Err err = PreparePaths(*plan, ctx, &ready)) return err;
  if (!ready) return PF_Err_NONE;

  LayerCheckout layer(ctx, kParamLayer);
  if (PF_Err err = PrepareSourceLayer(*plan, ctx, layer)) return err;
  if (plan->sourceWorld == nullptr) return PF_Err_NONE;

  const PF_Rect hint =
      ctx.output != nullptr ? ctx.output->extent_hint : PF_Rect{0, 0, inputWidth, inputHeight};
  InstanceBounds b;
  if (PF_Err err = PlaceAllInstances(*plan, ctx, &b)) return err;
  if (plan->compositeWithOriginal) {
    b.Widen(0, 0);
    b.Widen(static_cast<float>(inputWidth), static_cast<float>(inputHeight));
  }
  // The pixels the bounds touch within the region wanted, as the smart pre-render takes
  // them (minimum floored, maximum ceiled), so that both protocols draw the same pixels.
  // Nothing placed, or nothing of the region covered: the frame keeps the input's size and
  // origin, and the render only clears it. Worked in doubles and 64 bits: the hint's ends
  // may lie anywhere in 32 bits, where a float no longer holds whole pixels and a difference
  // or a negation of an A_long overflows.
  const double m = std::floor(std::max<double>(b.minX, hint.left));
  const double l = std::ceil(std::min<double>(b.maxX, hint.right));
  const double u = std::floor(std::max<double>(b.minY, hint.top));
  const double w = std::ceil(std::min<double>(b.maxY, hint.bottom));
  const bool inRegion = b.empty || (m < l && u < w);
  if (!b.empty && inRegion) {
    const auto x0 = static_cast<int64_t>(m), y0 = static_cast<int64_t>(u);
    const int64_t x1 = std::min(static_cast<int64_t>(l), x0 + kMaxExtentSpan);
    const int64_t y1 = std::min(static_cast<int64_t>(w), y0 + kMaxExtentSpan);
    out->width = static_cast<A_long>(x1 - x0);
    out->height = static_cast<A_long>(y1 - y0);
    out->origin.h = Origin16(-x0);
    out->origin.v = Origin16(-y0);
  }
  plan->sourceWorld = nullptr;

  PF_Handle h = in->utils->host_new_handle(sizeof(FramePlanRecord));
  if (h == nullptr) return PF_Err_OUT_OF_MEMORY;
  void* bytes = in->utils->host_lock_handle(h);
  if (bytes == nullptr) {
    in->utils->host_dispose_handle(h);
    return PF_Err_OUT_OF_MEMORY;
  }
  out->frame_data = h;
  in->frame_data = h;
  *static_cast<FramePlanRecord*>(bytes) = FramePlanRecord{FRAME_PLAN_TAG, plan.release(), inRegion};
  return PF_Err_NONE;
}

PF_Err SmartPreRender(EffectContext& ctx, PF_PreRenderExtra* extra) {
  if (extra == nullptr || extra->input == nullptr || extra->output == nullptr ||
      extra->cb == nullptr)
    return PF_Err_BAD_CALLBACK_PARAM;
  PF_InData* in = ctx.in_data;
  PF_PreRenderOutput* out = extra->output;
  out->pre_render_data = nullptr;
  std::unique_ptr<FramePlan> plan;
  if (PF_Err err = BuildFramePlan(ctx, &plan)) return err;
  out->max_result_rect = PF_LRect{0, 0, 0, 0};

  const PF_LRect requested = extra->input->output_request.rect;
  PF_RenderRequest request = extra->input->output_request;
  request.field = PF_Field_FRAME;
  request.preserve_rgb_of_zero_alpha = false;
  PF_CheckoutResult input{};
  if (PF_Err err =
          extra->cb->checkout_layer(in->effect_ref, kParamInput, kParamInput, &request,
                                    in->current_time, in->time_step, in->time_scale, &input))
    return err;
  if (plan->compositeWithOriginal) {
    out->result_rect = out->max_result_rect = input.max_result_rect;
    ClipRectToRequest(requested, &out->result_rect);
  }
  const PF_LRect inputRect = out->max_result_rect;

  if (plan->compositeMode.opacity == 0 &&
      (extra->input->bitdepth <= 8 || plan->compositeMode.opacitySu == 0))
    return PF_Err_NONE;
  bool ready = false;
  if (PF_Err err = PreparePaths(*plan, ctx, &ready)) return err;
  if (!ready) return PF_Err_NONE;
  if (PF_Err err = RequestSourceLayer(*plan, ctx, extra)) {
    return err == kEmptySourceLayer ? PF_Err_NONE : err;
  }

  InstanceBounds b;
  if (PF_Err err = PlaceAllInstances(*plan, ctx, &b)) return err;
  if (plan->compositeWithOriginal) {
    b.Widen(static_cast<float>(inputRect.left), static_cast<float>(inputRect.top));
    b.Widen(static_cast<float>(inputRect.right), static_cast<float>(inputRect.bottom));
  }
  // Every pixel an instance covers even in part belongs to the result: the bounds' minimum
  // is floored and their maximum ceiled. Nothing placed is an empty result.
  PF_LRect result{0, 0, 0, 0};
  if (!b.empty) {
    result = PF_LRect{FloorToInt32(b.minX), FloorToInt32(b.minY), CeilToInt32(b.maxX),
                      CeilToInt32(b.maxY)};
  }
  out->result_rect = out->max_result_rect = result;
  if (!b.empty) ClipRectToRequest(requested, &out->result_rect);

  auto record = std::make_unique<FramePlanRecord>();
  record->plan = plan.release();
  out->pre_render_data = record.release();
  out->delete_pre_render_data_func = FreeFramePlanRecord;
  return PF_Err_NONE;
}

}  // namespace tavro
