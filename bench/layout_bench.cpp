// One frame's layout at its heaviest, against the floor of the work it must do.
//
// The frame: the plan built from the host's parameters (10,000 repetitions, "Motion Blur
// Limit" "Ridiculous" at high quality: 256 samples), the paths read and measured from a
// closed mask of 9999 vertices, random scale, offset and rotation on, and every instance
// placed twice, as the extent pass and the drawing pass of a frame do. The phase turns fast
// enough that every instance moves well over a pixel per sample, so the motion-blur
// reduction keeps all 256. With argument 1 the mask also grows during the shutter, so every
// sample between the open and the close time reads both paths.
//
// The floor: composing as many matrices, scale then rotation then translation, in closed
// form (two products and a sine and cosine each), with nothing else. Both run in each
// iteration; the counters give nanoseconds per instance-sample of each and their ratio, and
// the heap the frame holds at its peak, over what the process held before.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "effect/core/effect_context.h"
#include "effect/layout/frame_plan.h"
#include "effect/layout/placement.h"
#include "effect/layout/random_tables.h"
#include "effect/path/path_init.h"
#include "host/masks/mask_server.h"
#include "host/params/param_store.h"
#include "host/session/session.h"

// ---- heap accounting: live bytes and their peak, for the whole process ----------------------

