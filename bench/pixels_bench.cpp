// The host's transform_world against pixman on the same draws, in one run, on one thread
// (pixman has no threads of its own, so the engine's bands of rows are held to one too):
//   (a) 1,000 instances of a 256 x 256 source, random rotation, scale 1 .. 1.5 and
//       position, onto 1920 x 1080, "Over", one matrix each, bilinear: the host at 8, 16 and
//       32 bits, pixman compositing the same image premultiplied with the same matrices;
//   (b) the same with 16 matrices per instance (motion blur); pixman's equivalent adds the
//       16 transformed copies at 1/16 each into a scratch image and puts that over;
//   (c) Over, Multiply, Soft Light and Alpha Add at 8 bits, host and pixman;
//   (d) draws that do not rotate, host and pixman at 8 bits: scale only (x scaled 0.5 .. 1.5,
//       y 1 .. 1.5), translation by fractions of a pixel, and translation by whole pixels.
//   (e) one heavy frame: 200 instances of a 512 x 512 source with 16 matrices each (motion
//       blur by its moments) onto 1920 x 1080 at 8 bits, on one thread and on every core (the rows
//       of each draw in bands on the pool).
// After the table the program prints the ratios: host / pixman for every kind of draw,
// measured again by turns (a pass of the host, a pass of pixman, the order swapped every
// round) as the smallest and the median ratio of nine rounds, so that a neighbour busy for a
// second moves both sides of a round rather than one side's every repetition; then each
// depth / 8 bits, 16 samples / one sample, and the heavy frame's speed-up on every core
// against one. --axis-only (with --benchmark_filter='^$') prints the by-turns ratios of (d)
// alone.
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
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
constexpr int kInstances = 1000;
constexpr int kBlurSamples = 16;

// A soft-edged disc with a colour ramp and some noise: every alpha from 0 to 255 occurs.
std::vector<PF_Pixel8> SourcePixels() {
  std::vector<PF_Pixel8> px(kSide * kSide);
  std::mt19937 rng(11);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const double r = std::hypot(x + 0.5 - kSide / 2.0, y + 0.5 - kSide / 2.0) / (kSide / 2.0);
      const double a = std::clamp((1.0 - r) * 4.0, 0.0, 1.0);
      px[y * kSide + x] = {static_cast<A_u_char>(std::lround(a * 255)), static_cast<A_u_char>(x),
                           static_cast<A_u_char>(y), static_cast<A_u_char>(rng() % 256)};
    }
  }
  return px;
}

// One instance: its matrices over the shutter, source pixels to destination pixels.
struct Instance {
  std::vector<PF_FloatMatrix> matrices;
};

// The kinds of draw: each gives the same 1,000 placements to the host and to pixman.
enum class Kind { kRotated, kBlur, kScale, kTranslation, kWholePixel };

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kRotated:
      return "rotated";
    case Kind::kBlur:
      return "16-matrix blur";
    case Kind::kScale:
      return "scale only";
    case Kind::kTranslation:
      return "translation";
    case Kind::kWholePixel:
      return "whole-pixel translation";
  }
  return "";
}

PF_FloatMatrix Scaled(double sx, double sy, double x, double y) {
  const double h = kSide / 2.0;
  PF_FloatMatrix m{};
  m.mat[0][0] = sx;
  m.mat[1][1] = sy;
  m.mat[2][0] = x - h * sx;
  m.mat[2][1] = y - h * sy;
  m.mat[2][2] = 1;
  return m;
}

