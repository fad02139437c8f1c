// The output extent of a frame, for both protocols: build the plan, place every instance,
// and tell the host the rectangle they cover.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "effect/core/identity.h"
#include "effect/core/param_index.h"
#include "effect/layout/guarded_int.h"
#include "effect/layout/placement.h"
#include "effect/layout/random_tables.h"
#include "effect/path/path_init.h"
#include "effect/render/frame_record.h"
#include "effect/render/layer_checkout.h"
#include "effect/render/render_handlers.h"

namespace tavro {

void FreeFramePlanRecord(void* data) {
  auto* record = static_cast<FramePlanRecord*>(data);
  if (record == nullptr) return;
  if (record->tag == FRAME_PLAN_TAG) delete record->plan;
  delete record;
}

void ClipRectToRequest(const PF_LRect& r, PF_LRect* x) {
  if (r.left >= r.right || r.top >= r.bottom) {
    *x = r;
    return;
  }
  x->left = std::clamp(x->left, r.left, r.right);
  x->right = std::clamp(x->right, r.left, r.right);
  x->top = std::clamp(x->top, r.top, r.bottom);
  x->bottom = std::clamp(x->bottom, r.top, r.bottom);
}

void InstanceBounds::Widen(float x, float y) {
  if (empty) {
    minX = maxX = x;
    minY = maxY = y;
    empty = false;
    return;
  }
  minX = std::min(minX, x);
  minY = std::min(minY, y);
  maxX = std::max(maxX, x);
  maxY = std::max(maxY, y);
}

namespace {

// The length of [lo, hi] widened to whole pixels, within [from, to); 0 when they miss.
double Covered(float lo, float hi, A_long from, A_long to) {
  const double n = std::min<double>(std::ceil(hi), to) - std::max<double>(std::floor(lo), from);
  return n > 0 ? n : 0;
}

}  // namespace

void FrameWork::AddSample(const InstanceBounds& s) {
  if (s.empty) return;
  pixelSamples += Covered(s.minX, s.maxX, region.left, region.right) *
                  Covered(s.minY, s.maxY, region.top, region.bottom);
}

void FrameWork::AddRows(const InstanceBounds& instance, int32_t samples) {
  if (instance.empty || samples < 1) return;
  pixelSamples += Covered(instance.minY, instance.maxY, region.top, region.bottom) * samples;
}

PF_Err RefuseHeavyFrame(EffectContext& ctx, const FrameWork& work) {
  if (!(work.pixelSamples > kMaxFramePixelSamples)) return PF_Err_NONE;
  const PF_UtilCallbacks* utils = ctx.in_data->utils;
  if (utils != nullptr && utils->ansi.sprintf != nullptr) {
    char text[PF_MAX_EFFECT_MSG_LEN];
    std::snprintf(text, sizeof text,
                  "%s: this frame needs %.0f million pixel samples, above the limit of %.0f "
                  "million; lower \"Repetitions\", \"Motion Blur Limit\" or the layer's size",
                  kDisplayName, std::min(work.pixelSamples / 1e6, 1e15),
                  kMaxFramePixelSamples / 1e6);
    utils->ansi.sprintf(ctx.out_data->return_msg, "%s", text);
    ctx.out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
  }
  return PF_Err_OUT_OF_MEMORY;
}

PF_Err PlaceAllInstances(FramePlan& plan, EffectContext& ctx, InstanceBounds* bounds,
                         FrameWork* work) {
  return ForEachInstance(plan, ctx, [&](int32_t) {
    InstanceBounds instance;
    for (int32_t s = 0; s < plan.placedSamples; ++s) {
      const PF_FloatMatrix& m = plan.matrices[static_cast<size_t>(s)];
      InstanceBounds sample;
      for (const PathPoint& c : plan.layerCorners) {
        const double x = c.x * m.mat[0][0] + c.y * m.mat[1][0] + m.mat[2][0];
        const double y = c.x * m.mat[0][1] + c.y * m.mat[1][1] + m.mat[2][1];
        sample.Widen(static_cast<float>(x), static_cast<float>(y));
      }
      for (InstanceBounds* b : {bounds, &instance}) {
        b->Widen(sample.minX, sample.minY);
        b->Widen(sample.maxX, sample.maxY);
      }
      work->AddSample(sample);
    }
    work->AddRows(instance, plan.placedSamples);
    return PF_Err_NONE;
  });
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

// The older protocol's buffer grows to at most this many pixels past its first on a side.
constexpr int64_t kMaxExtentSpan = 30000;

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
  FrameWork work{hint};
  if (PF_Err err = PlaceAllInstances(*plan, ctx, &b, &work)) return err;
  if (PF_Err err = RefuseHeavyFrame(ctx, work)) return err;
  if (plan->compositeWithOriginal) {
    b.Widen(0, 0);
    b.Widen(static_cast<float>(inputWidth), static_cast<float>(inputHeight));
  }
  // Nothing placed, or everything outside the region wanted: the frame keeps the input's
  // size and origin, and the render only clears it. Worked in doubles and 64 bits: the
  // hint's ends may lie anywhere in 32 bits, where a float no longer holds whole pixels and
  // a difference or a negation of an A_long overflows.
  const double m = std::floor(std::max<double>(b.minX, hint.left));
  const double l = std::floor(std::min<double>(b.maxX, hint.right));
  const double u = std::floor(std::max<double>(b.minY, hint.top));
  const double w = std::floor(std::min<double>(b.maxY, hint.bottom));
  const bool inRegion = b.empty || (m <= l && u <= w);
  if (!b.empty && inRegion) {
    const auto x0 = static_cast<int64_t>(m), y0 = static_cast<int64_t>(u);
    const int64_t x1 = std::min(static_cast<int64_t>(l), x0 + kMaxExtentSpan);
    const int64_t y1 = std::min(static_cast<int64_t>(w), y0 + kMaxExtentSpan);
    out->width = static_cast<A_long>(x1 - x0 + 1);
    out->height = static_cast<A_long>(y1 - y0 + 1);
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
  FrameWork work{requested};
  if (PF_Err err = PlaceAllInstances(*plan, ctx, &b, &work)) return err;
  if (PF_Err err = RefuseHeavyFrame(ctx, work)) return err;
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
