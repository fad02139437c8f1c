// What playback from the frames kept costs: one frame answered from the frame cache, through
// the request handlers alone and through HTTP on a local socket, for the ring example at
// 640 x 360 and at 1920 x 1080 (bench/ring_hd.json), at full size and at Half. The page
// plays at the composition's rate when one such answer (plus its drawing) fits in a frame's
// time: 33 ms at 30 fps. The last case runs with the C library told to keep freed buffers,
// as `tavro serve` does (tools/serve.cpp); it runs last, as that cannot be undone.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <string>

#include "bench/served_project.h"

namespace {

namespace fs = std::filesystem;
using tavro::host::serve::HttpRequest;

// The project served, and its frames asked for of the request handlers directly as well.
class Served : public tavro::bench::ServedProject {
 public:
  using ServedProject::ServedProject;
  size_t Handle(const std::string& frame, const std::string& res) {
    HttpRequest r;
    r.method = "GET";
    r.path = "/api/frame";
    r.query = {{"frame", frame}, {"quality", "play"}, {"res", res}};
    r.headers = {{"host", "127.0.0.1:" + std::to_string(port())},
                 {"cookie", "tavro_token=" + app().guard().token()}};
    const auto response = app().Handle(r);
    if (response.status != 200 || response.HeaderValue("X-Quality") != "full")
      throw std::runtime_error("the frame was not kept");
    return response.body.size();
  }
};

std::string Project(int64_t hd) {
  return (fs::path(TAVRO_SOURCE_DIR) / (hd ? "bench/ring_hd.json" : "examples/ring.json")).string();
}

// Arguments: hd (0: the ring at 640 x 360, 1: 1920 x 1080), res (1 full size, 2 Half),
// http (0: the handlers called directly, 1: through the socket), kept (1: freed buffers kept
// for reuse, as the tool has them).
void BM_KeptFrame(benchmark::State& state) {
  if (state.range(3)) {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
  }
  Served served(Project(state.range(0)));
  const std::string res = std::to_string(state.range(1));
  served.Get("/api/frame?frame=15&quality=full&res=" + res);  // rendered once, then kept
  const std::string play = "/api/frame?frame=15&quality=play&res=" + res;
  size_t bytes = 0;
  for (auto _ : state) bytes = state.range(2) ? served.Get(play) : served.Handle("15", res);
  state.counters["frame_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_KeptFrame)
    ->ArgNames({"hd", "res", "http", "kept"})
    ->Args({0, 1, 0, 0})
    ->Args({0, 1, 1, 0})
    ->Args({1, 1, 0, 0})
    ->Args({1, 1, 1, 0})
    ->Args({1, 2, 1, 0})
    ->Args({1, 1, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
