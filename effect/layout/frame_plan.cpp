#include "effect/layout/frame_plan.h"

#include <algorithm>
#include <cfloat>
#include <new>
#include <utility>

#include "effect/core/host_ratio.h"
#include "effect/core/host_time.h"
#include "effect/core/param_index.h"
#include "effect/curve/taper_curve.h"
#include "effect/layout/guarded_int.h"

namespace tavro {
namespace {

// A parameter's double as a float. A finite double beyond the float range would be
// undefined behaviour to convert; it becomes the infinity it rounds towards.
float ToFloat(double v) {
  if (v > FLT_MAX) return INFINITY;
  if (v < -FLT_MAX) return -INFINITY;
  return static_cast<float>(v);
}

// A seed parameter plus 1357, wrapping as 32-bit integers do whatever the host sends.
int32_t PlanSeed(A_long seedParam) {
  return static_cast<int32_t>(static_cast<uint32_t>(seedParam) + 1357u);
}

// Parameters read at one time: each checked out with the host's own time step and time
// scale, its value copied, and checked in at once. A refused checkout or checkin is kept as
// the first error, and after it nothing more is asked of the host (the plan fails anyway);
// reads then give zeros.
class ParamReads {
 public:
  ParamReads(EffectContext& ctx, A_long time) : in_(ctx.in_data), time_(time) {}

  // Calls use with the checked-out definition, between checkout and checkin.
  template <class Use>
  bool With(PF_ParamIndex index, Use use) {
    if (err_ != PF_Err_NONE) return false;
    PF_ParamDef held{};
    err_ = in_->inter.checkout_param(in_->effect_ref, index, time_, in_->time_step, in_->time_scale,
                                     &held);
    if (err_ != PF_Err_NONE) return false;
    use(static_cast<const PF_ParamDef&>(held));
    err_ = in_->inter.checkin_param(in_->effect_ref, &held);
    return err_ == PF_Err_NONE;
  }

  A_long Slider(PF_ParamIndex i) {
    A_long v = 0;
    With(i, [&](const PF_ParamDef& d) { v = d.u.sd.value; });
    return v;
  }
  A_long Popup(PF_ParamIndex i) {
    A_long v = 0;
    With(i, [&](const PF_ParamDef& d) { v = d.u.pd.value; });
    return v;
  }
  bool Checkbox(PF_ParamIndex i) {
    bool v = false;
    With(i, [&](const PF_ParamDef& d) { v = d.u.bd.value != 0; });
    return v;
  }
  double Float(PF_ParamIndex i) {
    double v = 0;
    With(i, [&](const PF_ParamDef& d) { v = d.u.fs_d.value; });
    return v;
  }
  // Degrees, from the 16.16 value.
  double Angle(PF_ParamIndex i) {
    double v = 0;
    With(i, [&](const PF_ParamDef& d) { v = d.u.ad.value / 65536.0; });
    return v;
  }

  PF_Err err() const { return err_; }

