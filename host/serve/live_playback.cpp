// Playback at full quality: the frames rendered while the page is idle, kept in the frame
// cache until a change makes them stale.
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "host/serve/live_session.h"
#include "host/serve/session_locks.h"

namespace tavro::host::serve {
namespace {

// Idle rendering starts once no request has come for this long, so that it never competes
// with a drag or a scrub.
constexpr std::chrono::milliseconds kQuiet{300};

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void LiveSession::Busy() { last_request_.store(Now()); }

void LiveSession::Touched() { cache_->Invalidate(++version_); }

void LiveSession::StartIdleRendering(size_t limit_bytes, int threads) {
  if (filler_.joinable()) return;
  {
    Exclusive lock(turnstile_, state_);
    cache_ = std::make_unique<FrameCache>(limit_bytes);
    cache_->Invalidate(version_.load());
  }
  filler_ = std::thread([this, threads] { FillLoop(std::max(1, threads)); });
}

void LiveSession::FillLoop(int threads) {
  std::unique_lock lock(fill_mutex_);
  while (!stopping_) {
    fill_wake_.wait_for(lock, std::chrono::milliseconds(50));
    if (stopping_) break;
    if (Now() - last_request_.load() < std::chrono::nanoseconds(kQuiet).count()) continue;
    const FrameLook look = fill_look_;
    const int64_t from = fill_from_;
    lock.unlock();
    FillSome(look, from, threads);
    lock.lock();
  }
}

void LiveSession::FillSome(FrameLook look, int64_t from, int threads) {
  if (cache_->Full()) return;
  const std::shared_lock lock = Shared(turnstile_, state_);
  const uint64_t version = version_.load();
  const uint64_t generation = render_generation_.load();
  // The frames missing from the playhead on, wrapping round as playback does.
  std::vector<double> frames;
  for (int64_t i = 0; i < duration_ && static_cast<int>(frames.size()) < threads; ++i) {
    const int64_t f = (std::clamp<int64_t>(from, 0, duration_ - 1) + i) % duration_;
    if (!cache_->Has(version, f, look)) frames.push_back(static_cast<double>(f));
  }
  if (frames.empty()) return;
  RenderSettings settings;
  settings.downsample_x = settings.downsample_y = look.downsample;
  settings.high_quality = look.high_quality;
  FrameWork work;
  // Any request that renders or changes something stops idle rendering at once.
  work.should_stop = [&](size_t, double) {
    return stopping_.load() || render_generation_.load() != generation;
  };
  work.commit = [&](size_t index, OwnedWorld& world, std::string*) {
    auto image = std::make_shared<RgbaImage>(ToRgba(world));
    // A full cache stops here: frames are not thrown out to make room for more of the same.
    return cache_->Put(version, static_cast<int64_t>(frames[index]), look, std::move(image), false);
  };
  std::string error;
  size_t at = 0;
  // A frame that fails here fails again when the page asks for it, which reports it.
  static_cast<void>(renderer_->Render(frames, settings, threads, work, &error, &at));
}

std::string LiveSession::CacheJson(FrameLook look) {
  look.downsample = std::clamp(look.downsample, 1, 64);
  nlohmann::json ready = nlohmann::json::array();
  for (const auto& [first, last] : cache_->Ready(look)) ready.push_back({first, last});
  return nlohmann::json{{"version", cache_->Version()},
                        {"ready", std::move(ready)},
                        {"bytes", cache_->Bytes()},
                        {"limit", cache_->Limit()},
                        {"full", cache_->Full()}}
      .dump();
}

}  // namespace tavro::host::serve
