#include "host/pixels/motion_blur.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tavro::host::pixels {
namespace {

// The map a fraction t of the way from p to q, entry by entry.
AffineMap Between(const AffineMap& p, const AffineMap& q, double t) {
  const auto mix = [t](double x, double y) { return x + (y - x) * t; };
  return {mix(p.a, q.a), mix(p.b, q.b), mix(p.c, q.c), mix(p.d, q.d), mix(p.e, q.e), mix(p.f, q.f)};
}

// How far the farthest corner of the source moves from p to q. The move is affine in the
// source point, so its length is largest at a corner.
double CornerStep(const AffineMap& p, const AffineMap& q, int width, int height) {
  double most = 0;
  for (double x : {0.0, static_cast<double>(width)}) {
    for (double y : {0.0, static_cast<double>(height)}) {
      most = std::max(most, std::hypot(q.X(x, y) - p.X(x, y), q.Y(x, y) - p.Y(x, y)));
    }
  }
  return most;
}

}  // namespace

double LargestCornerStep(const DrawMaps& moments, int width, int height) {
  double most = 0;
  for (size_t i = 1; i < moments.size(); ++i) {
    if (!moments[i - 1] || !moments[i]) continue;  // such an interval shows nothing between
    const double step = CornerStep(moments[i - 1]->forward, moments[i]->forward, width, height);
    most = std::max(most, std::isfinite(step) ? step : std::numeric_limits<double>::infinity());
  }
  return most;
}

DrawMaps ContinuousMotion(const DrawMaps& moments, int width, int height) {
  const size_t count = moments.size();
  if (count < 2 || count >= static_cast<size_t>(kMaxMotionSamples)) return {};
  // k samples per interval, the moments included once, so that a corner moves at most half
  // a pixel per sample: k = ceil(2 d), no more than the cap allows.
  const int intervals = static_cast<int>(count) - 1;
  const int room = (kMaxMotionSamples - 1) / intervals;
  const double d = LargestCornerStep(moments, width, height);
  const int k = static_cast<int>(std::min<double>(room, std::ceil(2 * d)));
  if (k <= 1) return {};
  DrawMaps out;
  out.reserve(static_cast<size_t>(intervals) * k + 1);
  for (int i = 0; i < intervals; ++i) {
    const std::optional<DrawMap>& p = moments[i];
    const std::optional<DrawMap>& q = moments[i + 1];
    for (int j = 0; j < k; ++j) {
      if (j == 0) {
        out.push_back(p);
      } else if (p && q) {
        out.push_back(DrawMapOf(Between(p->forward, q->forward, static_cast<double>(j) / k)));
      } else {
        out.push_back(std::nullopt);  // maps nothing
      }
    }
  }
  out.push_back(moments.back());
  return out;
}

}  // namespace tavro::host::pixels
