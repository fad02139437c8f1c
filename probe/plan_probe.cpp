/*
 * Plans one frame of a host session by running the module's layout code in this process and
 * copying the results out as plain values. PlanFrame readies the host and the session's layer
 * source, then calls Plan, which fills the PlannedFrame stage by stage from a FramePlan that lives
 * only as long as that call. Exceptions and error codes end in one PF_Err, and the messages are
 * gathered before it is examined, so a failed frame still reports them.
 */
#include "probe/plan_probe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "effect/core/effect_context.h"
#include "effect/core/host_error.h"
#include "effect/core/param_index.h"
#include "effect/layout/frame_plan.h"
#include "effect/layout/placement.h"
#include "effect/layout/random_tables.h"
#include "effect/path/path_init.h"
#include "effect/render/layer_checkout.h"
#include "host/core/text.h"
#include "host/render/layer_source.h"
#include "host/session/session.h"

namespace tavro::probe {
namespace {

// The first point makes a box of zero size, so no sentinel extremes are needed: (2, 5) then (-1,
// 7) gives 2, 5, 2, 5 and then -1, 5, 2, 7.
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
    // strnlen stops at the array's end, so a message that fills it without a terminator is not
    // read past.
    frame->messages.emplace_back(out.return_msg, strnlen(out.return_msg, sizeof out.return_msg));
  }
  for (const host::InfoTexts& texts : host.info().Shown()) {
    std::string line;
    for (const std::string& t : texts) {
      // Empty texts leave no separator behind: "a", "", "b" becomes "a / b".
      if (t.empty()) continue;
      line += (line.empty() ? "" : " / ") + t;
    }
    frame->messages.push_back(line);
  }
}

// The first failing stage ends the plan with its code; fields copied by earlier stages stay in
// *frame.
PF_Err Plan(EffectContext& ctx, PlannedFrame* frame) {
  std::unique_ptr<FramePlan> plan;
  if (PF_Err err = BuildFramePlan(ctx, &plan)) return err;
  frame->openTime = plan->openTime;
  frame->closeTime = plan->closeTime;
  frame->motionBlur = plan->motionBlur;
  frame->sampleCount = plan->sampleCount;
  frame->adaptThreshold = plan->adaptThreshold;

  if (PF_Err err = InitializePath(*plan, ctx)) return err;
  // A plan without paths succeeds with hasPath false and no instances.
  if (!plan->HasPaths()) return PF_Err_NONE;
  if (PF_Err err = PreparePath(*plan, ctx)) return err;
  if (PF_Err err = BuildRandomTables(*plan)) return err;
  frame->hasPath = true;
  frame->pathClosed = plan->pathClosed;
  frame->pathAnimates = plan->pathAnimates;
  frame->openLength = plan->openLength;
  frame->closeLength = plan->closeLength;

  // The source layer as the frame setup checks it out: its world at the render's
  // downsampling, and the plan's geometry from its size and pixel aspect.
  LayerCheckout layer(ctx, kParamLayer);
  if (PF_Err err = PrepareSourceLayer(*plan, ctx, layer)) return err;
  // Without a source world the frame also succeeds, keeping its path fields but no layer size or
  // instances.
  if (plan->sourceWorld == nullptr) return PF_Err_NONE;
  frame->layerWidth = plan->sourceWorld->width;
  frame->layerHeight = plan->sourceWorld->height;
  plan->sourceWorld = nullptr;

  // The callback receives only the number n; the rest is read from the plan's shared fields, so it
  // is copied during the call.
  return ForEachInstance(*plan, ctx, [&](int32_t n) {
    PlannedInstance p;
    p.n = n;
    p.index = plan->instanceIndex;
    p.placedSamples = plan->placedSamples;
    p.opacity8 = plan->compositeMode.opacity;
    p.opacity16 = plan->compositeMode.opacitySu;
    p.sizeAtOpen = plan->sizeAtOpen;
    p.sizeAtClose = plan->sizeAtClose;
    // With placedSamples 0 or -1 the loop does not run: the instance is still recorded, without
    // matrices, and leaves the bounds alone.
    for (int32_t s = 0; s < plan->placedSamples; ++s) {
      const PF_FloatMatrix& m = plan->matrices[static_cast<size_t>(s)];
      std::array<double, 9> flat{};
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) flat[static_cast<size_t>(r * 3 + c)] = m.mat[r][c];
      p.matrices.push_back(flat);
      for (const PathPoint& corner : plan->layerCorners) {
        // Row vector times matrix: corner (100, 50) under scale 2 and translation (10, 20) lands
        // at (210, 120). Every sample widens the bounds, so they cover the whole shutter interval.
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

// *r_frame is filled on success and when the module fails, but left untouched when no layer source
// can be created.
bool PlanFrame(host::Session& session, PlannedFrame* r_frame, std::string* error) {
  host::Host& host = session.host();
  host::Host::Scope scope(&host);
  // Texts left from an earlier frame would otherwise be collected as this one's.
  host.info().Clear();
  PF_InData& in = host.In();
  PF_OutData out{};
  PlannedFrame frame;
  frame.frame = session.Frame();
  frame.currentTime = in.current_time;
  frame.timeScale = in.time_scale;
  // Layer parameters need the project's layers; a session without them gets them for the
  // length of this frame.
  std::unique_ptr<host::ProjectLayerSource> layers;
  if (session.params().layer_source() == nullptr) {
    layers = host::ProjectLayerSource::Create(host, session.project(), error);
    if (layers == nullptr) return false;
    session.params().SetLayerSource(layers.get());
  }
  // Declared after layers, so it is destroyed first and the store drops its pointer before the
  // source is freed, on every way out. A source the session already had is left in place, as ours
  // is then null.
  struct Restore {
    host::ParamStore& store;
    const host::ProjectLayerSource* ours;
    ~Restore() {
      if (ours != nullptr && store.layer_source() == ours) store.SetLayerSource(nullptr);
    }
  } restore{session.params(), layers.get()};
  PF_Err err = PF_Err_NONE;
  try {
    // The smart pre-render's view: no output world, so only a 16-bit opacity of 0 hides an
    // instance for its opacity.
    EffectContext ctx(PF_Cmd_SMART_PRE_RENDER, &in, &out, nullptr, nullptr);
    err = Plan(ctx, &frame);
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
