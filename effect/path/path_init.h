// Path initialisation for the frame: the steps that tie a path's geometry to the call it is
// prepared in.
#pragma once

#include "effect/path/path_geometry.h"

namespace tavro {

struct EffectContext;

// path.Tessellate at the call's downsampling (in_data downsample_x and downsample_y, a ratio
// no host sends counting as 1), read as the mask reader reads it, so the points are as dense
// as the coordinates they flatten were scaled for.
[[nodiscard]] PF_Err Tessellate(PathGeometry& path, const EffectContext& ctx, int quality);

}  // namespace tavro
