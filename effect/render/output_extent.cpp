/*
 * Finds the area the instances will touch before anything is drawn. The plan's layerCorners must
 * be set first; PlaceAllInstances then measures each instance while its matrices are current.
 */
#include "effect/render/output_extent.h"

#include <algorithm>

#include "effect/layout/placement.h"

namespace tavro {

void ClipRectToRequest(const PF_LRect& r, PF_LRect* x) {
  if (r.left >= r.right || r.top >= r.bottom) {
    *x = r;
    return;
  }
  // The request is not empty here, so the clamp limits are in order. With a request from 0 to 100,
  // a rectangle from 150 to 200 collapses to 100 and 100, which is empty.
  x->left = std::clamp(x->left, r.left, r.right);
  x->right = std::clamp(x->right, r.left, r.right);
  x->top = std::clamp(x->top, r.top, r.bottom);
  x->bottom = std::clamp(x->bottom, r.top, r.bottom);
}

void InstanceBounds::Widen(float x, float y) {
  // The first point replaces the initial zeros, which would otherwise stretch the bounds to the
  // origin.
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

std::array<PathPoint, 4> DrawnCorners(const FramePlan& plan, const EffectContext& ctx) {
  std::array<PathPoint, 4> corners = plan.layerCorners;
  if (!ctx.high_quality) return corners;
  // layerCorners run (0, 0), (w, 0), (w, h), (0, h): each moves outwards.
  constexpr float kOut[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
  for (size_t k = 0; k < corners.size(); ++k) {
    corners[k].x += kOut[k][0];
    corners[k].y += kOut[k][1];
  }
  return corners;
}

PF_Err PlaceAllInstances(FramePlan& plan, EffectContext& ctx, InstanceBounds* bounds) {
  const std::array<PathPoint, 4> corners = DrawnCorners(plan, ctx);
  return ForEachInstance(plan, ctx, [&](int32_t) {
    for (int32_t s = 0; s < plan.placedSamples; ++s) {
      const PF_FloatMatrix& m = plan.matrices[static_cast<size_t>(s)];
      for (const PathPoint& c : corners) {
        // Points are row vectors with the shift in row 2: x = 10 under a scale of 2 and a shift of
        // 5 gives 25.
        const double x = c.x * m.mat[0][0] + c.y * m.mat[1][0] + m.mat[2][0];
        const double y = c.x * m.mat[0][1] + c.y * m.mat[1][1] + m.mat[2][1];
        bounds->Widen(static_cast<float>(x), static_cast<float>(y));
      }
    }
    return PF_Err_NONE;
  });
}

}  // namespace tavro
