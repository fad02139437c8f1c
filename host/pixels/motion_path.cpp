#include "host/pixels/motion_path.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tavro::host::pixels {
namespace {

using Map = AffineMap;

bool Finite(const Map& m) {
  for (double v : {m.a, m.b, m.c, m.d, m.e, m.f}) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

PF_FloatMatrix MatrixOf(const Map& m) {
  PF_FloatMatrix r{};
  r.mat[0][0] = m.a, r.mat[0][1] = m.b;
  r.mat[1][0] = m.c, r.mat[1][1] = m.d;
  r.mat[2][0] = m.e, r.mat[2][1] = m.f;
  r.mat[2][2] = 1;
  return r;
}

// The map a fraction t of the way from p to q, entry by entry.
Map Between(const Map& p, const Map& q, double t) {
  const auto mix = [t](double x, double y) { return x + (y - x) * t; };
  return {mix(p.a, q.a), mix(p.b, q.b), mix(p.c, q.c), mix(p.d, q.d), mix(p.e, q.e), mix(p.f, q.f)};
}

// How far the farthest corner of the source moves from p to q. The move is affine in the
// source point, so its length is largest at a corner.
double CornerStep(const Map& p, const Map& q, int width, int height) {
  double most = 0;
  for (double x : {0.0, static_cast<double>(width)}) {
    for (double y : {0.0, static_cast<double>(height)}) {
      most = std::max(most, std::hypot(q.X(x, y) - p.X(x, y), q.Y(x, y) - p.Y(x, y)));
    }
  }
  return most;
}

std::vector<std::optional<Map>> ForwardMaps(const PF_FloatMatrix* matrices, A_long count,
                                            bool src2dst) {
  std::vector<std::optional<Map>> maps;
  maps.reserve(static_cast<size_t>(count));
  for (A_long i = 0; i < count; ++i) maps.push_back(ForwardMapOf(matrices[i], src2dst));
  return maps;
}

double LargestStep(const std::vector<std::optional<Map>>& maps, int width, int height) {
  double most = 0;
  for (size_t i = 1; i < maps.size(); ++i) {
    if (!maps[i - 1] || !maps[i]) continue;  // such an interval shows nothing between
    const double step = CornerStep(*maps[i - 1], *maps[i], width, height);
    most = std::max(most, std::isfinite(step) ? step : std::numeric_limits<double>::infinity());
  }
  return most;
}

}  // namespace

std::optional<AffineMap> ForwardMapOf(const PF_FloatMatrix& m, bool src2dst) {
  if (m.mat[0][2] != 0 || m.mat[1][2] != 0 || m.mat[2][2] == 0) return std::nullopt;
  const double w = m.mat[2][2];
  const Map given{m.mat[0][0] / w, m.mat[0][1] / w, m.mat[1][0] / w,
                  m.mat[1][1] / w, m.mat[2][0] / w, m.mat[2][1] / w};
  if (!Finite(given)) return std::nullopt;
  if (src2dst) return given;
  const double det = given.a * given.d - given.b * given.c;
  if (!std::isfinite(det) || det == 0) return std::nullopt;
  Map inv{given.d / det, -given.b / det, -given.c / det, given.a / det, 0, 0};
  inv.e = -(given.e * inv.a + given.f * inv.c);
  inv.f = -(given.e * inv.b + given.f * inv.d);
  if (!Finite(inv)) return std::nullopt;
  return inv;
}

double LargestCornerStep(const PF_FloatMatrix* matrices, A_long count, bool src2dst, int width,
                         int height) {
  return LargestStep(ForwardMaps(matrices, count, src2dst), width, height);
}

std::vector<PF_FloatMatrix> ContinuousMotion(const PF_FloatMatrix* matrices, A_long count,
                                             bool src2dst, int width, int height) {
  if (count < 2 || count >= kMaxMotionSamples) return {};
  const std::vector<std::optional<Map>> maps = ForwardMaps(matrices, count, src2dst);
  // k samples per interval, the moments included once, so that a corner moves at most half
  // a pixel per sample: k = ceil(2 d), no more than the cap allows.
  const int intervals = static_cast<int>(count) - 1;
  const int room = (kMaxMotionSamples - 1) / intervals;
  const double d = LargestStep(maps, width, height);
  const int k = static_cast<int>(std::min<double>(room, std::ceil(2 * d)));
  if (k <= 1) return {};
  std::vector<PF_FloatMatrix> out;
  out.reserve(static_cast<size_t>(intervals) * k + 1);
  for (int i = 0; i < intervals; ++i) {
    for (int j = 0; j < k; ++j) {
      const std::optional<Map>& p = maps[i];
      const std::optional<Map>& q = maps[i + 1];
      if (j == 0 && p) {
        out.push_back(MatrixOf(*p));
      } else if (j > 0 && p && q) {
        out.push_back(MatrixOf(Between(*p, *q, static_cast<double>(j) / k)));
      } else {
        out.push_back(PF_FloatMatrix{});  // maps nothing
      }
    }
  }
  out.push_back(maps.back() ? MatrixOf(*maps.back()) : PF_FloatMatrix{});
  return out;
}

}  // namespace tavro::host::pixels
