// host/render: the two render protocols as a host drives them, the layers they read, the
// frame the user sees, and frames on several threads. The folder includes host/core,
// host/params, host/masks, host/pixels, host/project and itself.
//
// This file: the project's layers as worlds, for layer parameters (and the effect's own
// layer, parameter 0) at the render's depth and downsampling; an image sequence shows the
// file of the frame checked out.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "host/params/param_store.h"
#include "host/pixels/image.h"
#include "host/pixels/world.h"
#include "host/project/project.h"

namespace tavro::host {

namespace kind {
inline constexpr const char* kLayerCheckout = "layer_checkout";
}  // namespace kind

// What a render thread is drawing at: the depth of its worlds and its downsampling. Layer
// checkouts made on a thread without one are 8 bits per channel at the downsampling of the
// call's input record.
struct RenderTarget {
  Depth depth = Depth::k8;
  int downsample_x = 1;  // render at 1 / downsample_x of the width
  int downsample_y = 1;
};
// Sets this thread's target for its lifetime.
class RenderTargetScope {
 public:
  explicit RenderTargetScope(const RenderTarget& target);
  ~RenderTargetScope();
  RenderTargetScope(const RenderTargetScope&) = delete;
  RenderTargetScope& operator=(const RenderTargetScope&) = delete;

 private:
  const RenderTarget* previous_;
  RenderTarget target_;
};

class ProjectLayerSource : public LayerSource {
 public:
  // Reads every still image of the project now, so that a missing or broken file is found
  // before any frame is drawn (the files of a sequence had their headers read with the
  // project, and are read when a frame shows them). Null with *error naming the layer and
  // the file.
  [[nodiscard]] static std::unique_ptr<ProjectLayerSource> Create(Host& host,
                                                                  const Project& project,
                                                                  std::string* error);
  ~ProjectLayerSource() override;

  // LayerSource. The world is shared by every checkout of the same layer, file, depth and
  // downsampling, and must not be written to; its pixel aspect is the composition's. A
  // sequence's file that cannot be read any more gives PF_Err_INTERNAL_STRUCT_DAMAGED, and
  // Problem() says why.
  [[nodiscard]] PF_Err CheckoutLayer(int layer, double seconds, PF_LayerDef* world) override;
  void CheckinLayer(int layer, PF_LayerDef* world) override;

  // The size of layer (1-based) at this thread's target; false for no such layer.
  bool SizeAt(int layer, int* width, int* height) const;
  PF_RationalScale PixelAspect() const { return aspect_; }
  // Checkouts not checked in yet.
  int Outstanding() const;
  // Why the last checkout that failed to read its file failed; empty when none has.
  std::string Problem() const;

  // Worlds of sequence files kept for later checkouts beside those checked out.
  static constexpr size_t kKeptSequenceWorlds = 8;

 private:
  // A world made once, by the first checkout that needs it, outside the lock of the map.
  struct Slot {
    std::mutex mutex;
    std::shared_ptr<const OwnedWorld> world;
    uint64_t used = 0;
  };
  using Key = std::tuple<int, int64_t, Depth, int, int>;  // layer, file number, target

  ProjectLayerSource(Host& host, const Project& project);
  PF_Err Make(const Key& key, std::shared_ptr<const OwnedWorld>* world);
  void ForgetOldSequenceWorlds();

  Host& host_;
  std::vector<ProjectLayer> layers_;
  std::vector<LayerImage> images_;  // per layer; empty for solids and sequences
  TimeBase time_;
  PF_RationalScale aspect_{1, 1};
  mutable std::mutex mutex_;
  std::map<Key, std::shared_ptr<Slot>> worlds_;
  // Worlds checked out, by their pixels: they live until checked in, kept or not.
  std::multimap<const void*, std::shared_ptr<const OwnedWorld>> out_;
  uint64_t clock_ = 0;
  std::string problem_;
};

}  // namespace tavro::host
