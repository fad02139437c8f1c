#include "host/render/ordered_pipeline.h"

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace tavro::host {
namespace {

// Travels in place of an item that is not to be committed; no real index can reach it.
constexpr size_t kSkipped = static_cast<size_t>(-1);

// oneTBB hands the caller's set-up (the turn's lock, the counters) to its workers inside a
// library the thread checker cannot see, so the hand-over is said where it can: a release
// before the pipeline starts, an acquire where a worker first touches the set-up.
void HandOver([[maybe_unused]] void* what) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(what);
#endif
}
void TakeOver([[maybe_unused]] void* what) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(what);
#endif
}

}  // namespace

void RunOrdered(size_t count, int threads, size_t in_flight, const OrderedWork& o) {
  // Each item's hand-over from stage to stage: a release here, an acquire there. The
  // pipeline orders the stages already, but inside the library.
  std::unique_ptr<std::atomic<int>[]> stage(new std::atomic<int>[count]);
  for (size_t i = 0; i < count; ++i) stage[i].store(0, std::memory_order_relaxed);
  // The serial stages' turn, taken first here for what the caller set up.
  std::mutex turn;
  size_t next = 0;
  { std::lock_guard<std::mutex> lock(turn); }
  tbb::task_arena arena(std::max(1, threads));
  HandOver(&turn);
  arena.execute([&] {
    tbb::parallel_pipeline(
        std::max<size_t>(1, in_flight),
        tbb::make_filter<void, size_t>(tbb::filter_mode::serial_in_order,
                                       [&](tbb::flow_control& flow) -> size_t {
                                         TakeOver(&turn);
                                         std::lock_guard<std::mutex> lock(turn);
                                         if (next >= count || !o.go_on()) {
                                           flow.stop();
                                           return kSkipped;
                                         }
                                         stage[next].store(1, std::memory_order_release);
                                         return next++;
                                       }) &
            tbb::make_filter<size_t, size_t>(tbb::filter_mode::parallel,
                                             [&](size_t i) -> size_t {
                                               (void)stage[i].load(std::memory_order_acquire);
                                               const bool kept = o.work(i);
                                               stage[i].store(2, std::memory_order_release);
                                               return kept ? i : kSkipped;
                                             }) &
            tbb::make_filter<size_t, void>(tbb::filter_mode::serial_in_order, [&](size_t i) {
              TakeOver(&turn);
              std::lock_guard<std::mutex> lock(turn);
              if (i == kSkipped) return;
              (void)stage[i].load(std::memory_order_acquire);
              o.commit(i);
            }));
  });
  // What the stages wrote, seen from here.
  std::lock_guard<std::mutex> lock(turn);
  for (size_t i = 0; i < count; ++i) (void)stage[i].load(std::memory_order_acquire);
}

}  // namespace tavro::host
