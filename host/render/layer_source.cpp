/*
 * Serves layer checkouts with pixel worlds made on demand. Create reads the stills once;
 * CheckoutLayer builds a key from the layer, the file number and the thread's target, finds or
 * adds a slot for it, and lets Make fill that slot. mutex_ guards the slot map and the checkouts,
 * while a slot's own mutex covers the slow making of its world. A checkout holds a reference in
 * out_ until CheckinLayer drops it, so a world can leave the map while still in use.
 */
#include "host/render/layer_source.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "host/media/image_read.h"
#include "host/pixels/world_convert.h"

namespace tavro::host {
namespace {

thread_local const RenderTarget* tTarget = nullptr;

// The target of the call running on this thread.
RenderTarget CurrentTarget(Host& host) {
  if (tTarget != nullptr) return *tTarget;
  const PF_InData& in = host.CallIn();
  // Turns a scale fraction into a divisor: 1/2 gives 2, and so does 2/3, since 1.5 rounds up. A
  // zero or negative term gives 1.
  auto factor = [](const PF_RationalScale& r) {
    return r.num > 0 && r.den > 0
               ? std::max<int>(1, static_cast<int>(std::lround(static_cast<double>(r.den) / r.num)))
               : 1;
  };
  return RenderTarget{Depth::k8, factor(in.downsample_x), factor(in.downsample_y)};
}

PF_RationalScale AspectRatio(double aspect) {
  // Written as a negation so that NaN, which compares false, also falls back to square pixels.
  if (!(aspect > 0) || !std::isfinite(aspect)) return {1, 1};
  const A_u_long den = 10000;
  return {static_cast<A_long>(std::lround(aspect * den)), den};
}

}  // namespace

// Points at the scope's own copy, so the target passed in may be a temporary. Nested scopes must
// end in reverse order on the thread that made them.
RenderTargetScope::RenderTargetScope(const RenderTarget& target)
    : previous_(tTarget), target_(target) {
  tTarget = &target_;
}
RenderTargetScope::~RenderTargetScope() { tTarget = previous_; }

// Rounds up so that a partial pixel still counts: 1081 at factor 2 gives 541.
int DownsampledSide(int side, int factor) {
  return factor <= 1 ? side : (side + factor - 1) / factor;
}

ProjectLayerSource::ProjectLayerSource(Host& host, const Project& project)
    : host_(host),
      layers_(project.layers),
      time_(project.composition.time),
      aspect_(AspectRatio(project.composition.pixel_aspect)) {}

ProjectLayerSource::~ProjectLayerSource() = default;

std::unique_ptr<ProjectLayerSource> ProjectLayerSource::Create(Host& host, const Project& project,
                                                               std::string* error) {
  std::unique_ptr<ProjectLayerSource> source(new ProjectLayerSource(host, project));
  source->images_.resize(source->layers_.size());
  for (size_t i = 0; i < source->layers_.size(); ++i) {
    const ProjectLayer& layer = source->layers_[i];
    if (layer.solid || layer.sequence) continue;
    std::string why;
    if (!ReadLayerImage(layer.image_path, &source->images_[i], &why)) {
      *error =
          "layer \"" + layer.name + "\": cannot read its image " + layer.image_path + ": " + why;
      return nullptr;
    }
  }
  return source;
}

// Runs with the slot's mutex held and a layer number CheckoutLayer has checked. On failure *world
// is left unset, so the next checkout of the key tries again.
PF_Err ProjectLayerSource::Make(const Key& key, std::shared_ptr<const OwnedWorld>* world) {
  const auto& [layer, number, depth, fx, fy] = key;
  const size_t i = static_cast<size_t>(layer - 1);
  const ProjectLayer& l = layers_[i];
  try {
    if (l.solid) {
      *world = std::make_shared<OwnedWorld>(
          SolidWorld(DownsampledSide(l.width, fx), DownsampledSide(l.height, fy), l.color, depth));
      return PF_Err_NONE;
    }
    if (!l.sequence) {
      *world = WorldOfImage(images_[i], depth, fx, fy);
      return PF_Err_NONE;
    }
    // At full size and the file's depth the world is the image as read: one copy.
    LayerImage image;
    std::string why;
    const std::string file = l.sequence->FileOf(number);
    if (!ReadLayerImage(file, &image, &why) || image.width != l.width || image.height != l.height) {
      if (why.empty()) why = file + ": no longer the size of the sequence's first file";
      // Taken while the slot's mutex is held. CheckoutLayer lets go of mutex_ before locking a
      // slot; nesting them the other way round could deadlock.
      std::lock_guard<std::mutex> lock(mutex_);
      problem_ = "layer \"" + l.name + "\": cannot read its image " + why;
      return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    *world = WorldOfImage(image, depth, fx, fy);
    return PF_Err_NONE;
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  }
}

// Needs mutex_ held. Erases the least recently checked out sequence worlds; file number -1 marks
// stills and solids, which stay. A ninth sequence key costs one entry, and not the new one, whose
// stamp is the highest.
void ProjectLayerSource::ForgetOldSequenceWorlds() {
  size_t kept = 0;
  for (const auto& [key, slot] : worlds_) kept += std::get<1>(key) >= 0 ? 1 : 0;
  while (kept > kKeptSequenceWorlds) {
    auto oldest = worlds_.end();
    for (auto it = worlds_.begin(); it != worlds_.end(); ++it) {
      if (std::get<1>(it->first) >= 0 &&
          (oldest == worlds_.end() || it->second->used < oldest->second->used)) {
        oldest = it;
      }
    }
    worlds_.erase(oldest);
    --kept;
  }
}

PF_Err ProjectLayerSource::CheckoutLayer(int layer, double seconds, PF_LayerDef* world) {
  if (auto fault = host_.faults().Hit(kind::kLayerCheckout)) return *fault;
  if (layer < 1 || layer > static_cast<int>(layers_.size())) return PF_Err_INVALID_INDEX;
  const RenderTarget t = CurrentTarget(host_);
  const ProjectLayer& l = layers_[static_cast<size_t>(layer - 1)];
  // Stills and solids are file -1; a time between frames shows the frame it falls in.
  int64_t number = -1;
  if (l.sequence) {
    // The small addition absorbs rounding: 11.9999999 becomes 12.0000009 and shows frame 12, not
    // 11.
    const double frame = std::floor(time_.Frame(seconds) + 1e-6);
    // Casting NaN or a value beyond int64_t is undefined, hence frame 0 or the clamp.
    number = l.sequence->NumberAt(
        std::isfinite(frame) ? static_cast<int64_t>(std::clamp(frame, -1e15, 1e15)) : 0);
  }
  const Key key{layer, number, t.depth, t.downsample_x, t.downsample_y};
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<Slot>& s = worlds_[key];
    if (s == nullptr) s = std::make_shared<Slot>();
    s->used = ++clock_;
    slot = s;
    if (number >= 0) ForgetOldSequenceWorlds();
  }
  std::shared_ptr<const OwnedWorld> made;
  {
    std::lock_guard<std::mutex> lock(slot->mutex);
    if (slot->world == nullptr) {
      if (PF_Err err = Make(key, &slot->world)) return err;
    }
    made = slot->world;
  }
  // The struct copy would overwrite the caller's dephault, so it is kept aside and put back.
  const A_long dephault = world->dephault;
  *world = made->world();
  world->pix_aspect_ratio = aspect_;
  world->dephault = dephault;
  std::lock_guard<std::mutex> lock(mutex_);
  // One world can be out several times under the same pixel pointer, hence a multimap entry per
  // checkout.
  out_.emplace(world->data, std::move(made));
  return PF_Err_NONE;
}

// Finds the checkout by its pixel pointer, so world->data must be as CheckoutLayer left it. One
// entry goes at a time; an unknown pointer removes nothing.
void ProjectLayerSource::CheckinLayer(int /*layer*/, PF_LayerDef* world) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = out_.find(world->data);
  if (it != out_.end()) out_.erase(it);
  const A_long dephault = world->dephault;
  *world = PF_LayerDef{};
  world->dephault = dephault;
}

bool ProjectLayerSource::SizeAt(int layer, int* width, int* height) const {
  if (layer < 1 || layer > static_cast<int>(layers_.size())) return false;
  const RenderTarget target = CurrentTarget(host_);
  const ProjectLayer& l = layers_[static_cast<size_t>(layer - 1)];
  *width = DownsampledSide(l.width, target.downsample_x);
  *height = DownsampledSide(l.height, target.downsample_y);
  return true;
}

int ProjectLayerSource::Outstanding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(out_.size());
}

std::string ProjectLayerSource::Problem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return problem_;
}

}  // namespace tavro::host
