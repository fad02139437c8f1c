// Playback at full quality: the frames rendered while the page is idle, kept in the frame
// cache until a change makes them stale.
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "host/serve/live_session.h"
#include "host/serve/session_locks.h"

namespace tavro::host::serve {
namespace {

// Idle rendering starts once no request has come for this long, so that it never competes
// with a drag or a scrub.
constexpr std::chrono::milliseconds kQuiet{300};

// Idle rendering stops for the server's end and for any request that renders or changes
// something (each moves the render generation on).
class IdleStop : public Interruption {
 public:
  IdleStop(const std::atomic<bool>& stopping, const std::atomic<uint64_t>& generation,
           uint64_t mine)
      : stopping_(stopping), generation_(generation), mine_(mine) {}
  bool ShouldStop() override { return stopping_.load() || generation_.load() != mine_; }
  void Progress(A_long, A_long) override {}

 private:
  const std::atomic<bool>& stopping_;
  const std::atomic<uint64_t>& generation_;
  uint64_t mine_;
};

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
  // One thread a frame, each rendering as a page's request does (RenderFrame is safe on
  // several threads at once); any request that renders or changes something stops them at
  // the module's next abort check.
  IdleStop stop(stopping_, render_generation_, generation);
  std::vector<std::shared_ptr<RgbaImage>> rendered(frames.size());
  std::vector<std::thread> workers;
  for (size_t i = 0; i < frames.size(); ++i)
    workers.emplace_back([&, i] {
      // A frame that fails here (or finds no memory) fails again when the page asks for it,
      // which reports it; nothing else waits for it.
      try {
        OwnedWorld world;
        std::string error;
        bool ok;
        {
          ScopedInterruption scope(&stop);
          ok = renderer_->RenderFrame(frames[i], settings, &world, &error);
        }
        if (ok && !stop.ShouldStop()) rendered[i] = std::make_shared<RgbaImage>(ToRgba(world));
      } catch (const std::exception&) {
      }
    });
  for (std::thread& w : workers) w.join();
  // Kept in playback's order, so that a cache that fills up holds the frames from the
  // playhead on; a full cache takes no more (frames are not thrown out for the same).
  for (size_t i = 0; i < frames.size(); ++i)
    if (rendered[i] &&
        !cache_->Put(version, static_cast<int64_t>(frames[i]), look, std::move(rendered[i]), false))
      break;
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
