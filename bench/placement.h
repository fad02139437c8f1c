// The matrix every pixel benchmark draws its instances with, so that the host and the library
// it is compared with are handed the same placements in every program.
#pragma once

#include <cmath>

#include "hostapi/pf_types.h"

namespace tavro::host {

// A square source of the given side turned and scaled about its centre, which lands on (x, y).
inline PF_FloatMatrix Placement(double angle, double scale, double x, double y, int side) {
  const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
  const double h = side / 2.0;
  PF_FloatMatrix m{};
  m.mat[0][0] = c;
  m.mat[0][1] = s;
  m.mat[1][0] = -s;
  m.mat[1][1] = c;
  m.mat[2][0] = x - (h * c - h * s);
  m.mat[2][1] = y - (h * s + h * c);
  m.mat[2][2] = 1;
  return m;
}

}  // namespace tavro::host