 private:
  PF_InData* in_;
  A_long time_;
  PF_Err err_ = PF_Err_NONE;
};

// "Transfer Mode" choice 1 .. 12 to the host's transfer mode.
PF_TransferMode TransferModeFor(int32_t choice) {
  static constexpr PF_TransferMode kModes[] = {
      PF_Xfer_IN_FRONT,   PF_Xfer_BEHIND,     PF_Xfer_LIGHTEN,    PF_Xfer_SCREEN,
      PF_Xfer_ADD,        PF_Xfer_DARKEN,     PF_Xfer_MULTIPLY,   PF_Xfer_OVERLAY,
      PF_Xfer_SOFT_LIGHT, PF_Xfer_HARD_LIGHT, PF_Xfer_DIFFERENCE, PF_Xfer_ALPHA_ADD,
  };
  static_assert(std::size(kModes) == kTransferAlphaAdd);
  if (choice < kTransferOver || choice > kTransferAlphaAdd) return PF_Xfer_IN_FRONT;
  return kModes[choice - kTransferOver];
}

// The four taper curves in the order they are loaded, with the table each fills.
struct TaperSource {
  PF_ParamIndex index;
  TaperTable FramePlan::*table;
};
constexpr TaperSource kTapers[] = {
    {kParamOpacityTP, &FramePlan::opacityAlongPath},
    {kParamSizeTP, &FramePlan::sizeAlongPath},
    {kParamOpacityTS, &FramePlan::opacityAlongSegment},
    {kParamSizeTS, &FramePlan::sizeAlongSegment},
};

// Builds the tables at time. Once a curve cannot be loaded the later ones are not tried and
// all their tables stay empty, which means no taper; that is not an error.
PF_Err BuildTaperTables(EffectContext& ctx, A_long time, FramePlan& plan) {
  ParamReads reads(ctx, time);
  for (const TaperSource& source : kTapers) {
    TaperCurve curve(ctx);
    PF_Err loaded = PF_Err_NONE;
    if (!reads.With(source.index,
                    [&](const PF_ParamDef& d) { loaded = curve.Load(d.u.arb_d.value); })) {
      return reads.err();
    }
    if (loaded != PF_Err_NONE) break;
    (plan.*source.table).Build(curve.entries(), curve.n(), kTaperTableIntervals);
  }
  return PF_Err_NONE;
}

}  // namespace

ShutterInterval ComputeShutterInterval(A_long currentTime, A_long timeStep, PF_Fixed shutterAngle,
                                       PF_Fixed shutterPhase) {
  // In 64 bits: at the first and last frames of the host's time the interval may reach past
  // it, where 32-bit products and sums would wrap (or overflow) to a time far away. It is
  // held within the host's times instead, so the shutter opens at the first time there is or
  // closes at the last. C++20 defines the arithmetic shift of a negative value.
  // A shutter of no length has no phase to move by: the frame is taken at its own time, so
  // that turning the blur off never shifts the animation.
  const int64_t phase = shutterAngle == 0 ? 0 : shutterPhase;
  const int64_t open = int64_t{currentTime} + ((int64_t{timeStep} * phase) >> 16);
  const int64_t close = open + ((int64_t{shutterAngle} * timeStep) >> 16);
  ShutterInterval s;
  s.openTime = ClampToHostTime(open);
  s.closeTime = ClampToHostTime(close);
  s.motionBlur = s.closeTime != s.openTime;
  return s;
}

int32_t SampleLimit(A_long motionBlurLimit, bool limitOffered, bool highQuality) {
  int32_t limit;
  switch (motionBlurLimit) {
    case kMotionBlurLow:
      limit = 16;
      break;
    case kMotionBlurHigh:
      limit = 64;
      break;
    case kMotionBlurExtreme:
      limit = 128;
      break;
    case kMotionBlurRidiculous:
      limit = 256;
      break;
    default:  // "Medium", and any choice the popup does not have
      limit = 32;
      break;
  }
  if (!limitOffered) limit = 2;
  if (!highQuality) limit = std::min(limit, 8);
  return limit;
}

PF_FloatMatrix IdentityMatrix() {
  PF_FloatMatrix m{};
  m.mat[0][0] = m.mat[1][1] = m.mat[2][2] = 1;
  return m;
}

FramePlan::FramePlan() : baseMatrix(IdentityMatrix()) {}

PF_Err ReadPlanSettings(EffectContext& ctx, A_long time, FramePlan& plan) {
  ParamReads r(ctx, time);
  plan.count = std::min<int32_t>(r.Slider(kParamRepetitions), kMaxRepetitions);
  plan.cyclePath = r.Checkbox(kParamCyclePath);
  plan.autoOrient = r.Checkbox(kParamAutoOrient);
  plan.xySeparate = r.Checkbox(kParamXYSeparate);
  const A_long offsetMode = r.Popup(kParamOffsetMode);
  plan.scaleSeed = PlanSeed(r.Slider(kParamRandomSeedS));
  plan.offsetSeed = PlanSeed(r.Slider(kParamRandomSeedP));
  plan.rotationSeed = PlanSeed(r.Slider(kParamRandomSeedR));
  plan.opacity = ToFloat(r.Float(kParamOpacity) * 327.68);
  plan.transferMode = r.Popup(kParamTransferMode);
  plan.overlapAt = ToFloat(r.Float(kParamOverlapAtPercent) * 0.01);
  plan.opposeAlternate = r.Checkbox(kParamOpposeAlternate);
  plan.flipYOnRotation = r.Checkbox(kParamFlipYOnRotation);
  const A_long motionBlurLimit = r.Popup(kParamMotionBlurLimit);
  plan.fixedStartPoint = r.Checkbox(kParamFixedStartPoint);
  plan.compositeWithOriginal = r.Checkbox(kParamCompositeWithOriginal);
  if (r.err() != PF_Err_NONE) return r.err();

  const int32_t limit =
      SampleLimit(motionBlurLimit, MotionBlurLimitAvailable(ctx.in_data), ctx.high_quality);
  plan.sampleCount = limit;
  plan.spacing = plan.count > 0 ? 1.0f / static_cast<float>(plan.count) : 1.0f;
  plan.offsetAtAnchor = offsetMode == kOffsetAnchorPoint;
  const float step = 1.0f / static_cast<float>(limit);
  plan.adaptThreshold = step * step;
  return PF_Err_NONE;
}

PF_Err ReadParamSnapshot(EffectContext& ctx, A_long time, ParamSnapshot* r_snapshot) {
  ParamReads r(ctx, time);
  const double phase = r.Angle(kParamPhase);
  const double scale = r.Float(kParamScale);
  const double scaleRandomX = r.Float(kParamXScaleRandom);
  const double scaleRandomY = r.Float(kParamYScaleRandom);
  ParamSnapshot s;
  s.offsetX = ToFloat(r.Float(kParamXOffset));
  s.offsetY = ToFloat(r.Float(kParamYOffset));
  s.offsetRandomX = ToFloat(r.Float(kParamXOffsetRandom));
  s.offsetRandomY = ToFloat(r.Float(kParamYOffsetRandom));
  s.rotation = ToFloat(r.Angle(kParamRotation));
  s.twistStart = ToFloat(r.Angle(kParamStartRotation));
  s.twistEnd = ToFloat(r.Angle(kParamEndRotation));
  s.rotationRandom = ToFloat(r.Float(kParamRotationRandom));
  const bool fixedStartPoint = r.Checkbox(kParamFixedStartPoint);

  s.segmentStart = ToFloat(phase * (1.0 / 360.0));
  if (fixedStartPoint) {
    // The segment is the whole path, turned by the phase.
    s.segmentLength = 1;
  } else {
    const double start = r.Float(kParamStartPercent) * 0.01;
    const double end = r.Float(kParamEndPercent) * 0.01;
    s.segmentStart = s.segmentStart + ToFloat(start);
    s.segmentLength = ToFloat(end - start);
  }
  s.scale = ToFloat(scale * 0.01);
  s.scaleRandomX = ToFloat(scaleRandomX * 0.01) * s.scale;
  s.scaleRandomY = ToFloat(scaleRandomY * 0.01) * s.scale;
  if (r.err() != PF_Err_NONE) return r.err();
  *r_snapshot = s;
  return PF_Err_NONE;
}

PF_Err BuildFramePlan(EffectContext& ctx, std::unique_ptr<FramePlan>* r_plan) {
  r_plan->reset();
  try {
    const PF_InData* in = ctx.in_data;
    auto plan = std::make_unique<FramePlan>();
    const double dx = PositiveRatio(in->downsample_x);
    const double dy = PositiveRatio(in->downsample_y);
    const double aspect = PositiveRatio(in->pixel_aspect_ratio);
    plan->invOutScaleY = 1 / dy;
    plan->outScaleX = dx / aspect;
    plan->outScaleY = dy;
    plan->originScaleX = static_cast<float>(aspect / dx);
    plan->originScaleY = static_cast<float>(1 / dy);

    const ShutterInterval shutter = ComputeShutterInterval(in->current_time, in->time_step,
                                                           in->shutter_angle, in->shutter_phase);
    plan->openTime = shutter.openTime;
    plan->closeTime = shutter.closeTime;
    plan->motionBlur = shutter.motionBlur;

    if (PF_Err err = ReadPlanSettings(ctx, plan->openTime, *plan)) return err;
    if (PF_Err err = ReadParamSnapshot(ctx, plan->openTime, &plan->atOpen)) return err;
    plan->atClose = plan->atOpen;
    if (plan->motionBlur) {
      if (PF_Err err = ReadParamSnapshot(ctx, plan->closeTime, &plan->atClose)) return err;
    } else {
      plan->sampleCount = 1;
    }
    if (PF_Err err = BuildTaperTables(ctx, plan->openTime, *plan)) return err;
    plan->matrices.assign(static_cast<size_t>(plan->sampleCount), IdentityMatrix());

    const uint16_t o16 = OpacityUnits(plan->opacity);
    plan->compositeMode.xfer = TransferModeFor(plan->transferMode);
    plan->compositeMode.rand_seed = 0;  // only dissolve modes read it, and none is offered
    plan->compositeMode.opacitySu = o16;
    plan->compositeMode.opacity = OpacityUnits8(o16);
    plan->compositeMode.rgb_only = false;
    *r_plan = std::move(plan);
    return PF_Err_NONE;
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  }
}

void SetLayerGeometry(FramePlan& plan, double width, double height, double pixelAspect,
                      double downsampleX, double downsampleY) {
  PF_FloatMatrix m = IdentityMatrix();
  m.mat[2][0] = -width / 2;
  m.mat[2][1] = -height / 2;
  const double sx = pixelAspect / downsampleX;
  const double sy = 1 / downsampleY;
  if (sx != 1 || sy != 1) {
    for (auto& row : m.mat) {
      row[0] *= sx;
      row[1] *= sy;
    }
  }
  plan.baseMatrix = m;
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  plan.layerCorners = {PathPoint{0, 0}, PathPoint{w, 0}, PathPoint{w, h}, PathPoint{0, h}};
}

}  // namespace tavro
