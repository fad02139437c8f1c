// How transform_world blurs an instance over the matrices of one call: the average of the
// moments as given, or one continuous motion through them, sampled densely enough that the
// instance moves by at most half an output pixel from one sample to the next
// (docs/transfer-modes.md, "Motion blur"). Internal to host/pixels but for the setting.
#pragma once

#include <optional>
#include <vector>

#include "hostapi/pf_world.h"

namespace tavro::host::pixels {

enum class MotionBlur {
  kContinuous,  // the motion through the moments, sampled densely (the default)
  kMoments,     // the average of the given moments alone
};

// An affine map in the row-vector convention of PF_FloatMatrix: (x, y) goes to
// (x a + y c + e, x b + y d + f).
struct AffineMap {
  double a, b, c, d, e, f;
  double X(double x, double y) const { return x * a + y * c + e; }
  double Y(double x, double y) const { return x * b + y * d + f; }
};

// The source-to-destination map of a matrix: none for one that is not finite, not affine,
// or (given from the destination) not invertible. Such a moment shows nothing.
std::optional<AffineMap> ForwardMapOf(const PF_FloatMatrix& m, bool src2dst);

// Most samples one continuous call draws. 256 is as many moments as the module ever sends,
// so a call costs at most what the densest blur the module can ask for costs in moments.
inline constexpr int kMaxMotionSamples = 256;

// The largest distance, in destination pixels, that a corner of a width x height source
// moves from one sample to the next when the moments are drawn as they are: 0 for one
// moment, infinity when a pair of moments cannot be compared (a moment that maps nothing).
double LargestCornerStep(const PF_FloatMatrix* matrices, A_long count, bool src2dst, int width,
                         int height);

// The matrices a continuous blur draws for `count` moments of a width x height source, all
// mapping source to destination: empty when the moments themselves are drawn (one moment,
// moments close enough already, or no room under the cap). A sample that shows nothing is
// a matrix whose last column is zero, which maps nothing and still counts in the average.
std::vector<PF_FloatMatrix> ContinuousMotion(const PF_FloatMatrix* matrices, A_long count,
                                             bool src2dst, int width, int height);

}  // namespace tavro::host::pixels