namespace {
std::atomic<int64_t> gLive{0};
std::atomic<int64_t> gPeak{0};
constexpr size_t kHeader = 16;  // keeps the block's size, and the block 16-byte aligned

void* Allocate(size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  const int64_t live = gLive.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
  int64_t peak = gPeak.load();
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void Free(void* p) {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kHeader;
  gLive.fetch_sub(static_cast<int64_t>(*static_cast<size_t*>(block)));
  std::free(block);
}
}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
// The library's temporary buffers come from these and go back through the deletes below.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }

namespace tavro {
namespace {

constexpr int kRepetitions = 10000;
constexpr int kRingVertices = 9998;  // a closed mask: with its closing vertex, 9999

// A closed wavy ring of curved segments, wider by grow.
std::vector<host::MaskVertex> Ring(double grow) {
  std::vector<host::MaskVertex> ring;
  const double step = 2 * M_PI / kRingVertices;
  for (int i = 0; i < kRingVertices; ++i) {
    const double a = step * i;
    const double r = 2000 + grow + 40 * std::sin(a * 97);
    const double x = 2500 + r * std::cos(a), y = 2500 + r * std::sin(a);
    const double hx = -std::sin(a) * r * step / 3, hy = std::cos(a) * r * step / 3;
    const double wobble = 0.3 * std::cos(a * 31);
    ring.push_back({x, y, x - hx + wobble * hy, y - hy - wobble * hx, x + hx + wobble * hy,
                    y + hy - wobble * hx});
  }
  return ring;
}

std::unique_ptr<host::Session> FrameSession(bool maskMoves, std::string* error) {
  host::SessionOptions options;
  options.module_path = TAVRO_MODULE_PATH;
  auto session = host::Session::Open(options, error);
  if (!session) return nullptr;
  host::Mask mask;
  mask.closed = true;
  mask.keys.push_back({0, Ring(0)});
  mask.keys.push_back({1, Ring(maskMoves ? 300 : 0)});  // 5 units wider over the shutter
  session->masks().SetMasks({mask});
  host::ParamStore& params = session->params();
  params.SetMaskIds({1});
  const std::pair<const char*, double> values[] = {
      {"Repetitions", kRepetitions}, {"Motion Blur Limit", 5}, {"X Scale Random", 30},
      {"Y Scale Random", 20},        {"X Offset Random", 15},  {"Y Offset Random", 10},
      {"Rotation Random", 45},
  };
  for (const auto& [name, v] : values) {
    params.SetStatic(*params.Find(name), host::ParamValue{v, nullptr});
  }
  // Two turns a second: 12 degrees, some 420 units of the ring, per half-frame shutter.
  params.SetKeys(*params.Find("Phase"),
                 {host::Keyframe{0, {0, nullptr}}, host::Keyframe{1, {720, nullptr}}});
  PF_InData& in = session->host().In();
  in.time_scale = 3000;
  in.time_step = 100;
  in.current_time = 300;
  in.shutter_angle = 0x8000;
  in.quality = PF_Quality_HI;
  return session;
}

// The frame's layout: the plan, its paths and tables, then every instance placed twice.
// Returns the instance-samples placed, or -1 on an error.
int64_t LayoutFrame(EffectContext& ctx, double* r_buildNs, double* r_placeNs, int64_t* r_peak) {
  const auto t0 = std::chrono::steady_clock::now();
  const int64_t before = gLive.load();
  gPeak.store(before);
  std::unique_ptr<FramePlan> plan;
  if (BuildFramePlan(ctx, &plan) != PF_Err_NONE || InitializePath(*plan, ctx) != PF_Err_NONE ||
      !plan->HasPaths() || PreparePath(*plan, ctx) != PF_Err_NONE ||
      BuildRandomTables(*plan) != PF_Err_NONE) {
    return -1;
  }
  SetLayerGeometry(*plan, 100, 100, 1, 1, 1);
  const auto t1 = std::chrono::steady_clock::now();
  int64_t samples = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const PF_Err err = ForEachInstance(*plan, ctx, [&](int32_t) {
      if (plan->placedSamples > 0) {
        samples += plan->placedSamples;
        benchmark::DoNotOptimize(plan->matrices.data());
      }
      return PF_Err_NONE;
    });
    if (err != PF_Err_NONE) return -1;
  }
  const auto t2 = std::chrono::steady_clock::now();
  *r_peak = gPeak.load() - before;
  plan.reset();
  *r_buildNs = std::chrono::duration<double, std::nano>(t1 - t0).count();
  *r_placeNs = std::chrono::duration<double, std::nano>(t2 - t1).count();
  return samples;
}

// As many scale, rotation and translation matrices composed in closed form, into a row of
// 256 as the plan holds them.
double FloorNs(int64_t samples) {
  std::vector<PF_FloatMatrix> row(256);
  const auto t0 = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < samples; ++i) {
    const double k = static_cast<double>(i & 1023);
    const double sx = 1 + k * 1e-4, sy = 1 - k * 1e-4, a = k * 0.0061, tx = k, ty = -k;
    const double c = std::cos(a), s = std::sin(a);
    PF_FloatMatrix& m = row[static_cast<size_t>(i & 255)];
    m.mat[0][0] = sx * c;
    m.mat[0][1] = sx * s;
    m.mat[0][2] = 0;
    m.mat[1][0] = -sy * s;
    m.mat[1][1] = sy * c;
    m.mat[1][2] = 0;
    m.mat[2][0] = tx;
    m.mat[2][1] = ty;
    m.mat[2][2] = 1;
    benchmark::DoNotOptimize(m);
  }
  const auto t1 = std::chrono::steady_clock::now();
  benchmark::ClobberMemory();
  return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

void BM_FrameLayout(benchmark::State& state) {
  std::string error;
  auto session = FrameSession(state.range(0) != 0, &error);
  if (!session) {
    state.SkipWithError(error.c_str());
    return;
  }
  host::Host::Scope scope(&session->host());
  double build = 0, place = 0, floor = 0;
  int64_t samples = 0, peak = 0;
  for (auto _ : state) {
    EffectContext ctx(PF_Cmd_SMART_PRE_RENDER, &session->host().In(), &session->host().Out(),
                      nullptr, nullptr);
    double b = 0, p = 0;
    int64_t framePeak = 0;
    const int64_t n = LayoutFrame(ctx, &b, &p, &framePeak);
    if (n <= 0) {
      state.SkipWithError("the frame's layout failed");
      return;
    }
    const double f = FloorNs(n);
    state.SetIterationTime((b + p) * 1e-9);
    build += b;
    place += p;
    floor += f;
    samples += n;
    if (framePeak > peak) peak = framePeak;
  }
  const double perSample = (build + place) / static_cast<double>(samples);
  const double floorPerSample = floor / static_cast<double>(samples);
  state.counters["samples_per_frame"] = static_cast<double>(samples) / state.iterations();
  state.counters["build_ms"] = build / state.iterations() * 1e-6;
  state.counters["ns_per_sample"] = perSample;
  state.counters["placement_ns_per_sample"] = place / static_cast<double>(samples);
  state.counters["floor_ns_per_sample"] = floorPerSample;
  state.counters["ratio"] = perSample / floorPerSample;
  state.counters["placement_ratio"] = place / floor;
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1 << 20);
}
BENCHMARK(BM_FrameLayout)
    ->ArgName("mask_moves")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace tavro

BENCHMARK_MAIN();
