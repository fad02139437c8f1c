// Bands of rows of one pixel operation, run on the process's one pool of workers (oneTBB's
// default arena): frames rendered in parallel and the rows of each frame share it, so rows
// never add threads to those the frames already use, and a limit the host sets
// (tbb::global_control) holds for both. Internal to host/pixels.
//
// Every row of a destination is written by one band and depends on nothing another band
// writes, so the pixels are the same bytes whatever the number of workers.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tavro::host::pixels {

#if defined(__SANITIZE_THREAD__)
#define TAVRO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVRO_THREAD_SANITIZER 1
#endif
#endif

#if TAVRO_THREAD_SANITIZER
// ThreadSanitizer cannot see the synchronisation inside a oneTBB library that was not built
// with it (Debian's is not), and reports the pool's own hand-over of work as races. In that
// build the bands run on threads of their own, as many as the pool may use (at most 4), so
// that what the bands share is still checked.
template <class Band>
void RowBandsOnThreads(int64_t y0, int64_t y1, int64_t grain, const Band& band) {
  const size_t allowed =
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  const int workers = static_cast<int>(std::min<size_t>(allowed, 4));
  std::atomic<int64_t> next{y0};
  std::mutex failed;
  std::exception_ptr first;
  const auto work = [&] {
    try {
      for (int64_t from = next.fetch_add(grain); from < y1; from = next.fetch_add(grain)) {
        band(from, std::min(from + grain, y1));
      }
    } catch (...) {
      const std::lock_guard lock(failed);
      if (!first) first = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  if (first) std::rethrow_exception(first);
}
#endif

// The work of a band, in bilinear samples: about 100 microseconds of sampling, far above
// the pool's cost of a task.
inline constexpr int64_t kBandWork = 1 << 16;
// The shrink filter's bands are smaller: its instances are drawn one call each, most of a
// few hundred pixels a side, and a call must reach every core to keep a frame of them on
// all cores (about 6 microseconds a band, still some twenty times a task's cost).
inline constexpr int64_t kShrinkBandWork = 1 << 12;

// Calls band(from, to) over [y0, y1) in bands, each of at least band_work units of work
// (work_per_row per row: pixels times samples). A call of less work than two bands runs on
// the calling thread alone: handing it to the pool would cost more than it saves.
template <class Band>
void ForRowBands(int64_t y0, int64_t y1, int64_t work_per_row, const Band& band,
                 int64_t band_work = kBandWork) {
  if (y0 >= y1) return;
  const int64_t per_row = std::max<int64_t>(work_per_row, 1);
  const int64_t grain = std::max<int64_t>(band_work / per_row, 1);
  if (y1 - y0 < 2 * grain) {
    band(y0, y1);
    return;
  }
#if TAVRO_THREAD_SANITIZER
  RowBandsOnThreads(y0, y1, grain, band);
#else
  tbb::parallel_for(tbb::blocked_range<int64_t>(y0, y1, static_cast<size_t>(grain)),
                    [&band](const tbb::blocked_range<int64_t>& r) { band(r.begin(), r.end()); });
#endif
}

// Asks for the cache lines of bytes [p, p + n) to be fetched for writing, ahead of use.
inline void PrefetchRow(const uint8_t* p, int64_t n) {
  constexpr int64_t kLine = 64;
  for (int64_t i = 0; i < n + kLine; i += kLine) __builtin_prefetch(p + i, 1);
}

}  // namespace tavro::host::pixels
