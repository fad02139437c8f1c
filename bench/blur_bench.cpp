// What the host's blur and shrink filter cost, each against the draw it replaces, in one run:
//   (a) 200 instances of a 256 x 256 source at scale 1 .. 1.5 onto 1920 x 1080, 16 moments
//       each over 24 pixels of travel and a turn of 0.2 radians: the continuous blur against
//       the moments alone, at 8 and 32 bits;
//   (b) 200 instances of that source, one moment each, at a scale of 0.75, 0.4, 0.1 and
//       0.02: the shrink filter of high quality against draft quality's nearest pixel.
// After the table the program prints the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/placement.h"
#include "bench/ratio_reporter.h"
#include "host/pixels/pixel_ops.h"
#include "host/pixels/world.h"

namespace tavro::host {
namespace {

constexpr int kSide = 256;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kInstances = 200;

// A soft-edged disc with a colour ramp: every alpha from 0 to full occurs.
OwnedWorld Source(Depth depth) {
  OwnedWorld w(kSide, kSide, depth);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const double r = std::hypot(x + 0.5 - kSide / 2.0, y + 0.5 - kSide / 2.0) / (kSide / 2.0);
      const double a = std::clamp((1.0 - r) * 4.0, 0.0, 1.0);
      if (depth == Depth::k8) {
        w.At<PF_Pixel8>(x, y) = {static_cast<A_u_char>(std::lround(a * 255)),
                                 static_cast<A_u_char>(x), static_cast<A_u_char>(y), 128};
      } else {
        w.At<PF_PixelFloat>(x, y) = {static_cast<float>(a), x / 255.f, y / 255.f, 0.5f};
      }
    }
  }
  return w;
}

// Every instance's matrices; scale <= 0 draws scales from 1 to 1.5.
std::vector<std::vector<PF_FloatMatrix>> Instances(int moments, double scale) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<std::vector<PF_FloatMatrix>> list;
  for (int i = 0; i < kInstances; ++i) {
    const double angle = unit(rng) * 2 * M_PI, s = scale > 0 ? scale : 1 + 0.5 * unit(rng);
    const double x = unit(rng) * kWidth, y = unit(rng) * kHeight;
    std::vector<PF_FloatMatrix> m;
    for (int k = 0; k < moments; ++k) {
      const double t = moments == 1 ? 0 : static_cast<double>(k) / (moments - 1);
      m.push_back(Placement(angle + 0.2 * t, s, x + 24 * t, y + 12 * t, kSide));
    }
    list.push_back(std::move(m));
  }
  return list;
}

void Draws(benchmark::State& state, Depth depth, int moments, double scale, A_long quality,
           pixels::MotionBlur blur) {
  const OwnedWorld src = Source(depth);
  OwnedWorld dst(kWidth, kHeight, depth);
  const auto instances = Instances(moments, scale);
  const PF_CompositeMode comp{PF_Xfer_IN_FRONT, 0, 255, false, PF_MAX_CHAN16};
  for (auto _ : state) {
    for (const auto& m : instances) {
      if (pixels::TransformWorld(quality, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, src.get(), &comp,
                                 nullptr, m.data(), static_cast<A_long>(m.size()), true, nullptr,
                                 dst.get(), blur) != PF_Err_NONE) {
        state.SkipWithError("transform_world failed");
      }
    }
    benchmark::ClobberMemory();
  }
}

Depth DepthArg(int64_t bits) { return bits == 8 ? Depth::k8 : Depth::k32; }

void BM_Continuous(benchmark::State& state) {
  Draws(state, DepthArg(state.range(0)), 16, 0, PF_Quality_HI, pixels::MotionBlur::kContinuous);
}
BENCHMARK(BM_Continuous)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_Moments(benchmark::State& state) {
  Draws(state, DepthArg(state.range(0)), 16, 0, PF_Quality_HI, pixels::MotionBlur::kMoments);
}
BENCHMARK(BM_Moments)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

// The scale in hundredths.
void BM_Shrunk(benchmark::State& state) {
  Draws(state, Depth::k8, 1, state.range(0) / 100.0, PF_Quality_HI, pixels::MotionBlur::kMoments);
}
BENCHMARK(BM_Shrunk)->Arg(75)->Arg(40)->Arg(10)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Nearest(benchmark::State& state) {
  Draws(state, Depth::k8, 1, state.range(0) / 100.0, PF_Quality_LO, pixels::MotionBlur::kMoments);
}
BENCHMARK(BM_Nearest)->Arg(75)->Arg(40)->Arg(10)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavro::host

int main(int argc, char** argv) {
  using tavro::bench::RatioReporter;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  reporter.PrintRatio("(a) continuous / moments, 8 bits", "BM_Continuous/8", "BM_Moments/8");
  reporter.PrintRatio("(a) continuous / moments, 32 bits", "BM_Continuous/32", "BM_Moments/32");
  for (const char* s : {"75", "40", "10", "2"}) {
    reporter.PrintRatio(std::string("(b) shrink filter / nearest, scale ") + s + "%",
                        std::string("BM_Shrunk/") + s, std::string("BM_Nearest/") + s);
  }
  benchmark::Shutdown();
  return 0;
}