const std::vector<Instance>& Instances(Kind kind) {
  static std::map<Kind, std::vector<Instance>> made;
  auto& list = made[kind];
  if (!list.empty()) return list;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(0, 1);
  const int samples = kind == Kind::kBlur ? kBlurSamples : 1;
  for (int i = 0; i < kInstances; ++i) {
    // Not below full size in both directions: an instance drawn smaller everywhere takes the
    // shrinking filter, which pixman has nothing like (bench/blur_bench measures it).
    const double angle = unit(rng) * 2 * M_PI, scale = 1 + 0.5 * unit(rng), sx = 0.5 + unit(rng);
    const double x = unit(rng) * kWidth, y = unit(rng) * kHeight;
    Instance inst;
    switch (kind) {
      case Kind::kRotated:
      case Kind::kBlur:
        // Over the shutter: a turn of 0.2 radians and 24 pixels of travel.
        for (int k = 0; k < samples; ++k) {
          const double t = samples == 1 ? 0 : static_cast<double>(k) / (samples - 1);
          inst.matrices.push_back(Placement(angle + 0.2 * t, scale, x + 24 * t, y + 12 * t, kSide));
        }
        break;
      case Kind::kScale:
        inst.matrices.push_back(Scaled(sx, scale, x, y));
        break;
      case Kind::kTranslation:
        inst.matrices.push_back(Scaled(1, 1, x, y));
        break;
      case Kind::kWholePixel:
        inst.matrices.push_back(Scaled(1, 1, std::round(x), std::round(y)));
        break;
    }
    list.push_back(std::move(inst));
  }
  return list;
}

OwnedWorld HostSource(Depth depth) {
  const std::vector<PF_Pixel8> px = SourcePixels();
  OwnedWorld w(kSide, kSide, depth);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const PF_Pixel8 p = px[y * kSide + x];
      if (depth == Depth::k8) {
        w.At<PF_Pixel8>(x, y) = p;
      } else if (depth == Depth::k16) {
        const auto c = [](A_u_char v) { return static_cast<A_u_short>((v * 32768 + 127) / 255); };
        w.At<PF_Pixel16>(x, y) = {c(p.alpha), c(p.red), c(p.green), c(p.blue)};
      } else {
        w.At<PF_PixelFloat>(x, y) = {p.alpha / 255.f, p.red / 255.f, p.green / 255.f,
                                     p.blue / 255.f};
      }
    }
  }
  return w;
}

PF_TransferMode HostMode(int i) {
  const PF_TransferMode modes[] = {PF_Xfer_IN_FRONT, PF_Xfer_MULTIPLY, PF_Xfer_SOFT_LIGHT,
                                   PF_Xfer_ALPHA_ADD};
  return modes[i];
}

pixman_op_t PixmanMode(int i) {
  const pixman_op_t ops[] = {PIXMAN_OP_OVER, PIXMAN_OP_MULTIPLY, PIXMAN_OP_SOFT_LIGHT,
                             PIXMAN_OP_ADD};
  return ops[i];
}

const char* ModeName(int i) {
  const char* names[] = {"Over", "Multiply", "SoftLight", "AlphaAdd"};
  return names[i];
}

// The host's side of a kind of draw: one pass draws every instance once.
struct HostRig {
  OwnedWorld src, dst;
  const std::vector<Instance>& instances;
  PF_CompositeMode comp;

  HostRig(Depth depth, Kind kind, PF_TransferMode mode)
      : src(HostSource(depth)),
        dst(kWidth, kHeight, depth),
        instances(Instances(kind)),
        comp{mode, 0, 255, false, PF_MAX_CHAN16} {}

  bool Run() {
    bool ok = true;
    for (const Instance& inst : instances) {
      // The moments alone: the 16 matrices pixman is given too.
      ok = ok && pixels::TransformWorld(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME,
                                        src.get(), &comp, nullptr, inst.matrices.data(),
                                        static_cast<A_long>(inst.matrices.size()), true, nullptr,
                                        dst.get(), pixels::MotionBlur::kMoments) == PF_Err_NONE;
    }
    return ok;
  }
};

void HostDraws(benchmark::State& state, Depth depth, Kind kind, PF_TransferMode mode) {
  const tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  HostRig rig(depth, kind, mode);
  for (auto _ : state) {
    if (!rig.Run()) state.SkipWithError("transform_world failed");
    benchmark::ClobberMemory();
  }
}

// Other work on the machine only ever slows a run down: the fastest of five is the figure.
void Repeated(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)
      ->Repetitions(5)
      ->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
      });
}

void BM_Host(benchmark::State& state) {
  HostDraws(state, static_cast<Depth>(state.range(0)), Kind::kRotated, PF_Xfer_IN_FRONT);
}
BENCHMARK(BM_Host)->Arg(8)->Arg(16)->Arg(32)->Apply(Repeated);

