#include "probe/plan_probe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "effect/core/effect_context.h"
#include "effect/core/host_error.h"
#include "effect/core/host_ratio.h"
#include "effect/core/params.h"
#include "effect/layout/frame_plan.h"
#include "effect/layout/placement.h"
#include "effect/layout/random_tables.h"
#include "effect/path/path_init.h"
#include "host/session/session.h"

namespace tavro::probe {
namespace {

// The size of a layer's world rendered at a downsampling: every partly covered pixel counts.
double DownsampledSide(int side, const PF_RationalScale& ratio) {
  return std::ceil(side * PositiveRatio(ratio) - 1e-9);
}

// The source layer chosen in "Layer" at the time the plan checks it out (the shutter's
// opening), as the project holds it: width and height at full resolution, 0 for none.
void ChosenLayer(host::Session& session, A_long openTime, int* width, int* height) {
  *width = *height = 0;
  host::ParamStore& store = session.params();
  const host::Param* p = store.At(kParamLayer);
  if (p == nullptr) return;
  const A_u_long scale = session.host().In().time_scale;
  const double seconds =
      scale == 0 ? 0 : static_cast<double>(std::max<A_long>(openTime, 0)) / scale;
  host::ParamValue v;
  PF_Handle none = nullptr;
  if (store.ValueAt(*p, seconds, &v, &none) != PF_Err_NONE) return;
  const auto& layers = session.project().layers;
  const long k = std::lround(v.number);
  if (k < 1 || k > static_cast<long>(layers.size())) return;
  *width = layers[static_cast<size_t>(k - 1)].width;
  *height = layers[static_cast<size_t>(k - 1)].height;
}

void Widen(std::optional<PlanBounds>& bounds, float x, float y) {
  if (!bounds) {
    bounds = PlanBounds{x, y, x, y};
    return;
  }
  bounds->minX = std::min(bounds->minX, x);
  bounds->minY = std::min(bounds->minY, y);
  bounds->maxX = std::max(bounds->maxX, x);
  bounds->maxY = std::max(bounds->maxY, y);
}

// What the module wrote for the user during the frame.
void CollectMessages(host::Host& host, const PF_OutData& out, PlannedFrame* frame) {
  if (out.return_msg[0] != '\0') {
    frame->messages.emplace_back(out.return_msg, strnlen(out.return_msg, sizeof out.return_msg));
  }
  for (const host::InfoTexts& texts : host.info().Shown()) {
    std::string line;
    for (const std::string& t : texts) {
      if (t.empty()) continue;
      line += (line.empty() ? "" : " / ") + t;
    }
    frame->messages.push_back(line);
  }
}

PF_Err Plan(host::Session& session, EffectContext& ctx, PlannedFrame* frame) {
  std::unique_ptr<FramePlan> plan;
  if (PF_Err err = BuildFramePlan(ctx, &plan)) return err;
  frame->openTime = plan->openTime;
  frame->closeTime = plan->closeTime;
  frame->motionBlur = plan->motionBlur;
  frame->sampleCount = plan->sampleCount;
  frame->adaptThreshold = plan->adaptThreshold;

  if (PF_Err err = InitializePath(*plan, ctx)) return err;
  if (!plan->HasPaths()) return PF_Err_NONE;
  if (PF_Err err = PreparePath(*plan, ctx)) return err;
  if (PF_Err err = BuildRandomTables(*plan)) return err;
  frame->hasPath = true;
  frame->pathClosed = plan->pathClosed;
  frame->pathAnimates = plan->pathAnimates;
  frame->openLength = plan->openLength;
  frame->closeLength = plan->closeLength;

  int width = 0, height = 0;
  ChosenLayer(session, plan->openTime, &width, &height);
  const PF_InData& in = *ctx.in_data;
  frame->layerWidth = DownsampledSide(width, in.downsample_x);
  frame->layerHeight = DownsampledSide(height, in.downsample_y);
  if (frame->layerWidth <= 0 || frame->layerHeight <= 0) return PF_Err_NONE;
  const PF_RationalScale& aspect = in.pixel_aspect_ratio;
  SetLayerGeometry(*plan, frame->layerWidth, frame->layerHeight, PositiveRatio(aspect),
                   PositiveRatio(in.downsample_x), PositiveRatio(in.downsample_y));

  return ForEachInstance(*plan, ctx, [&](int32_t n) {
    PlannedInstance p;
    p.n = n;
    p.index = plan->instanceIndex;
    p.placedSamples = plan->placedSamples;
    p.opacity8 = plan->compositeMode.opacity;
    p.opacity16 = plan->compositeMode.opacitySu;
    p.sizeAtOpen = plan->sizeAtOpen;
    p.sizeAtClose = plan->sizeAtClose;
    for (int32_t s = 0; s < plan->placedSamples; ++s) {
      const PF_FloatMatrix& m = plan->matrices[static_cast<size_t>(s)];
      std::array<double, 9> flat{};
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) flat[static_cast<size_t>(r * 3 + c)] = m.mat[r][c];
      p.matrices.push_back(flat);
      for (const PathPoint& corner : plan->layerCorners) {
        const double x = corner.x * m.mat[0][0] + corner.y * m.mat[1][0] + m.mat[2][0];
        const double y = corner.x * m.mat[0][1] + corner.y * m.mat[1][1] + m.mat[2][1];
        Widen(frame->bounds, static_cast<float>(x), static_cast<float>(y));
      }
    }
    frame->instances.push_back(std::move(p));
    return PF_Err_NONE;
  });
}

}  // namespace

bool PlanFrame(host::Session& session, PlannedFrame* r_frame, std::string* error) {
  host::Host& host = session.host();
  host::Host::Scope scope(&host);
  host.info().Clear();
  PF_InData& in = host.In();
  PF_OutData out{};
  PlannedFrame frame;
  frame.frame = session.Frame();
  frame.currentTime = in.current_time;
  frame.timeScale = in.time_scale;
  PF_Err err = PF_Err_NONE;
  try {
    // The smart pre-render's view: no output world, so only a 16-bit opacity of 0 hides an
    // instance for its opacity.
    EffectContext ctx(PF_Cmd_SMART_PRE_RENDER, &in, &out, nullptr, nullptr);
    err = Plan(session, ctx, &frame);
  } catch (...) {
    err = ErrorFromCurrentException();
  }
  CollectMessages(host, out, &frame);
  if (err != PF_Err_NONE) {
    char number[32];
    std::snprintf(number, sizeof number, "%g", frame.frame);
    *error =
        std::string("the module cannot plan frame ") + number + ": " + host::DescribeError(err);
    for (const std::string& m : frame.messages) *error += "\n  " + m;
    *r_frame = std::move(frame);
    return false;
  }
  *r_frame = std::move(frame);
  return true;
}

}  // namespace tavro::probe
