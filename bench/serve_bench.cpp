// Latency of `tavro serve` as the page sees it, through its HTTP interface on a local
// socket: a slider change as the page makes it (POST /api/edit, one round trip answered with
// state and frame), and as separate requests (POST /api/set, then GET /api/frame), at draft
// and at full quality, for the ring example at 640 x 360 and scaled to
// 1920 x 1080; and a mouse drag on a curve editor (POST /api/mouse) followed by the redrawn
// panel picture (GET /api/panel). One iteration is one such round trip; the time reported is
// wall-clock time per round trip.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/served_project.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The ring example, or the same scene three times as large.
std::string RingProject(int scale) {
  std::ifstream in(fs::path(TAVRO_SOURCE_DIR) / "examples" / "ring.json");
  json ring = json::parse(in);
  if (scale != 1) {
    for (const char* side : {"width", "height"})
      ring["composition"][side] = ring["composition"][side].get<int>() * scale;
    for (json& layer : ring["layers"]) {
      if (layer.contains("solid"))
        for (const char* side : {"width", "height"})
          layer["solid"][side] = layer["solid"][side].get<int>() * scale;
      if (!layer.contains("masks")) continue;
      for (json& mask : layer["masks"])
        for (json& v : mask["vertices"]) {
          for (const char* k : {"x", "y"}) v[k] = v[k].get<double>() * scale;
          for (const char* k : {"in", "out"})
            for (json& c : v[k]) c = c.get<double>() * scale;
        }
    }
  }
  const fs::path path = fs::temp_directory_path() / ("serve_bench_" + std::to_string(getpid()) +
                                                     "_" + std::to_string(scale) + ".json");
  std::ofstream(path) << ring.dump(2);
  return path.string();
}

// The ring's file, removed when the benchmark is done with it.
class RingFile {
 public:
  explicit RingFile(int scale) : path_(RingProject(scale)) {}
  ~RingFile() { fs::remove(path_); }
  RingFile(const RingFile&) = delete;
  RingFile& operator=(const RingFile&) = delete;

 protected:
  std::string path_;
};

// The ring at scale served; its file goes once the server has stopped.
class Served : private RingFile, public tavro::bench::ServedProject {
 public:
  explicit Served(int scale) : RingFile(scale), ServedProject(path_) {}
};

// Slider change -> new frame. Arguments: scale (1: 640 x 360, 3: 1920 x 1080), draft (1) or
// full (0).
void BM_SliderToFrame(benchmark::State& state) {
  Served served(static_cast<int>(state.range(0)));
  const std::string frame =
      std::string("/api/frame?frame=15&quality=") + (state.range(1) ? "draft" : "full");
  int reps = 16;
  size_t bytes = 0;
  for (auto _ : state) {
    reps = reps == 16 ? 17 : 16;
    served.Post("/api/set", {{"index", 13}, {"value", reps}, {"frame", 15}});
    bytes = served.Get(frame);
  }
  state.counters["frame_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SliderToFrame)
    ->ArgNames({"scale", "draft"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({3, 1})
    ->Args({3, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A slider step as the page makes it: one POST /api/edit answered with the new state and the
// frame (the editors' picture is fetched only when its version changes, which a slider does
// not). Arguments as above.
void BM_PageSliderStep(benchmark::State& state) {
  Served served(static_cast<int>(state.range(0)));
  const char* quality = state.range(1) ? "draft" : "full";
  int reps = 16;
  size_t bytes = 0;
  for (auto _ : state) {
    reps = reps == 16 ? 17 : 16;
    bytes = served
                .Post("/api/edit",
                      {{"index", 13}, {"value", reps}, {"frame", 15}, {"quality", quality}})
                .size();
  }
  state.counters["view_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PageSliderStep)
    ->ArgNames({"scale", "draft"})
    ->Args({1, 1})
    ->Args({3, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A scrub step as the page makes it: one GET /api/view, the values at the frame and the draft
// frame, on the ring at 640 x 360.
void BM_PageScrubStep(benchmark::State& state) {
  Served served(1);
  int frame = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    frame = (frame + 7) % 60;
    bytes = served.Get("/api/view?quality=draft&frame=" + std::to_string(frame));
  }
  state.counters["view_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PageScrubStep)->Unit(benchmark::kMillisecond)->UseRealTime();

// Mouse drag on the "Opacity (TP)" editor -> redrawn panel picture.
void BM_EditorDragToPicture(benchmark::State& state) {
  Served served(1);
  const json s = json::parse(served.Post("/api/set", {{"index", 13}, {"value", 16}, {"frame", 0}}));
  json control;
  for (const json& c : s["panel"]["controls"])
    if (c["name"] == "Opacity (TP)") control = c;
  const double x0 = control["plot"][0], y0 = control["plot"][1];
  const double x1 = control["plot"][2], y1 = control["plot"][3];
  auto at = [&](const char* type, double x, double y) {
    return json{{"type", type}, {"x", x0 + (x1 - x0) * x}, {"y", y0 + (y1 - y0) * y}, {"frame", 0}};
  };
  served.Post("/api/mouse", at("press", 1.0 / 3, 1.0));
  double y = 1.0;
  for (auto _ : state) {
    y = y > 0.5 ? 0.4 : 0.9;
    served.Post("/api/mouse", at("drag", 1.0 / 3, y));
    served.Get("/api/panel");
  }
  served.Post("/api/mouse", at("release", 1.0 / 3, y));
}
BENCHMARK(BM_EditorDragToPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
