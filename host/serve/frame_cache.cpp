/*
 * Keeps rendered images in a map ordered by look and then by frame, with a running byte total and
 * a use clock, all under one mutex. Put and Get compare the caller's version with the current one
 * under that lock, so a render that finishes after Invalidate is turned away. Images are shared,
 * so an evicted one lives on for whoever still holds it.
 */
#include "host/serve/frame_cache.h"

#include <limits>

namespace tavro::host::serve {

bool FrameCache::Put(uint64_t version, int64_t frame, FrameLook look,
                     std::shared_ptr<const RgbaImage> image, bool make_room) {
  const std::lock_guard lock(mutex_);
  if (version != version_ || !image) return false;
  const size_t size = SizeOf(*image);
  // Such a frame could not fit even in an empty cache, so it is refused before anything is evicted
  // for it.
  if (size > limit_) {
    full_ = full_ || !make_room;
    return false;
  }
  const Key key{look, frame};
  // The old copy leaves first so that its bytes are not counted twice: with 90 bytes held and a
  // limit of 120, replacing 40 bytes by 60 gives 110 and evicts nothing.
  if (auto it = frames_.find(key); it != frames_.end()) {
    bytes_ -= SizeOf(*it->second.image);
    frames_.erase(it);
  }
  if (bytes_ + size > limit_) {
    if (!make_room) {
      full_ = true;
      return false;
    }
    // Each pass scans every entry for the lowest use stamp. Stamps are unique, so there are no
    // ties.
    while (bytes_ + size > limit_ && !frames_.empty()) {
      auto oldest = frames_.begin();
      for (auto it = frames_.begin(); it != frames_.end(); ++it)
        if (it->second.used < oldest->second.used) oldest = it;
      bytes_ -= SizeOf(*oldest->second.image);
      frames_.erase(oldest);
    }
  }
  bytes_ += size;
  frames_[key] = Entry{std::move(image), ++clock_};
  return true;
}

std::shared_ptr<const RgbaImage> FrameCache::Get(uint64_t version, int64_t frame, FrameLook look) {
  const std::lock_guard lock(mutex_);
  if (version != version_) return nullptr;
  const auto it = frames_.find(Key{look, frame});
  if (it == frames_.end()) return nullptr;
  it->second.used = ++clock_;
  return it->second.image;
}

bool FrameCache::Has(uint64_t version, int64_t frame, FrameLook look) const {
  const std::lock_guard lock(mutex_);
  return version == version_ && frames_.count(Key{look, frame}) != 0;
}

void FrameCache::Invalidate(uint64_t version) {
  const std::lock_guard lock(mutex_);
  version_ = version;
  frames_.clear();
  bytes_ = 0;
  full_ = false;
}

std::vector<std::pair<int64_t, int64_t>> FrameCache::Ready(FrameLook look) const {
  const std::lock_guard lock(mutex_);
  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (auto it = frames_.lower_bound(Key{look, std::numeric_limits<int64_t>::min()});
       it != frames_.end() && it->first.first == look; ++it) {
    const int64_t f = it->first.second;
    // Keys come in rising frame order, so comparing with the last range is enough: frames 3, 4, 5
    // and 9 give [3, 5] and [9, 9].
    if (!ranges.empty() && ranges.back().second + 1 == f)
      ranges.back().second = f;
    else
      ranges.emplace_back(f, f);
  }
  return ranges;
}

bool FrameCache::Full() const {
  const std::lock_guard lock(mutex_);
  return full_;
}

size_t FrameCache::Bytes() const {
  const std::lock_guard lock(mutex_);
  return bytes_;
}

uint64_t FrameCache::Version() const {
  const std::lock_guard lock(mutex_);
  return version_;
}

}  // namespace tavro::host::serve