void BM_HostBlur(benchmark::State& state) {
  HostDraws(state, static_cast<Depth>(state.range(0)), Kind::kBlur, PF_Xfer_IN_FRONT);
}
BENCHMARK(BM_HostBlur)->Arg(8)->Arg(16)->Arg(32)->Apply(Repeated);

void BM_HostMode(benchmark::State& state) {
  state.SetLabel(ModeName(static_cast<int>(state.range(0))));
  HostDraws(state, Depth::k8, Kind::kRotated, HostMode(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_HostMode)->DenseRange(0, 3)->Apply(Repeated);

// pixman: the same pixels premultiplied in its native-endian ARGB32, each instance composited
// with the inverse of its matrix over the bounding box of the transformed source. A blurred
// instance is the sum of its copies at 1/16 each (a solid mask) in a scratch image the size of
// its box, cleared first and put over afterwards: pixman's nearest way to an average.
struct PixmanRig {
  struct Draw {
    std::vector<pixman_transform_t> inverses;  // destination to source, one per matrix
    int x0, y0, x1, y1;
  };
  std::vector<uint32_t> src_bits, dst_bits;
  pixman_image_t* src = nullptr;
  pixman_image_t* dst = nullptr;
  std::vector<Draw> draws;

  explicit PixmanRig(Kind kind) : src_bits(kSide * kSide), dst_bits(kWidth * kHeight, 0) {
    const std::vector<PF_Pixel8> px = SourcePixels();
    for (size_t i = 0; i < px.size(); ++i) {
      const auto pre = [a = px[i].alpha](A_u_char c) {
        return static_cast<uint32_t>((c * a + 127) / 255);
      };
      src_bits[i] = (uint32_t{px[i].alpha} << 24) | (pre(px[i].red) << 16) |
                    (pre(px[i].green) << 8) | pre(px[i].blue);
    }
    src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, src_bits.data(), kSide * 4);
    dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, dst_bits.data(), kWidth * 4);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    for (const Instance& inst : Instances(kind)) {
      Draw d{};
      double lo_x = 1e300, lo_y = 1e300, hi_x = -1e300, hi_y = -1e300;
      for (const PF_FloatMatrix& m : inst.matrices) {
        pixman_f_transform f{};
        f.m[0][0] = m.mat[0][0], f.m[0][1] = m.mat[1][0], f.m[0][2] = m.mat[2][0];
        f.m[1][0] = m.mat[0][1], f.m[1][1] = m.mat[1][1], f.m[1][2] = m.mat[2][1];
        f.m[2][2] = 1;
        pixman_f_transform inv;
        pixman_f_transform_invert(&inv, &f);
        pixman_transform_t t;
        pixman_transform_from_pixman_f_transform(&t, &inv);
        d.inverses.push_back(t);
        for (double u : {0.0, double{kSide}}) {
          for (double v : {0.0, double{kSide}}) {
            const double x = f.m[0][0] * u + f.m[0][1] * v + f.m[0][2];
            const double y = f.m[1][0] * u + f.m[1][1] * v + f.m[1][2];
            lo_x = std::min(lo_x, x), hi_x = std::max(hi_x, x);
            lo_y = std::min(lo_y, y), hi_y = std::max(hi_y, y);
          }
        }
      }
      d.x0 = std::max(0, static_cast<int>(std::floor(lo_x)) - 1);
      d.y0 = std::max(0, static_cast<int>(std::floor(lo_y)) - 1);
      d.x1 = std::min(kWidth, static_cast<int>(std::ceil(hi_x)) + 1);
      d.y1 = std::min(kHeight, static_cast<int>(std::ceil(hi_y)) + 1);
      if (d.x0 < d.x1 && d.y0 < d.y1) draws.push_back(std::move(d));
    }
  }
  ~PixmanRig() {
    pixman_image_unref(src);
    pixman_image_unref(dst);
  }

  void Run(pixman_op_t op) {
    for (const Draw& d : draws) {
      if (d.inverses.size() == 1) {
        pixman_image_set_transform(src, &d.inverses[0]);
        pixman_image_composite32(op, src, nullptr, dst, d.x0, d.y0, 0, 0, d.x0, d.y0, d.x1 - d.x0,
                                 d.y1 - d.y0);
        continue;
      }
      const int w = d.x1 - d.x0, h = d.y1 - d.y0;
      pixman_image_t* scratch = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, nullptr, 0);
      const pixman_color_t share{0, 0, 0, static_cast<uint16_t>(0xffff / d.inverses.size())};
      pixman_image_t* mask = pixman_image_create_solid_fill(&share);
      for (const pixman_transform_t& inv : d.inverses) {
        pixman_image_set_transform(src, &inv);
        pixman_image_composite32(PIXMAN_OP_ADD, src, mask, scratch, d.x0, d.y0, 0, 0, 0, 0, w, h);
      }
      pixman_image_composite32(op, scratch, nullptr, dst, 0, 0, 0, 0, d.x0, d.y0, w, h);
      pixman_image_unref(mask);
      pixman_image_unref(scratch);
    }
  }
};

