// A draw's matrix as an affine map, and the two maps a draw needs (source to destination and
// back), built once per matrix and handed to the samplers, the motion blur and the shrink
// filter. Internal to host/pixels.
#pragma once

#include <optional>
#include <vector>

#include "hostapi/pf_world.h"

namespace tavro::host::pixels {

// An affine map in the row-vector convention of PF_FloatMatrix: (x, y) goes to
// (x a + y c + e, x b + y d + f).
struct AffineMap {
  double a, b, c, d, e, f;

  // The matrix as a map: every entry finite and (0, 0, w) in its last column with w not 0,
  // the map being the matrix over w. None otherwise: such a matrix maps no pixel.
  static std::optional<AffineMap> FromMatrix(const PF_FloatMatrix& m);
  // The map as a matrix with 1 in its corner.
  PF_FloatMatrix Matrix() const;

  double X(double x, double y) const { return x * a + y * c + e; }
  double Y(double x, double y) const { return x * b + y * d + f; }
  // How the map scales areas, signed (negative for a mirror).
  double Determinant() const { return a * d - b * c; }
  // The most the map stretches a length: below 1 it shrinks in every direction.
  double LargerSingularValue() const;
  // The inverse, through pixman's double-precision inversion. None when the determinant or
  // any entry of the inverse is not a finite number (zero scale, or values so large that
  // their products overflow), 1 / determinant included.
  std::optional<AffineMap> Inverse() const;
};

// One matrix of a draw, both ways.
struct DrawMap {
  AffineMap forward;  // source pixels to destination pixels
  // Destination to source, what the samplers step along a row; none when the map is not
  // invertible, and then it draws nothing (the blur still moves through it).
  std::optional<AffineMap> inverse;

  bool Draws() const { return inverse.has_value(); }
};

// The matrix as a draw's maps, whichever way it was given: none for a matrix that is not an
// affine map (AffineMap::FromMatrix), or given from the destination and not invertible.
// Such a matrix draws nothing and still counts in the average of a call.
std::optional<DrawMap> DrawMapOf(const PF_FloatMatrix& m, bool src2dst);
// A map of source to destination with its inverse.
DrawMap DrawMapOf(const AffineMap& forward);

// The maps of a call's matrices, one for each, in order.
using DrawMaps = std::vector<std::optional<DrawMap>>;
DrawMaps DrawMapsOf(const PF_FloatMatrix* matrices, A_long count, bool src2dst);

}  // namespace tavro::host::pixels
