// Frames to files and layer images from them: a rendered ring frame (docs/ring-frame.png
// scaled to 1920 x 1080) written as `tavro render` writes it in every image format, and an
// 8-bit PNG written with the writer's speed settings and with the PNG library's defaults in
// the same run, reported as the ratio of their times and sizes. Then the frame read back as
// a layer: at its own depth (one copy) and through the 16-bit image that sheets use.
#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "host/core/files.h"
#include "host/media/image_read.h"
#include "host/media/image_write.h"
#include "host/media/movie_writer.h"
#include "host/pixels/world_convert.h"

namespace {

// OpenImageIO's description of an image: its size, channels, pixel type and attributes.
using ImageLayout = OIIO::ImageSpec;

using namespace tavro;
using host::Depth;
using host::OwnedWorld;

const std::string& Folder() {
  static const std::string folder = [] {
    const auto dir =
        std::filesystem::temp_directory_path() / ("tavro-frame-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir.string();
  }();
  return folder;
}

// The ring frame at 1920 x 1080 (every pixel three times each way) at depth.
const OwnedWorld& RingFrame(Depth depth) {
  static OwnedWorld worlds[3];
  OwnedWorld& w = worlds[depth == Depth::k8 ? 0 : depth == Depth::k16 ? 1 : 2];
  if (w.width() == 0) {
    host::LayerImage image;
    std::string error;
    if (!host::ReadLayerImage(std::string(TAVRO_SOURCE_DIR) + "/docs/ring-frame.png", &image,
                              &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    const auto small = host::WorldOfImage(image, depth, 1, 1);
    w = OwnedWorld(small->width() * 3, small->height() * 3, depth);
    const int bytes = host::BytesPerPixel(depth);
    for (int y = 0; y < w.height(); ++y) {
      const auto* from = static_cast<const uint8_t*>(small->world().data) +
                         static_cast<int64_t>(small->world().rowbytes) * (y / 3);
      auto* to =
          static_cast<uint8_t*>(w.world().data) + static_cast<int64_t>(w.world().rowbytes) * y;
      for (int x = 0; x < w.width(); ++x)
        std::memcpy(to + x * bytes, from + (x / 3) * bytes, bytes);
    }
  }
  return w;
}

void WriteFrame(benchmark::State& state, const char* name, Depth depth, int bits) {
  const OwnedWorld& world = RingFrame(depth);
  const std::string path = Folder() + "/" + name;
  std::string error;
  for (auto _ : state) {
    if (!host::WriteFrameImage(world.world(), path, bits, &error))
      state.SkipWithError(error.c_str());
  }
  state.counters["MB"] = std::filesystem::file_size(path) / 1e6;
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(WriteFrame, png8, "f.png", Depth::k8, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WriteFrame, png16, "f16.png", Depth::k16, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WriteFrame, tiff16, "f.tif", Depth::k16, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WriteFrame, exr_half, "h.exr", Depth::k32, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WriteFrame, exr_float, "f.exr", Depth::k32, 32)->Unit(benchmark::kMillisecond);

// The same 8-bit frame written by the frame writer and by the PNG writer at its defaults
// (zlib level 6, filters chosen per row), both from the world's rows: the speed-up of the
// writer's settings, and what it costs in size.
void Png8AgainstDefaults(benchmark::State& state) {
  const OwnedWorld& world = RingFrame(Depth::k8);
  const std::string fast = Folder() + "/fast.png", slow = Folder() + "/slow.png";
  host::WorldView v;
  if (host::ViewOf(world.get(), &v) != PF_Err_NONE) {
    state.SkipWithError("the ring frame is not a world");
    return;
  }
  double fast_s = 0, slow_s = 0;
  std::string error;
  std::vector<uint8_t> row(static_cast<size_t>(v.width) * 4);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!host::WriteFrameImage(world.world(), fast, 8, &error)) state.SkipWithError(error.c_str());
    auto t1 = std::chrono::steady_clock::now();
    // Written the same way, to a temporary file flushed and renamed.
    const bool ok = host::WriteFileAtomically(
        slow,
        [&](const std::string& temp, std::string*) {
          ImageLayout layout(v.width, v.height, 4, OIIO::TypeDesc::UINT8);
          layout.attribute("oiio:UnassociatedAlpha", 1);
          auto out = OIIO::ImageOutput::create("png");
          out->open(temp, layout);
          for (int y = 0; y < v.height; ++y) {
            const uint8_t* px = v.Row(y);
            for (int x = 0; x < v.width; ++x) {
              for (int c = 0; c < 4; ++c) row[x * 4 + c] = px[x * 4 + (c + 1) % 4];
            }
            out->write_scanline(y, 0, OIIO::TypeDesc::UINT8, row.data());
          }
          return out->close();
        },
        &error);
    if (!ok) state.SkipWithError(error.c_str());
    auto t2 = std::chrono::steady_clock::now();
    fast_s += std::chrono::duration<double>(t1 - t0).count();
    slow_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["fast_ms"] = fast_s / n * 1e3;
  state.counters["default_ms"] = slow_s / n * 1e3;
  state.counters["speedup"] = slow_s / fast_s;
  state.counters["size_ratio"] = static_cast<double>(std::filesystem::file_size(fast)) /
                                 static_cast<double>(std::filesystem::file_size(slow));
}
BENCHMARK(Png8AgainstDefaults)->Unit(benchmark::kMillisecond)->Iterations(10);

// The frame read as a layer image: once at its depth and shared as the 8-bit world, against
// the 16-bit image and its conversion (the way layers were read before).
void ReadLayer(benchmark::State& state) {
  const std::string path = Folder() + "/read.png";
  std::string error;
  if (!host::WriteFrameImage(RingFrame(Depth::k8).world(), path, 8, &error)) std::abort();
  const bool at_depth = state.range(0) == 1;
  for (auto _ : state) {
    if (at_depth) {
      host::LayerImage image;
      if (!host::ReadLayerImage(path, &image, &error)) state.SkipWithError(error.c_str());
      benchmark::DoNotOptimize(host::WorldOfImage(image, Depth::k8, 1, 1));
    } else {
      host::Rgba16Image image;
      if (!host::ReadRgba16Image(path, &image, &error)) state.SkipWithError(error.c_str());
      benchmark::DoNotOptimize(host::WorldFromImage(image, Depth::k8));
    }
  }
  state.SetLabel(at_depth ? "at its depth, one copy" : "through 16 bits, two copies");
}
BENCHMARK(ReadLayer)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
