#include "host/render/layer_source.h"

#include <cmath>

#include "host/pixels/world_convert.h"

namespace tavro::host {
namespace {

thread_local const RenderTarget* tTarget = nullptr;

// The target of the call running on this thread.
RenderTarget CurrentTarget(Host& host) {
  if (tTarget != nullptr) return *tTarget;
  const PF_InData& in = host.CallIn();
  auto factor = [](const PF_RationalScale& r) {
    return r.num > 0 && r.den > 0
               ? std::max<int>(1, static_cast<int>(std::lround(static_cast<double>(r.den) / r.num)))
               : 1;
  };
  return RenderTarget{Depth::k8, factor(in.downsample_x), factor(in.downsample_y)};
}

// Every factor x factor block averaged, premultiplied, into one pixel; blocks at the right
// and bottom edges average the pixels they have.
PngImage Downsample(const PngImage& image, int fx, int fy) {
  PngImage out;
  out.width = DownsampledSide(image.width, fx);
  out.height = DownsampledSide(image.height, fy);
  out.file_bit_depth = image.file_bit_depth;
  out.rgba.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      double sum[4] = {0, 0, 0, 0};
      int n = 0;
      for (int sy = y * fy; sy < std::min(image.height, (y + 1) * fy); ++sy) {
        for (int sx = x * fx; sx < std::min(image.width, (x + 1) * fx); ++sx) {
          const uint16_t* p = &image.rgba[(static_cast<size_t>(sy) * image.width + sx) * 4];
          const double a = p[3] / 65535.0;
          for (int c = 0; c < 3; ++c) sum[c] += p[c] * a;
          sum[3] += p[3];
          ++n;
        }
      }
      uint16_t* q = &out.rgba[(static_cast<size_t>(y) * out.width + x) * 4];
      const double alpha = n > 0 ? sum[3] / n : 0;
      q[3] = static_cast<uint16_t>(std::lround(alpha));
      for (int c = 0; c < 3; ++c) {
        const double v = alpha > 0 ? sum[c] / n / (alpha / 65535.0) : 0;
        q[c] = static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 65535.0)));
      }
    }
  }
  return out;
}

PF_RationalScale AspectRatio(double aspect) {
  if (!(aspect > 0) || !std::isfinite(aspect)) return {1, 1};
  const A_u_long den = 10000;
  return {static_cast<A_long>(std::lround(aspect * den)), den};
}

}  // namespace

RenderTargetScope::RenderTargetScope(const RenderTarget& target)
    : previous_(tTarget), target_(target) {
  tTarget = &target_;
}
RenderTargetScope::~RenderTargetScope() { tTarget = previous_; }

int DownsampledSide(int side, int factor) {
  return factor <= 1 ? side : (side + factor - 1) / factor;
}

ProjectLayerSource::ProjectLayerSource(Host& host, const Project& project)
    : host_(host),
      layers_(project.layers),
      aspect_(AspectRatio(project.composition.pixel_aspect)) {}

ProjectLayerSource::~ProjectLayerSource() = default;

std::unique_ptr<ProjectLayerSource> ProjectLayerSource::Create(Host& host, const Project& project,
                                                               std::string* error) {
  std::unique_ptr<ProjectLayerSource> source(new ProjectLayerSource(host, project));
  source->images_.resize(source->layers_.size());
  for (size_t i = 0; i < source->layers_.size(); ++i) {
    const ProjectLayer& layer = source->layers_[i];
    if (layer.solid) continue;
    std::string why;
    if (!ReadPng(layer.image_path, &source->images_[i], &why)) {
      *error =
          "layer \"" + layer.name + "\": cannot read its image " + layer.image_path + ": " + why;
      return nullptr;
    }
  }
  return source;
}

const OwnedWorld& ProjectLayerSource::WorldFor(int layer, const RenderTarget& t) {
  const auto key = std::make_tuple(layer, t.depth, t.downsample_x, t.downsample_y);
  std::unique_ptr<OwnedWorld>& world = worlds_[key];
  if (world == nullptr) {
    const size_t i = static_cast<size_t>(layer - 1);
    const ProjectLayer& l = layers_[i];
    // At full resolution the image is converted where it is: a copy of a 16384-pixel image
    // would be 2 GB more at the peak.
    const bool full = t.downsample_x == 1 && t.downsample_y == 1;
    OwnedWorld made =
        l.solid ? SolidWorld(DownsampledSide(l.width, t.downsample_x),
                             DownsampledSide(l.height, t.downsample_y), l.color, t.depth)
        : full  ? WorldFromImage(images_[i], t.depth)
                : WorldFromImage(Downsample(images_[i], t.downsample_x, t.downsample_y), t.depth);
    world = std::make_unique<OwnedWorld>(std::move(made));
    world->world().pix_aspect_ratio = aspect_;
  }
  return *world;
}

PF_Err ProjectLayerSource::CheckoutLayer(int layer, double /*seconds*/, PF_LayerDef* world) {
  if (auto fault = host_.faults().Hit(kind::kLayerCheckout)) return *fault;
  if (layer < 1 || layer > static_cast<int>(layers_.size())) return PF_Err_INVALID_INDEX;
  const RenderTarget target = CurrentTarget(host_);
  std::lock_guard<std::mutex> lock(mutex_);
  const A_long dephault = world->dephault;
  *world = WorldFor(layer, target).world();
  world->dephault = dephault;
  ++outstanding_;
  return PF_Err_NONE;
}

void ProjectLayerSource::CheckinLayer(int /*layer*/, PF_LayerDef* world) {
  std::lock_guard<std::mutex> lock(mutex_);
  --outstanding_;
  const A_long dephault = world->dephault;
  *world = PF_LayerDef{};
  world->dephault = dephault;
}

bool ProjectLayerSource::SizeAt(int layer, int* width, int* height) const {
  if (layer < 1 || layer > static_cast<int>(layers_.size())) return false;
  const RenderTarget target = CurrentTarget(host_);
  const ProjectLayer& l = layers_[static_cast<size_t>(layer - 1)];
  const int w = l.solid ? l.width : images_[static_cast<size_t>(layer - 1)].width;
  const int h = l.solid ? l.height : images_[static_cast<size_t>(layer - 1)].height;
  *width = DownsampledSide(w, target.downsample_x);
  *height = DownsampledSide(h, target.downsample_y);
  return true;
}

int ProjectLayerSource::Outstanding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outstanding_;
}

}  // namespace tavro::host
