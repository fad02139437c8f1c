// The paths of one frame: the mask read at the shutter-open time and, when it moves during
// the shutter, at the shutter-close time, then measured and given unit directions.
#pragma once

#include <cstdint>
#include <memory>

#include "effect/core/effect_context.h"
#include "effect/path/path_geometry.h"

namespace tavro {

// The part of a frame's plan that path initialisation reads and fills. The frame plan
// (effect/layout) is one; it owns the paths and destroys them with itself.
struct PathPlan {
  // Read: "Repetitions"; with no instances there is nothing to read.
  int32_t count = 0;
  // Read: the shutter interval (times in the host's time_scale units).
  A_long openTime = 0;
  A_long closeTime = 0;
  bool motionBlur = false;
  // Read: "Auto-Orient"; only then are the directions made unit vectors.
  bool autoOrient = false;

  // Filled by InitializePath: the mask at the open time, and at the close time only when it
  // moves (pathAnimates).
  std::unique_ptr<PathGeometry> openPath;
  std::unique_ptr<PathGeometry> closePath;
  bool pathAnimates = false;
  // Set by PreparePath: whether the open-time mask is closed, and both arc lengths
  // (closeLength = openLength without a close-time path).
  bool pathClosed = false;
  float openLength = 0;
  float closeLength = 0;

  // openPath present and, when pathAnimates is set, closePath too: only then is there
  // anything to prepare and draw along.
  bool HasPaths() const { return openPath != nullptr && (!pathAnimates || closePath != nullptr); }
};

// Reads the "Mask Path" mask into openPath at openTime and, under motion blur, into
// closePath at closeTime, keeping the second only when it differs from the first by more
// than 2 units at some point (or in point count). 0 also when there is nothing to draw (no
// instances, no mask, a degenerate mask, or a path error that was shown to the user with
// its prefix). Host errors come back unchanged; 4 for a plan already initialised (after the
// "Duplicate init!" notice in the Info panel, which needs "PF AE Adv App Suite" 1: without
// it the missing-suite error is raised). On every way out both mask readers have given
// their path and suites back.
[[nodiscard]] PF_Err InitializePath(PathPlan& plan, EffectContext& ctx);

// path.Tessellate at the call's downsampling (in_data downsample_x and downsample_y, a ratio
// no host sends counting as 1), read as the mask reader reads it, so the points are as dense
// as the coordinates they flatten were scaled for.
[[nodiscard]] PF_Err Tessellate(PathGeometry& path, const EffectContext& ctx, int quality);

// Measures the paths and, with autoOrient, normalises their directions; sets pathClosed and
// both lengths. 0, or 4 with its message in the return message (out_flags are left alone):
// no path, a path without length, or a close-time path missing.
[[nodiscard]] PF_Err PreparePath(PathPlan& plan, EffectContext& ctx);

}  // namespace tavro
