// Frames kept for playback: what the session rendered at full quality, while the page was
// idle or because the page asked for it, held until something changes what a frame shows.
// The cache holds at most its limit of pixel bytes; every frame is stamped with the version
// of the session's values it was rendered from, and a frame of an older version is never
// handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "host/serve/rgba_image.h"

namespace tavro::host::serve {

// How a frame was rendered: the downsampling factor (1 full size, 2 half, ...) and the
// quality (high or draft).
struct FrameLook {
  int downsample = 1;
  bool high_quality = true;
  bool operator<(const FrameLook& o) const {
    return std::pair(downsample, high_quality) < std::pair(o.downsample, o.high_quality);
  }
  bool operator==(const FrameLook& o) const {
    return downsample == o.downsample && high_quality == o.high_quality;
  }
};

// The default limit of `tavro serve --frame-cache`, in MiB.
inline constexpr size_t kDefaultFrameCacheMiB = 1024;

class FrameCache {
 public:
  explicit FrameCache(size_t limit_bytes) : limit_(limit_bytes) {}

  // Keeps image as frame `frame` of version at look. Refused (false) for a version that is
  // not the current one, and for a frame that does not fit: with make_room the frames used
  // least recently make room for it, without, the cache is marked full instead.
  bool Put(uint64_t version, int64_t frame, FrameLook look, std::shared_ptr<const RgbaImage> image,
           bool make_room);
  // The frame, or null when it is not kept for version.
  std::shared_ptr<const RgbaImage> Get(uint64_t version, int64_t frame, FrameLook look);
  bool Has(uint64_t version, int64_t frame, FrameLook look) const;

  // Values changed: every frame kept goes, and only frames of version are taken from now.
  void Invalidate(uint64_t version);

  // The frames kept for look, as ranges [first, last] in frame order.
  std::vector<std::pair<int64_t, int64_t>> Ready(FrameLook look) const;
  // True since a frame offered without make_room did not fit (until Invalidate).
  bool Full() const;
  size_t Bytes() const;
  size_t Limit() const { return limit_; }
  uint64_t Version() const;

 private:
  struct Entry {
    std::shared_ptr<const RgbaImage> image;
    uint64_t used = 0;  // when it was last put or taken, in calls
  };
  using Key = std::pair<FrameLook, int64_t>;
  static size_t SizeOf(const RgbaImage& image) { return image.rgba.size(); }

  const size_t limit_;
  mutable std::mutex mutex_;
  std::map<Key, Entry> frames_;
  size_t bytes_ = 0;
  uint64_t version_ = 0;
  uint64_t clock_ = 0;
  bool full_ = false;
};

}  // namespace tavro::host::serve
