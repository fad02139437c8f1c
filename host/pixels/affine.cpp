/*
 * Turns a draw's matrices into affine maps paired with their inverses. DrawMapsOf hands each
 * matrix to DrawMapOf, which normalises it through FromMatrix and then inverts it to get the
 * direction that was not given. A failure at either step becomes an empty optional, not an error,
 * so the result keeps one entry per matrix.
 */
#include "host/pixels/affine.h"

#include <pixman.h>

#include <algorithm>
#include <cmath>

namespace tavro::host::pixels {
namespace {

bool Finite(const AffineMap& m) {
  for (double v : {m.a, m.b, m.c, m.d, m.e, m.f}) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

std::optional<AffineMap> AffineMap::FromMatrix(const PF_FloatMatrix& m) {
  for (const auto& row : m.mat) {
    for (double v : row) {
      if (!std::isfinite(v)) return std::nullopt;
    }
  }
  // A nonzero third column would make the divisor vary from pixel to pixel, which six coefficients
  // cannot express.
  if (m.mat[0][2] != 0 || m.mat[1][2] != 0 || m.mat[2][2] == 0) return std::nullopt;
  const double w = m.mat[2][2];
  const AffineMap map{m.mat[0][0] / w, m.mat[0][1] / w, m.mat[1][0] / w,
                      m.mat[1][1] / w, m.mat[2][0] / w, m.mat[2][1] / w};
  // A tiny w can take a finite entry past the largest double.
  if (!Finite(map)) return std::nullopt;
  return map;
}

PF_FloatMatrix AffineMap::Matrix() const {
  PF_FloatMatrix r{};
  r.mat[0][0] = a, r.mat[0][1] = b;
  r.mat[1][0] = c, r.mat[1][1] = d;
  r.mat[2][0] = e, r.mat[2][1] = f;
  r.mat[2][2] = 1;
  return r;
}

// With singular values s and t, p is s² + t² and det is ±s t, so the larger square is the bigger
// root of z² - p z + det². Scaling by 3 and 2 gives p = 13, det = 6, (13 + 5) / 2 = 9, hence 3.
// The max absorbs rounding that could push the difference below zero when s equals t.
double AffineMap::LargerSingularValue() const {
  const double p = a * a + b * b + c * c + d * d;
  const double det = Determinant();
  return std::sqrt((p + std::sqrt(std::max(0.0, p * p - 4 * det * det))) / 2);
}

std::optional<AffineMap> AffineMap::Inverse() const {
  const double det = Determinant();
  // A subnormal determinant is finite and nonzero, yet its reciprocal can overflow.
  if (!std::isfinite(det) || det == 0 || !std::isfinite(1 / det)) return std::nullopt;
  // pixman's matrices are column vectors: the transpose.
  pixman_f_transform t{};
  t.m[0][0] = a, t.m[0][1] = c, t.m[0][2] = e;
  t.m[1][0] = b, t.m[1][1] = d, t.m[1][2] = f;
  t.m[2][2] = 1;
  pixman_f_transform inv;
  if (!pixman_f_transform_invert(&inv, &t)) return std::nullopt;
  // Transposed back on the way out: b comes from row 1, column 0.
  const AffineMap r{inv.m[0][0], inv.m[1][0], inv.m[0][1], inv.m[1][1], inv.m[0][2], inv.m[1][2]};
  if (!Finite(r)) return std::nullopt;
  return r;
}

DrawMap DrawMapOf(const AffineMap& forward) { return {forward, forward.Inverse()}; }

std::optional<DrawMap> DrawMapOf(const PF_FloatMatrix& m, bool src2dst) {
  const std::optional<AffineMap> given = AffineMap::FromMatrix(m);
  if (!given) return std::nullopt;
  if (src2dst) return DrawMapOf(*given);
  const std::optional<AffineMap> forward = given->Inverse();
  if (!forward) return std::nullopt;
  // The given matrix already is the inverse, so it is kept as it came, without the rounding of a
  // second inversion.
  return DrawMap{*forward, *given};
}

DrawMaps DrawMapsOf(const PF_FloatMatrix* matrices, A_long count, bool src2dst) {
  DrawMaps maps;
  // A negative count cast to size_t would ask for a huge reservation.
  maps.reserve(static_cast<size_t>(std::max<A_long>(count, 0)));
  for (A_long i = 0; i < count; ++i) maps.push_back(DrawMapOf(matrices[i], src2dst));
  return maps;
}

}  // namespace tavro::host::pixels
