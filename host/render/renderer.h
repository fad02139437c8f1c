// host/render: frames rendered as a host renders them. This header is the folder's entry: a
// Renderer drives one frame through either protocol and many frames as a batch; beside it
// smart_server.h serves the smart render's callbacks, frame_batch.h runs many frames on
// threads and commits them in order (through ordered_pipeline.h), layer_source.h gives the
// project's layers as the module checks them out, render_rect.h the rectangles both share.
//
// The older protocol: PF_Cmd_FRAME_SETUP with the region wanted, an output buffer expanded as
// the module asks, PF_Cmd_RENDER, PF_Cmd_FRAME_SETDOWN. The smart one:
// PF_Cmd_SMART_PRE_RENDER with checkout_layer, PF_Cmd_SMART_RENDER with the layers' pixels and
// the output, the pre-render data freed through the module's delete function. Then the
// effect's output is placed into the composition over its background. Frames may be
// rendered on several threads at once, each with its own input and output records, worlds and
// checkouts.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/params/param_store.h"
#include "host/pixels/pixel_server.h"
#include "host/project/project.h"
#include "host/render/frame_batch.h"
#include "host/render/layer_source.h"
#include "host/render/smart_server.h"

namespace tavro::host {

enum class Protocol { kSmart, kLegacy };

struct RenderSettings {
  Protocol protocol = Protocol::kSmart;
  Depth depth = Depth::k8;
  int downsample_x = 1;
  int downsample_y = 1;
  bool high_quality = true;
  // The composition's background under the effect's output: straight RGBA, 8 bits; with
  // checker, a checkerboard of two greys instead, for looking at what is transparent.
  PF_Pixel background{0, 0, 0, 0};
  bool checker = false;
};

class Renderer {
 public:
  // Serves the session's host: the pixel engine, the project's layers and the smart
  // callbacks are attached until the renderer goes. Null with *error when a layer's image
  // cannot be read.
  [[nodiscard]] static std::unique_ptr<Renderer> Create(Host& host, ParamStore& store,
                                                        const Project& project, std::string* error);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // One frame of the composition, the size of the composition at the downsampling. Safe to
  // call from several threads at once (the host's own records are read, never written).
  // False with *error saying what failed.
  [[nodiscard]] bool RenderFrame(double frame, const RenderSettings& settings, OwnedWorld* result,
                                 std::string* error);
  // The effect's output alone, before the composition: the world and where its pixel
  // (0, 0) lies in the layer's pixels.
  [[nodiscard]] bool RenderEffect(double frame, const RenderSettings& settings, OwnedWorld* output,
                                  PF_Point* origin, std::string* error);

  // frames on `threads` threads; done(i, world) is called for frames[i] as it is finished
  // (on the rendering thread, one call at a time) and returns false with *error to stop.
  // False with the first failure's message.
  using FrameDone = std::function<bool(size_t index, OwnedWorld& world, std::string* error)>;
  [[nodiscard]] bool RenderFrames(const std::vector<double>& frames, const RenderSettings& settings,
                                  int threads, const FrameDone& done, std::string* error);

  // frames as one batch (RunFrameBatch, host/render/frame_batch.h): on at most `threads`
  // threads, every frame before the first that fails or is stopped committed in order.
  // kFailed with the message of the first frame that failed, kStopped when should_stop said
  // so; *frame_at is the index of the frame that failed or was stopped.
  [[nodiscard]] RenderOutcome Render(const std::vector<double>& frames,
                                     const RenderSettings& settings, int threads,
                                     const FrameWork& work, std::string* error, size_t* frame_at);

  // Layer checkouts and pre-render data the module left behind, which the host took back.
  int64_t Leaks() const { return leaks_.load(); }
  PixelServer& pixels() { return *pixels_; }
  ProjectLayerSource& layers() { return *layers_; }

 private:
  Renderer(Host& host, ParamStore& store, const Project& project);
  [[nodiscard]] PF_Err Legacy(PF_InData& in, OwnedWorld* output, PF_Point* origin);
  [[nodiscard]] PF_Err Smart(FrameJob& job, PF_InData& in, OwnedWorld* output, PF_Point* origin);

  Host& host_;
  ParamStore& store_;
  Composition composition_;
  std::unique_ptr<PixelServer> pixels_;
  std::unique_ptr<ProjectLayerSource> layers_;
  std::unique_ptr<SmartServer> smart_;
  std::atomic<int64_t> leaks_{0};
};

}  // namespace tavro::host
