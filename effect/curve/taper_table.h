// The sampled form of a taper curve: N + 1 values at x = k / N, read per instance.
#pragma once

#include <cstdint>
#include <vector>

#include "effect/curve/taper_entry.h"

namespace tavro {

inline constexpr int32_t kTaperTableIntervals = 300;

// An empty table stands for the constant factor 1: a curve with no y below 1 builds none.
class TaperTable {
 public:
  // Samples the curve of n control points (its 3n - 2 entries, held anywhere: a TaperCurve
  // passes entries() and n()) into N intervals. Never fails: a curve that cannot be read (no
  // entries, a point count outside 2 .. 100, a non-finite entry) leaves the table empty.
  // A failed heap allocation throws std::bad_alloc.
  void Build(const TaperEntry* entries, int32_t n, int32_t N);

  // The factor at position x: T[0] at and below 0 (and for NaN), T[N] at and above 1, linear
  // between samples; 1 for an empty table.
  float Lookup(float x) const;

  bool empty() const { return intervals_ < 1; }
  int32_t N() const { return intervals_; }
  const std::vector<float>& values() const { return values_; }

 private:
  std::vector<float> values_;
  int32_t intervals_ = 0;
};

}  // namespace tavro
