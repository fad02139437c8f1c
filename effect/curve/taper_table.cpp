#include "effect/curve/taper_table.h"

#include <cmath>
#include <utility>

#include "effect/core/curve_math.h"

namespace tavro {
namespace {

// Ratios are kept on their pair or segment with Clamp01. Curves made by this system never leave
// [0, 1]; a foreign record whose x decreases somewhere would otherwise extrapolate far off the
// curve.
TaperEntry Bezier(const TaperEntry* p, float t) {
  const CubicWeights w = CubicWeightsAt(t);
  return {CubicBlend(w, p[0].x, p[1].x, p[2].x, p[3].x),
          CubicBlend(w, p[0].y, p[1].y, p[2].y, p[3].y)};
}

}  // namespace

void TaperTable::Build(const TaperEntry* e, int32_t n, int32_t N) {
  values_ = std::vector<float>();
  intervals_ = 0;
  if (e == nullptr || n < kTaperMinPoints || n > kTaperMaxPoints || N < 1) return;
  const int32_t count = TaperEntryCount(n);
  bool below_one = false;
  for (int32_t j = 0; j < count; ++j) {
    if (!std::isfinite(e[j].x) || !std::isfinite(e[j].y)) return;
    if (e[j].y < 1.0f) below_one = true;
  }
  if (!below_one) return;

  // Pass 1: samples along the chain, u mapped linearly into the x range of its segment (not
  // solved for x(t) = u); pass 2 accounts for where the samples actually fell.
  std::vector<TaperEntry> S(static_cast<std::size_t>(N) + 1);
  const int32_t last_segment = n - 2;
  int32_t seg = 0;
  S[0] = e[0];
  for (int32_t k = 1; k < N; ++k) {
    float u = static_cast<float>(k) / static_cast<float>(N);
    while (u > e[3 * seg + 3].x) {
      if (seg < last_segment) {
        ++seg;
      } else {
        u = e[3 * seg + 3].x;
        break;
      }
    }
    const float x0 = e[3 * seg].x;
    const float width = e[3 * seg + 3].x - x0;
    // A segment of no or negative width is sampled at its start.
    const float t = width > 0.0f ? Clamp01((u - x0) / width) : 0.0f;
    S[k] = Bezier(e + 3 * seg, t);
  }
  S[N] = e[count - 1];

  // Pass 2: uniform resampling of the sample polyline.
  std::vector<float> T(static_cast<std::size_t>(N) + 1);
  T[0] = S[0].y;
  T[N] = S[N].y;
  int32_t m = 0;
  for (int32_t k = 1; k < N; ++k) {
    const float v = static_cast<float>(k) / static_cast<float>(N);
    while (m < N - 1 && v > S[m + 1].x) ++m;
    if (v > S[m + 1].x) {
      T[k] = S[N].y;
      continue;
    }
    const float width = S[m + 1].x - S[m].x;
    // A pair of no or negative width gives its first sample.
    T[k] = width > 0.0f ? S[m].y + Clamp01((v - S[m].x) / width) * (S[m + 1].y - S[m].y) : S[m].y;
  }
  values_ = std::move(T);
  intervals_ = N;
}

float TaperTable::Lookup(float x) const {
  if (intervals_ < 1) return 1.0f;
  if (!(x > 0.0f)) return values_[0];
  if (x >= 1.0f) return values_[intervals_];
  const float v = static_cast<float>(intervals_) * x;
  const auto k = static_cast<int32_t>(std::floor(v));
  // Keeps the pair inside the table whatever the rounding of N * x.
  if (k >= intervals_) return values_[intervals_];
  return values_[k] + (values_[k + 1] - values_[k]) * (v - static_cast<float>(k));
}

}  // namespace tavro
