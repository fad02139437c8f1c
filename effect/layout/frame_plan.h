// The frame plan: everything drawing one frame needs, gathered once per frame from the
// parameters at the shutter-open (and, under motion blur, shutter-close) time and converted
// into working units, plus the per-instance scratch that placement fills.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "effect/core/effect_context.h"
#include "effect/curve/taper_table.h"
#include "effect/path/path_init.h"
#include "hostapi/pf_records.h"

namespace tavro {

// The values blended between the open and the close time.
struct ParamSnapshot {
  float segmentStart = 0;    // "Phase" / 360, plus "Start %" / 100 unless "Fixed Start Point"
  float scale = 0;           // "Scale" / 100
  float scaleRandomX = 0;    // "X Scale Random" / 100 * scale
  float scaleRandomY = 0;    // "Y Scale Random" / 100 * scale
  float offsetX = 0;         // "X Offset", working units
  float offsetY = 0;         // "Y Offset"
  float offsetRandomX = 0;   // "X Offset Random"
  float offsetRandomY = 0;   // "Y Offset Random"
  float rotation = 0;        // "Rotation", degrees
  float twistStart = 0;      // "Start Rotation", degrees
  float twistEnd = 0;        // "End Rotation", degrees
  float rotationRandom = 0;  // "Rotation Random", degrees
  float segmentLength = 0;   // 1 with "Fixed Start Point", else ("End %" - "Start %") / 100

  bool operator==(const ParamSnapshot&) const = default;
};

// The seed of a table nobody has filled.
inline constexpr int32_t kUnfilledSeed = 666;

struct RandomPair {
  float x, y;
};

// Per-instance random numbers in [-1, 1], one entry per repetition (effect/layout/random).
struct RandomPairTable {
  int32_t seed = kUnfilledSeed;
  uint32_t count = 0;
  std::vector<RandomPair> values;  // count entries once filled
};

struct RandomValueTable {
  int32_t seed = kUnfilledSeed;
  uint32_t count = 0;
  std::vector<float> values;
};

// The shutter interval of a frame, in the host's time_scale units.
struct ShutterInterval {
  A_long openTime;
  A_long closeTime;
  bool motionBlur;  // closeTime differs from openTime
};

// open = current + ((step * phase) >> 16), close = open + ((angle * step) >> 16): angle and
// phase are 16.16 fractions of one frame. With angle 0, open = close = current whatever the
// phase. Products and sums are exact (64 bits), the shifts
// arithmetic, and both times are then held within the host's 32-bit times.
ShutterInterval ComputeShutterInterval(A_long currentTime, A_long timeStep, PF_Fixed shutterAngle,
                                       PF_Fixed shutterPhase);

// The sample limit L of "Motion Blur Limit": 16, 32, 64, 128 or 256 (32 for an unknown
// choice); 2 on hosts that do not offer the popup (MotionBlurLimitAvailable); at most 8
// unless the host renders at high quality.
int32_t SampleLimit(A_long motionBlurLimit, bool limitOffered, bool highQuality);

PF_FloatMatrix IdentityMatrix();

// "Repetitions" cannot be declared above this; a host that sends more gets this many.
inline constexpr int32_t kMaxRepetitions = 10000;

// The plan of one frame. Built by BuildFramePlan, then given its paths (InitializePath,
// PreparePath), its random tables (BuildRandomTables) and the source layer's geometry
// (SetLayerGeometry); then every instance is placed (PlaceInstance). It owns everything but
// sourceWorld, and frees it all when destroyed, also when only partly built.
struct FramePlan : PathPlan {
  FramePlan();

  bool cyclePath = false;
  bool xySeparate = false;
  int32_t scaleSeed = 0;     // "Random Seed (S)" + 1357
  int32_t offsetSeed = 0;    // "Random Seed (P)" + 1357
  int32_t rotationSeed = 0;  // "Random Seed (R)" + 1357
  float opacity = 0;         // "Opacity" * 327.68: 100 % is 32768
  int32_t transferMode = 1;  // "Transfer Mode", 1 .. 12
  float overlapAt = 0;       // "Overlap At %" / 100
  bool opposeAlternate = false;
  bool flipYOnRotation = false;
  int32_t sampleCount = 1;  // time samples per instance; 1 without motion blur
  bool fixedStartPoint = false;
  bool compositeWithOriginal = false;
  float spacing = 1;  // 1 / count; 1 without instances
  bool offsetAtAnchor = false;
  float adaptThreshold = 0;  // (1 / L)^2, L the sample limit
  ParamSnapshot atOpen;
  ParamSnapshot atClose;  // a copy of atOpen without motion blur

  // The current instance's transform at each time sample: sampleCount entries, of which
  // placedSamples are valid (-1: the instance is not drawn).
  std::vector<PF_FloatMatrix> matrices;
  int32_t placedSamples = -1;
  PF_EffectWorld* sourceWorld = nullptr;  // borrowed, while its checkout lasts
  std::array<PathPoint, 4> layerCorners{};
  PF_CompositeMode compositeMode{};

  // From the downsampling (dx, dy) and pixel aspect (a): working units to output pixels and
  // back.
  double invOutScaleY = 1;  // 1 / dy
  double outScaleX = 1;     // dx / a
  double outScaleY = 1;     // dy
  float originScaleX = 1;   // a / dx
  float originScaleY = 1;   // 1 / dy

  RandomPairTable randomScale;
  RandomPairTable randomOffset;
  RandomValueTable randomRotation;
  bool useRandomScale = false;
  bool useRandomOffset = false;
  bool useRandomRotation = false;

  // Source layer pixels to centred working units; the identity until SetLayerGeometry.
  PF_FloatMatrix baseMatrix;
  int32_t openCursor = 0;
  int32_t closeCursor = 0;
  std::array<PathPoint, 4> referenceCorners{};
  int32_t instanceIndex = 0;

  TaperTable opacityAlongPath;     // "Opacity (TP)"
  TaperTable sizeAlongPath;        // "Size (TP)"
  TaperTable opacityAlongSegment;  // "Opacity (TS)"
  TaperTable sizeAlongSegment;     // "Size (TS)"
  float sizeAtOpen = 1;
  float sizeAtClose = 1;
};

// Builds the plan of the frame at in_data's current time: the shutter interval, the
// settings and snapshots from the parameters, the four taper tables, room for the matrices
// and the composite mode. A parameter the host refuses to hand out (or take back) fails the
// construction with the host's code; a taper curve that cannot be read leaves its table and
// those of the later curves empty (no taper). 4 without memory. *r_plan is set on success.
[[nodiscard]] PF_Err BuildFramePlan(EffectContext& ctx, std::unique_ptr<FramePlan>* r_plan);

// Plan fields "Repetitions" .. adaptThreshold from the parameters at time.
[[nodiscard]] PF_Err ReadPlanSettings(EffectContext& ctx, A_long time, FramePlan& plan);
// One snapshot from the parameters at time.
[[nodiscard]] PF_Err ReadParamSnapshot(EffectContext& ctx, A_long time, ParamSnapshot* r_snapshot);

// The source layer's geometry: baseMatrix centres a width x height layer of the given pixel
// aspect, rendered at downsampling (dx, dy), on the origin in working units; layerCorners are
// its corners in its own pixels.
void SetLayerGeometry(FramePlan& plan, double width, double height, double pixelAspect,
                      double downsampleX, double downsampleY);

}  // namespace tavro