void PixmanDraws(benchmark::State& state, Kind kind, pixman_op_t op) {
  PixmanRig rig(kind);
  for (auto _ : state) {
    rig.Run(op);
    benchmark::ClobberMemory();
  }
}

void BM_Pixman(benchmark::State& state) { PixmanDraws(state, Kind::kRotated, PIXMAN_OP_OVER); }
BENCHMARK(BM_Pixman)->Apply(Repeated);

void BM_PixmanBlur(benchmark::State& state) { PixmanDraws(state, Kind::kBlur, PIXMAN_OP_OVER); }
BENCHMARK(BM_PixmanBlur)->Apply(Repeated);

void BM_PixmanMode(benchmark::State& state) {
  state.SetLabel(ModeName(static_cast<int>(state.range(0))));
  PixmanDraws(state, Kind::kRotated, PixmanMode(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_PixmanMode)->DenseRange(0, 3)->Apply(Repeated);

// (d): the kinds that do not rotate, by their number in Kind.
void BM_HostKind(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  state.SetLabel(KindName(kind));
  HostDraws(state, Depth::k8, kind, PF_Xfer_IN_FRONT);
}
void BM_PixmanKind(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  state.SetLabel(KindName(kind));
  PixmanDraws(state, kind, PIXMAN_OP_OVER);
}
constexpr int kFirstStraight = static_cast<int>(Kind::kScale);
constexpr int kLastStraight = static_cast<int>(Kind::kWholePixel);
BENCHMARK(BM_HostKind)->DenseRange(kFirstStraight, kLastStraight)->Apply(Repeated);
BENCHMARK(BM_PixmanKind)->DenseRange(kFirstStraight, kLastStraight)->Apply(Repeated);

// (e): the heavy frame, on state.range(0) threads.
constexpr int kHeavySide = 512;
constexpr int kHeavyInstances = 200;

void BM_HeavyFrame(benchmark::State& state) {
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism,
                                    static_cast<size_t>(state.range(0)));
  OwnedWorld src(kHeavySide, kHeavySide, Depth::k8);
  const std::vector<PF_Pixel8> px = SourcePixels();
  for (int y = 0; y < kHeavySide; ++y) {
    for (int x = 0; x < kHeavySide; ++x) src.At<PF_Pixel8>(x, y) = px[(y / 2) * kSide + x / 2];
  }
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<std::vector<PF_FloatMatrix>> instances;
  for (int i = 0; i < kHeavyInstances; ++i) {
    // Not below full size: smaller instances take the shrinking filter's own path.
    const double angle = unit(rng) * 2 * M_PI, scale = 1 + 0.5 * unit(rng);
    const double x = unit(rng) * kWidth, y = unit(rng) * kHeight;
    std::vector<PF_FloatMatrix> m;
    for (int k = 0; k < kBlurSamples; ++k) {
      const double t = static_cast<double>(k) / (kBlurSamples - 1);
      m.push_back(Placement(angle + 0.2 * t, scale, x + 40 * t, y + 20 * t, kHeavySide));
    }
    instances.push_back(std::move(m));
  }
  OwnedWorld dst(kWidth, kHeight, Depth::k8);
  const PF_CompositeMode comp{PF_Xfer_IN_FRONT, 0, 255, false, PF_MAX_CHAN16};
  for (auto _ : state) {
    for (const auto& m : instances) {
      if (pixels::TransformWorld(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, src.get(),
                                 &comp, nullptr, m.data(), static_cast<A_long>(m.size()), true,
                                 nullptr, dst.get(), pixels::MotionBlur::kMoments) != PF_Err_NONE) {
        state.SkipWithError("transform_world failed");
      }
    }
    benchmark::ClobberMemory();
  }
}

int Cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }
BENCHMARK(BM_HeavyFrame)->Arg(1)->Arg(4)->Arg(Cores())->Apply(Repeated)->UseRealTime();

