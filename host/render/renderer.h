// Frames rendered as a host renders them: the older protocol (PF_Cmd_FRAME_SETUP with the
// region wanted, an output buffer expanded as the module asks, PF_Cmd_RENDER,
// PF_Cmd_FRAME_SETDOWN) or the smart one (PF_Cmd_SMART_PRE_RENDER with checkout_layer,
// PF_Cmd_SMART_RENDER with the layers' pixels and the output, the pre-render data freed
// through the module's delete function); then the effect's output placed into the
// composition over its background. Frames may be rendered on several threads at once, each
// with its own input and output records, worlds and checkouts.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/params/param_store.h"
#include "host/pixels/pixel_server.h"
#include "host/project/project.h"
#include "host/render/layer_source.h"
#include "hostapi/pf_smart_render.h"

namespace tavro::host {

namespace kind {
inline constexpr const char* kCheckoutLayer = "checkout_layer";
inline constexpr const char* kCheckoutLayerPixels = "checkout_layer_pixels";
inline constexpr const char* kCheckinLayerPixels = "checkin_layer_pixels";
inline constexpr const char* kCheckoutOutput = "checkout_output";
}  // namespace kind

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

// What becomes of rendered frames, for Renderer::Render. finish runs on any thread, for
// frames in any order, outside any lock: the place for the slow work of a frame (encoding,
// writing under a temporary name); it may empty the world to give its memory back early.
// commit then runs one frame at a time, in frame order, with what finish left of the world.
// Either returns false with *error to stop the render.
struct FrameWork {
  std::function<bool(size_t index, OwnedWorld& world, std::string* error)> finish;
  std::function<bool(size_t index, OwnedWorld& world, std::string* error)> commit;
  // Asked before a frame starts, whenever the module asks whether to stop, and when the
  // frame is drawn, with the seconds the frame has taken so far: true stops the render, and
  // the frame is not committed.
  std::function<bool(size_t index, double seconds)> should_stop;
  // How far a frame is, as the module reports it (`done` of `total` instances); any thread.
  std::function<void(size_t index, A_long done, A_long total)> progress;
};

enum class RenderOutcome { kDone, kFailed, kStopped };

struct FrameJob;

// The smart render's callbacks. Each call finds the frame its thread is rendering; counted
// and failable under the kinds above.
class SmartServer {
 public:
  SmartServer(Host& host, ParamStore& store, ProjectLayerSource& layers);

  [[nodiscard]] PF_Err CheckoutLayer(PF_ParamIndex index, A_long checkout_id,
                                     const PF_RenderRequest* req, A_long what_time,
                                     A_long time_step, A_u_long time_scale,
                                     PF_CheckoutResult* result);
  [[nodiscard]] PF_Err CheckoutLayerPixels(A_long checkout_id, PF_EffectWorld** pixels);
  [[nodiscard]] PF_Err CheckinLayerPixels(A_long checkout_id);
  [[nodiscard]] PF_Err CheckoutOutput(PF_EffectWorld** output);

  PF_PreRenderCallbacks* PreRender() { return &pre_render_; }
  PF_SmartRenderCallbacks* Render() { return &render_; }

 private:
  // The layer number a layer parameter holds at a time: 0 for none, -1 for no layer
  // parameter at that index.
  int LayerAt(PF_ParamIndex index, A_long time, A_u_long scale);

  Host& host_;
  ParamStore& store_;
  ProjectLayerSource& layers_;
  PF_PreRenderCallbacks pre_render_{};
  PF_SmartRenderCallbacks render_{};
};

class Renderer {
 public:
  // Serves the session's host: the pixel engine, the project's layers and the smart
  // callbacks are attached until the renderer goes. Null with *error when a layer's image
  // cannot be read.
  static std::unique_ptr<Renderer> Create(Host& host, ParamStore& store, const Project& project,
                                          std::string* error);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // One frame of the composition, the size of the composition at the downsampling. Safe to
  // call from several threads at once (the host's own records are read, never written).
  // False with *error saying what failed.
  bool RenderFrame(double frame, const RenderSettings& settings, OwnedWorld* result,
                   std::string* error);
  // The effect's output alone, before the composition: the world and where its pixel
  // (0, 0) lies in the layer's pixels.
  bool RenderEffect(double frame, const RenderSettings& settings, OwnedWorld* output,
                    PF_Point* origin, std::string* error);

  // frames on `threads` threads; done(i, world) is called for frames[i] as it is finished
  // (on the rendering thread, one call at a time) and returns false with *error to stop.
  // False with the first failure's message.
  using FrameDone = std::function<bool(size_t index, OwnedWorld& world, std::string* error)>;
  bool RenderFrames(const std::vector<double>& frames, const RenderSettings& settings, int threads,
                    const FrameDone& done, std::string* error);

  // frames on at most `threads` threads of one oneTBB arena, which the pixel engine's own
  // loops share, with at most `threads` frames in flight so that memory stays bounded.
  // kFailed with the message of the first frame that failed, kStopped when should_stop said
  // so; *frame_at is the index of the frame that failed or was stopped.
  RenderOutcome Render(const std::vector<double>& frames, const RenderSettings& settings,
                       int threads, const FrameWork& work, std::string* error, size_t* frame_at);

  // Layer checkouts and pre-render data the module left behind, which the host took back.
  int64_t Leaks() const { return leaks_.load(); }
  PixelServer& pixels() { return *pixels_; }
  ProjectLayerSource& layers() { return *layers_; }

 private:
  Renderer(Host& host, ParamStore& store, const Project& project);
  [[nodiscard]] PF_Err Legacy(FrameJob& job, PF_InData& in, OwnedWorld* output, PF_Point* origin);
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
