// How transform_world blurs an instance over the matrices of one call: the average of the
// moments as given, or one continuous motion through them, sampled densely enough that the
// instance moves by at most half an output pixel from one sample to the next
// (docs/transfer-modes.md, "Motion blur"). Internal to host/pixels but for the setting.
#pragma once

#include "host/pixels/affine.h"

namespace tavro::host::pixels {

enum class MotionBlur {
  kContinuous,  // the motion through the moments, sampled densely (the default)
  kMoments,     // the average of the given moments alone
};

// Most samples one continuous call draws. 256 is as many moments as the module ever sends,
// so a call costs at most what the densest blur the module can ask for costs in moments.
inline constexpr int kMaxMotionSamples = 256;

// The largest distance, in destination pixels, that a corner of a width x height source
// moves from one moment to the next when the moments are drawn as they are: 0 for one
// moment, infinity when a pair cannot be compared; a pair with a moment that is none shows
// nothing between and is left out.
double LargestCornerStep(const DrawMaps& moments, int width, int height);

// The samples a continuous blur draws for the moments of a width x height source: empty
// when the moments themselves are drawn (one moment, moments close enough already, or no
// room under the cap). A sample at or next to a moment that is none is none; one that is
// not invertible draws nothing; both still count in the average.
DrawMaps ContinuousMotion(const DrawMaps& moments, int width, int height);

}  // namespace tavro::host::pixels