// Host against pixman by turns: each round times one pass of each, the order swapped every
// round, so a busy neighbour slows both sides of a round alike rather than one benchmark's
// every repetition. Prints the smallest and the median of the rounds' ratios.
void PrintAlternating(const std::string& what, Kind kind, PF_TransferMode mode, pixman_op_t op) {
  constexpr int kRounds = 9;
  const tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  HostRig host(Depth::k8, kind, mode);
  PixmanRig pixman(kind);
  const auto seconds = [](auto&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  host.Run();  // the first pass of each warms caches and pages
  pixman.Run(op);
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    double h, p;
    if (round % 2 == 0) {
      h = seconds([&] { host.Run(); });
      p = seconds([&] { pixman.Run(op); });
    } else {
      p = seconds([&] { pixman.Run(op); });
      h = seconds([&] { host.Run(); });
    }
    ratios.push_back(h / p);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("%-50s min %5.2fx   median %5.2fx   (%d rounds by turns)\n", what.c_str(),
              ratios.front(), ratios[ratios.size() / 2], kRounds);
}

}  // namespace
}  // namespace tavro::host

int main(int argc, char** argv) {
  using tavro::bench::RatioReporter;
  // --axis-only: the by-turns ratios of the draws that do not rotate alone (a minute, not ten).
  bool axis_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--axis-only") {
      axis_only = true;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  using tavro::host::Kind;
  using tavro::host::KindName;
  using tavro::host::PrintAlternating;
  std::printf("host 8 bits / pixman, by turns:\n");
  if (!axis_only) {
    PrintAlternating("(a) rotated", Kind::kRotated, PF_Xfer_IN_FRONT, PIXMAN_OP_OVER);
    PrintAlternating("(b) 16-matrix blur", Kind::kBlur, PF_Xfer_IN_FRONT, PIXMAN_OP_OVER);
  }
  for (Kind k : {Kind::kScale, Kind::kTranslation, Kind::kWholePixel}) {
    PrintAlternating(std::string("(d) ") + KindName(k), k, PF_Xfer_IN_FRONT, PIXMAN_OP_OVER);
  }
  if (axis_only) {
    benchmark::Shutdown();
    return 0;
  }
  const char* modes[] = {"Over", "Multiply", "Soft Light", "Alpha Add"};
  for (int i = 0; i < 4; ++i) {
    PrintAlternating(std::string("(c) ") + modes[i], Kind::kRotated, tavro::host::HostMode(i),
                     tavro::host::PixmanMode(i));
  }
  std::printf("\n");
  reporter.PrintRatio("(a) host 16 bits / host 8 bits", "BM_Host/16", "BM_Host/8");
  reporter.PrintRatio("(a) host 32 bits / host 8 bits", "BM_Host/32", "BM_Host/8");
  reporter.PrintRatio("(b) 16 samples / 1 sample, 8 bits", "BM_HostBlur/8", "BM_Host/8");
  reporter.PrintRatio("(b) 16 samples / 1 sample, 16 bits", "BM_HostBlur/16", "BM_Host/16");
  reporter.PrintRatio("(b) 16 samples / 1 sample, 32 bits", "BM_HostBlur/32", "BM_Host/32");
  const std::string all = "BM_HeavyFrame/" + std::to_string(tavro::host::Cores());
  reporter.PrintRatio("(e) heavy frame, one thread / 4 threads", "BM_HeavyFrame/1",
                      "BM_HeavyFrame/4");
  reporter.PrintRatio("(e) heavy frame, one thread / every core", "BM_HeavyFrame/1", all);
  std::printf("    (%d cores: the aim is a speed-up of at least %.1f)\n", tavro::host::Cores(),
              0.7 * tavro::host::Cores());
  benchmark::Shutdown();
  return 0;
}
