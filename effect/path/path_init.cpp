#include "effect/path/path_init.h"

#include "effect/core/effect_context.h"
#include "effect/core/host_ratio.h"

namespace tavro {

PF_Err Tessellate(PathGeometry& path, const EffectContext& ctx, int quality) {
  return path.Tessellate(PositiveRatio(ctx.in_data->downsample_x),
                         PositiveRatio(ctx.in_data->downsample_y), quality);
}

}  // namespace tavro
