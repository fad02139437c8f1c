// Frames of examples/ring.json scaled to 1920 x 1080, rendered as `tavro render` renders
// them: frames per second on one thread and on all cores, and the module's own share of a
// frame (plan and placement, measured by the same layout code through tavro plan's probe)
// against the whole frame; one heavy frame on one thread and on all. Then frames of many instances
// with 256 samples each: their peak memory as the count grows, and the time the host waits for a
// frame of days to stop.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/render/renderer.h"
#include "host/session/session.h"
#include "probe/plan_probe.h"

namespace {

using namespace tavro;

// ring.json with every size and position times 3, written under name with the changes given
// to the effect's parameters and the arrow's size.
std::string HdRing(const std::string& name = "tavro_bench_ring_hd.json",
                   const nlohmann::ordered_json& params = {}, int arrow_side = 0) {
  std::ifstream in(std::string(TAVRO_SOURCE_DIR) + "/examples/ring.json");
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(in);
  j["composition"]["width"] = 1920;
  j["composition"]["height"] = 1080;
  auto& ring = j["layers"][0];
  ring["solid"]["width"] = 1920;
  ring["solid"]["height"] = 1080;
  for (auto& v : ring["masks"][0]["vertices"]) {
    v["x"] = v["x"].get<double>() * 3;
    v["y"] = v["y"].get<double>() * 3;
    for (const char* k : {"in", "out"})
      for (auto& c : v[k]) c = c.get<double>() * 3;
  }
  auto& arrow = j["layers"][1]["solid"];
  arrow["width"] = arrow_side > 0 ? arrow_side : arrow["width"].get<int>() * 3;
  arrow["height"] = arrow_side > 0 ? arrow_side : arrow["height"].get<int>() * 3;
  for (const auto& [key, value] : params.items()) j["effect"]["params"][key] = value;
  const std::string path = "/tmp/" + name;
  std::ofstream(path) << j.dump();
  return path;
}

struct Rig {
  std::unique_ptr<host::Session> session;
  std::unique_ptr<host::Renderer> renderer;
  explicit Rig(const std::string& project = HdRing()) {
    std::string error;
    host::SessionOptions o;
    o.module_path = TAVRO_MODULE_PATH;
    session = host::Session::OpenProject(project, o, &error);
    if (session)
      renderer =
          host::Renderer::Create(session->host(), session->params(), session->project(), &error);
    if (!renderer) std::fprintf(stderr, "%s\n", error.c_str());
  }
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

void BM_RenderFrames(benchmark::State& state) {
  Rig& rig = TheRig();
  const int threads = static_cast<int>(state.range(0));
  std::vector<double> frames;
  for (int f = 0; f < 2 * threads; ++f) frames.push_back(f);
  host::RenderSettings s;
  std::string error;
  for (auto _ : state) {
    if (!rig.renderer->RenderFrames(
            frames, s, threads, [](size_t, host::OwnedWorld&, std::string*) { return true; },
            &error))
      state.SkipWithError(error.c_str());
  }
  state.counters["fps"] = benchmark::Counter(
      static_cast<double>(frames.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderFrames)
    ->Arg(1)
    ->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One heavy frame, 200 instances of a 512 x 512 layer with motion blur, on 1 thread and on
// all cores: the rows of the frame's draws share the render's threads. speed_up is the time
// on one thread over the time on this many (the one-thread run comes first).
void BM_OneHeavyFrame(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const nlohmann::ordered_json params = {
      {"Repetitions", 200},
      {"Motion Blur Limit", "High"},
      {"Scale", 100},
      {"Phase", {{"keyframes", {{{"frame", 0}, {"value", 0}}, {{"frame", 1}, {"value", 360}}}}}}};
  Rig rig(HdRing("tavro_bench_heavy.json", params, 512));
  host::RenderSettings s;
  host::FrameWork work;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    size_t at = 0;
    if (rig.renderer->Render({0}, s, threads, work, &error, &at) != host::RenderOutcome::kDone)
      state.SkipWithError(error.c_str());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      std::max<double>(1, static_cast<double>(state.iterations()));
  static double one_thread = 0;
  if (threads == 1) one_thread = seconds;
  state.counters["threads"] = threads;
  if (one_thread > 0) state.counters["speed_up"] = one_thread / seconds;
}
BENCHMARK(BM_OneHeavyFrame)
    ->Arg(1)
    ->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The module's own work of one frame: the plan, the paths, the random tables and every
// instance placed, without a pixel drawn (a frame's render places them twice).
void BM_ModuleWorkOfAFrame(benchmark::State& state) {
  Rig& rig = TheRig();
  std::string error;
  for (auto _ : state) {
    probe::PlannedFrame plan;
    if (!probe::PlanFrame(*rig.session, &plan, &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_ModuleWorkOfAFrame)->Unit(benchmark::kMillisecond);

// The process's peak resident memory so far, in MB.
double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

// N instances with 256 motion blur samples each, of a 2000 x 2000 layer at 1 % scale: the
// memory a frame takes stays where it is as N grows 100 times (the counter is the peak so
// far, so a later, larger N that needed more would raise it).
void BM_ManyInstancesWithAllSamples(benchmark::State& state) {
  const auto n = state.range(0);
  const nlohmann::ordered_json params = {
      {"Repetitions", n},
      {"Motion Blur Limit", "Ridiculous"},
      {"Scale", 1},
      {"Phase", {{"keyframes", {{{"frame", 0}, {"value", 0}}, {{"frame", 1}, {"value", 3600}}}}}}};
  Rig rig(HdRing("tavro_bench_many.json", params, 2000));
  host::RenderSettings s;
  std::string error;
  for (auto _ : state) {
    host::OwnedWorld world;
    if (!rig.renderer->RenderFrame(0, s, &world, &error)) state.SkipWithError(error.c_str());
  }
  state.counters["instances"] = static_cast<double>(n);
  state.counters["peak_MB"] = PeakMegabytes();
}
BENCHMARK(BM_ManyInstancesWithAllSamples)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Stops a frame at its first step.
struct StopAtOnce : host::Interruption {
  bool ShouldStop() override { return true; }
  void Progress(A_long, A_long) override {}
};

// 10,000 instances of a 2000 x 2000 layer filling the frame with 256 samples each would
// render for days; stopped by the host, the time is the pre-render's placing of every
// sample before the render asks whether to go on.
void BM_HugeFrameStopped(benchmark::State& state) {
  const nlohmann::ordered_json params = {
      {"Repetitions", 10000}, {"Motion Blur Limit", "Ridiculous"}, {"Scale", 100}};
  Rig rig(HdRing("tavro_bench_huge.json", params, 2000));
  host::RenderSettings s;
  std::string error;
  StopAtOnce stop;
  const host::ScopedInterruption scope(&stop);
  for (auto _ : state) {
    host::OwnedWorld world;
    if (rig.renderer->RenderFrame(0, s, &world, &error))
      state.SkipWithError("the frame was not stopped");
  }
  state.counters["peak_MB"] = PeakMegabytes();
}
BENCHMARK(BM_HugeFrameStopped)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
