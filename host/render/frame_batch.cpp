#include "host/render/frame_batch.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "host/core/host.h"
#include "host/render/ordered_pipeline.h"

namespace tavro::host {
namespace {

// The module's interaction callbacks for one frame: they ask the render's should_stop with
// the time the frame has taken, and pass its progress on.
class FrameInterruption : public Interruption {
 public:
  FrameInterruption(const FrameWork& work, size_t index)
      : work_(work), index_(index), start_(std::chrono::steady_clock::now()) {}
  bool ShouldStop() override { return work_.should_stop && work_.should_stop(index_, Seconds()); }
  void Progress(A_long done, A_long total) override {
    if (work_.progress) work_.progress(index_, done, total);
  }
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  const FrameWork& work_;
  size_t index_;
  std::chrono::steady_clock::time_point start_;
};

// The first frame, in frame order, that failed or was stopped, and what happened to it.
// Frames before it still render and are committed, so that what is committed is always
// every frame up to one; frames after it are dropped.
class FirstBadFrame {
 public:
  explicit FirstBadFrame(size_t count) : first_bad_(count) {}

  void End(size_t i, RenderOutcome why, std::string message) {
    std::lock_guard<std::mutex> lock(mutex_);
    over_ = true;
    if (i < first_bad_) {
      first_bad_ = i;
      outcome_ = why;
      error_ = std::move(message);
    }
  }
  bool Over() const { return over_; }
  bool Dropped(size_t i) {
    if (!over_) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return i >= first_bad_;
  }
  RenderOutcome Outcome(std::string* error, size_t* frame_at) const {
    if (outcome_ != RenderOutcome::kDone) {
      *error = error_;
      *frame_at = first_bad_;
    }
    return outcome_;
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> over_{false};
  size_t first_bad_;
  RenderOutcome outcome_ = RenderOutcome::kDone;
  std::string error_;
};

}  // namespace

RenderOutcome RunFrameBatch(size_t count, int threads, const FrameRender& render,
                            const FrameWork& work, std::string* error, size_t* frame_at) {
  FirstBadFrame bad(count);
  std::vector<OwnedWorld> worlds(count);
  OrderedWork ordered;
  ordered.go_on = [&] { return !bad.Over(); };
  ordered.work = [&](size_t i) {
    if (bad.Dropped(i)) return false;
    FrameInterruption interruption(work, i);
    if (interruption.ShouldStop()) {
      bad.End(i, RenderOutcome::kStopped, "");
      return false;
    }
    std::string why;
    bool ok = false;
    // Isolated: while this frame's rows wait for each other, its thread takes no other
    // frame, whose thread-local state would then sit under this one's.
    tbb::this_task_arena::isolate([&] {
      ScopedInterruption scope(&interruption);
      ok = render(i, &worlds[i], &why);
    });
    // A frame the module was told to stop fails; one that ran on past a stop (the module
    // asks between instances) is not kept either.
    if (interruption.ShouldStop()) {
      worlds[i] = OwnedWorld();
      bad.End(i, RenderOutcome::kStopped, "");
      return false;
    }
    if (ok && work.finish) ok = work.finish(i, worlds[i], &why);
    if (!ok) {
      worlds[i] = OwnedWorld();
      bad.End(i, RenderOutcome::kFailed, why);
    }
    return ok;
  };
  ordered.commit = [&](size_t i) {
    std::string why;
    if (!bad.Dropped(i) && work.commit && !work.commit(i, worlds[i], &why))
      bad.End(i, RenderOutcome::kFailed, why);
    worlds[i] = OwnedWorld();
  };
  // Every thread asked for, even for fewer frames: the rows of one frame use the rest.
  RunOrdered(count, threads, std::min<size_t>(std::max(threads, 1), count), ordered);
  return bad.Outcome(error, frame_at);
}

}  // namespace tavro::host
