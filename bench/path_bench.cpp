// Flattening, measuring and sampling the longest mask the module accepts: 9999 curved
// vertices at high quality, about 600,000 polyline points. Each benchmark runs twice on the
// same ring, once on PathGeometry and once on the scalar code it replaced
// (tests/path_geometry_reference.h, which computes the same bits). After the table the
// program prints nanoseconds per point (per sample for sampling) of each and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "effect/path/path_geometry.h"
#include "effect/path/vertex_list.h"
#include "tests/path_geometry_reference.h"

namespace tavro {
namespace {

using Scalar = reference::ScalarGeometry;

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

// The work of one iteration, which the ratios divide by.
void SetPerPoint(benchmark::State& state, int32_t points) {
  state.counters["points"] = points;
  state.counters["time_per_point"] = benchmark::Counter(
      points, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <typename Geometry>
bool Prepare(Geometry& g) {
  return g.Tessellate(1, 1, kPathQualityHigh) == PF_Err_NONE && g.MeasureLength() == PF_Err_NONE &&
         g.NormaliseTangents() == PF_Err_NONE;
}

template <typename Geometry>
void Tessellate(benchmark::State& state) {
  Geometry g(Ring());
  for (auto _ : state) {
    if (g.Tessellate(1, 1, kPathQualityHigh) != PF_Err_NONE) state.SkipWithError("tessellate");
    benchmark::DoNotOptimize(g.Tangents().data());
    benchmark::ClobberMemory();
  }
  SetPerPoint(state, g.PointCount());
}

template <typename Geometry>
void MeasureLength(benchmark::State& state) {
  Geometry g(Ring());
  if (g.Tessellate(1, 1, kPathQualityHigh) != PF_Err_NONE) state.SkipWithError("tessellate");
  for (auto _ : state) {
    if (g.MeasureLength() != PF_Err_NONE) state.SkipWithError("measure");
    benchmark::DoNotOptimize(g.Length());
    benchmark::ClobberMemory();
  }
  SetPerPoint(state, g.PointCount());
}

// What one frame does before placing instances: flatten, measure, normalise.
template <typename Geometry>
void PreparePath(benchmark::State& state) {
  Geometry g(Ring());
  for (auto _ : state) {
    if (!Prepare(g)) state.SkipWithError("prepare");
    benchmark::DoNotOptimize(g.Tangents().data());
    benchmark::ClobberMemory();
  }
  SetPerPoint(state, g.PointCount());
}

// As a frame prepares its paths: a new geometry each time, its storage fresh from the
// allocator.
template <typename Geometry>
void PrepareNewPath(benchmark::State& state) {
  const std::unique_ptr<VertexList> ring = Ring();
  int32_t points = 0;
  for (auto _ : state) {
    Geometry g(std::make_unique<VertexList>(*ring));
    if (!Prepare(g)) state.SkipWithError("prepare");
    benchmark::DoNotOptimize(g.Tangents().data());
    benchmark::ClobberMemory();
    points = g.PointCount();
  }
  SetPerPoint(state, points);
}

// Instances are placed in order along the path, so the cursor moves a few intervals a time.
template <typename Geometry>
void SampleInOrder(benchmark::State& state) {
  Geometry g(Ring());
  if (!Prepare(g)) state.SkipWithError("prepare");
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
  state.counters["samples"] = kSamples;
  state.counters["time_per_sample"] = benchmark::Counter(
      kSamples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Repeated(benchmark::internal::Benchmark* b) {
  b->Repetitions(5)->ComputeStatistics(
      "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

void BM_Tessellate(benchmark::State& state) { Tessellate<PathGeometry>(state); }
void BM_TessellateScalar(benchmark::State& state) { Tessellate<Scalar>(state); }
void BM_MeasureLength(benchmark::State& state) { MeasureLength<PathGeometry>(state); }
void BM_MeasureLengthScalar(benchmark::State& state) { MeasureLength<Scalar>(state); }
void BM_PreparePath(benchmark::State& state) { PreparePath<PathGeometry>(state); }
void BM_PreparePathScalar(benchmark::State& state) { PreparePath<Scalar>(state); }
void BM_PrepareNewPath(benchmark::State& state) { PrepareNewPath<PathGeometry>(state); }
void BM_PrepareNewPathScalar(benchmark::State& state) { PrepareNewPath<Scalar>(state); }
void BM_SampleInOrder(benchmark::State& state) { SampleInOrder<PathGeometry>(state); }
void BM_SampleInOrderScalar(benchmark::State& state) { SampleInOrder<Scalar>(state); }
BENCHMARK(BM_TessellateScalar)->Unit(benchmark::kMillisecond)->Apply(Repeated);
BENCHMARK(BM_Tessellate)->Unit(benchmark::kMillisecond)->Apply(Repeated);
BENCHMARK(BM_MeasureLengthScalar)->Unit(benchmark::kMillisecond)->Apply(Repeated);
BENCHMARK(BM_MeasureLength)->Unit(benchmark::kMillisecond)->Apply(Repeated);
BENCHMARK(BM_PreparePathScalar)->Unit(benchmark::kMillisecond)->Apply(Repeated);
BENCHMARK(BM_PreparePath)->Unit(benchmark::kMillisecond)->Apply(Repeated);
BENCHMARK(BM_PrepareNewPathScalar)->Unit(benchmark::kMillisecond)->Apply(Repeated);
BENCHMARK(BM_PrepareNewPath)->Unit(benchmark::kMillisecond)->Apply(Repeated);
BENCHMARK(BM_SampleInOrderScalar)->Unit(benchmark::kMicrosecond)->Apply(Repeated);
BENCHMARK(BM_SampleInOrder)->Unit(benchmark::kMicrosecond)->Apply(Repeated);

// Keeps each benchmark's nanoseconds per point or sample (from the fastest repetition, when
// it has them) so that main can print them and their ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string& name = r.run_name.function_name;
      const bool fastest = r.run_type == Run::RT_Aggregate && r.aggregate_name == "min";
      if (!fastest && (r.run_type != Run::RT_Iteration || fastest_.count(name) != 0)) continue;
      if (fastest) fastest_.insert(name);
      double work = 0;
      for (const char* counter : {"points", "samples"}) {
        const auto c = r.counters.find(counter);
        if (c != r.counters.end()) work = c->second.value;
      }
      const double ns =
          r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
      if (work > 0) perUnit_[name] = ns / work;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio(const char* what, const std::string& name) const {
    auto before = perUnit_.find(name + "Scalar"), after = perUnit_.find(name);
    if (before == perUnit_.end() || after == perUnit_.end() || after->second <= 0) return;
    std::printf("%-36s %8.3f ns before %8.3f ns after %6.2fx\n", what, before->second,
                after->second, before->second / after->second);
  }

 private:
  std::map<std::string, double> perUnit_;
  std::set<std::string> fastest_;
};

}  // namespace
}  // namespace tavro

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tavro::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nscalar / vectorised, per point (per sample for sampling):\n");
  reporter.PrintRatio("tessellate", "BM_Tessellate");
  reporter.PrintRatio("measure", "BM_MeasureLength");
  reporter.PrintRatio("prepare (tessellate, measure, normalise)", "BM_PreparePath");
  reporter.PrintRatio("prepare a new geometry", "BM_PrepareNewPath");
  reporter.PrintRatio("sample in order", "BM_SampleInOrder");
  benchmark::Shutdown();
  return 0;
}
