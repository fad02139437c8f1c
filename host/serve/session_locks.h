// The locks of a live session, shared by the files that implement it (not for other users).
#pragma once

#include <mutex>
#include <shared_mutex>

namespace tavro::host::serve {

// A change waits for the renders running to stop, and renders asked for meanwhile wait for
// the change: the turnstile keeps a stream of frame requests from holding changes off for
// ever, which a lock that prefers its readers would allow.
struct Exclusive {
  Exclusive(std::mutex& turnstile, std::shared_mutex& state) : turn(turnstile), lock(state) {}
  std::lock_guard<std::mutex> turn;
  std::unique_lock<std::shared_mutex> lock;
};

inline std::shared_lock<std::shared_mutex> Shared(std::mutex& turnstile, std::shared_mutex& state) {
  { const std::lock_guard<std::mutex> pass(turnstile); }
  return std::shared_lock<std::shared_mutex>(state);
}

}  // namespace tavro::host::serve
