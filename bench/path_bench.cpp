// Flattening, measuring and sampling the longest mask the module accepts: 9999 curved
// vertices at high quality, about 600,000 polyline points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "effect/path/path_geometry.h"
#include "effect/path/vertex_list.h"

namespace tavro {
namespace {

constexpr int kVertices = 9999;
constexpr int kSamples = 10000;

// A closed wavy ring: every segment curved, handles along the ring with a radial wobble.
std::unique_ptr<VertexList> Ring() {
  auto list = std::make_unique<VertexList>();
  list->open = false;
  const double step = 2 * M_PI / (kVertices - 1);
  for (int i = 0; i < kVertices; ++i) {
    const double a = step * (i % (kVertices - 1));
    const double r = 2000 + 40 * std::sin(a * 97);
    const double x = 2500 + r * std::cos(a), y = 2500 + r * std::sin(a);
    const double hx = -std::sin(a) * r * step / 3, hy = std::cos(a) * r * step / 3;
    const double wobble = 0.3 * std::cos(a * 31);
    list->vertices.push_back(
        {static_cast<float>(x), static_cast<float>(y), static_cast<float>(x - hx + wobble * hy),
         static_cast<float>(y - hy - wobble * hx), static_cast<float>(x + hx + wobble * hy),
         static_cast<float>(y + hy - wobble * hx)});
  }
  return list;
}

void SetPerPoint(benchmark::State& state, int32_t points) {
  state.counters["points"] = points;
  state.counters["time_per_point"] = benchmark::Counter(
      points, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Tessellate(benchmark::State& state) {
  PathGeometry g(Ring());
  for (auto _ : state) {
    if (g.Tessellate(1, 1, kPathQualityHigh) != PF_Err_NONE) state.SkipWithError("tessellate");
    benchmark::DoNotOptimize(g.Positions());
  }
  SetPerPoint(state, g.PointCount());
}
BENCHMARK(BM_Tessellate)->Unit(benchmark::kMillisecond);

void BM_MeasureLength(benchmark::State& state) {
  PathGeometry g(Ring());
  if (g.Tessellate(1, 1, kPathQualityHigh) != PF_Err_NONE) state.SkipWithError("tessellate");
  for (auto _ : state) {
    if (g.MeasureLength() != PF_Err_NONE) state.SkipWithError("measure");
    benchmark::DoNotOptimize(g.Length());
  }
  SetPerPoint(state, g.PointCount());
}
BENCHMARK(BM_MeasureLength)->Unit(benchmark::kMillisecond);

// What one frame does before placing instances: flatten, measure, normalise.
void BM_PreparePath(benchmark::State& state) {
  PathGeometry g(Ring());
  for (auto _ : state) {
    if (g.Tessellate(1, 1, kPathQualityHigh) != PF_Err_NONE || g.MeasureLength() != PF_Err_NONE ||
        g.NormaliseTangents() != PF_Err_NONE) {
      state.SkipWithError("prepare");
    }
    benchmark::DoNotOptimize(g.Tangents().data());
  }
  SetPerPoint(state, g.PointCount());
}
BENCHMARK(BM_PreparePath)->Unit(benchmark::kMillisecond);

// Instances are placed in order along the path, so the cursor moves a few intervals a time.
void BM_SampleInOrder(benchmark::State& state) {
  PathGeometry g(Ring());
  if (g.Tessellate(1, 1, kPathQualityHigh) != PF_Err_NONE || g.MeasureLength() != PF_Err_NONE ||
      g.NormaliseTangents() != PF_Err_NONE) {
    state.SkipWithError("prepare");
  }
  const float spacing = g.Length() / kSamples;
  for (auto _ : state) {
    int32_t cursor = 0;
    for (int i = 0; i < kSamples; ++i) {
      PathPoint p{}, d{};
      if (g.Sample(spacing * static_cast<float>(i), &p, &d, &cursor) != PF_Err_NONE) {
        state.SkipWithError("sample");
      }
      benchmark::DoNotOptimize(p);
      benchmark::DoNotOptimize(d);
    }
  }
  state.counters["time_per_sample"] = benchmark::Counter(
      kSamples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SampleInOrder)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavro

BENCHMARK_MAIN();
