// The small pieces of curve arithmetic that paths, taper tables and the curve editor share.
// Each is written once, in single precision and in one operation order: the geometry and taper
// tests compare results bit for bit, and the Windows build must give the same bits, so a
// change of order here is a change of every curve's samples.
#pragma once

namespace tavro {

// The weights of B(t) = (1 - t)^3 P0 + 3t(1 - t)^2 P1 + 3t^2(1 - t) P2 + t^3 P3.
struct CubicWeights {
  float a, b, c, d;
};

inline CubicWeights CubicWeightsAt(float t) {
  const float mt = 1.0f - t;
  return {mt * mt * mt, 3.0f * t * mt * mt, 3.0f * t * t * mt, t * t * t};
}

// One coordinate of the cubic: the four products summed from the first.
inline float CubicBlend(const CubicWeights& w, float p0, float p1, float p2, float p3) {
  return w.a * p0 + w.b * p1 + w.c * p2 + w.d * p3;
}

// v pinned to [0, 1]; NaN passes through unchanged, as each caller expects of it.
inline float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// (b - a) * s + a, the order every stored curve and plan was computed in.
inline float Lerp(float a, float b, float s) { return (b - a) * s + a; }

}  // namespace tavro
