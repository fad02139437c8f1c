// Many frames rendered on several threads and handed on in frame order: the batch decides
// which frames are rendered, stopped, failed or committed; what a frame is and how it is
// rendered is the caller's (Renderer::Render).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "host/pixels/world.h"
#include "hostapi/pf_types.h"

namespace tavro::host {

// What becomes of rendered frames. finish runs on any thread, for frames in any order,
// outside any lock: the place for the slow work of a frame (encoding, writing under a
// temporary name); it may empty the world to give its memory back early. commit then runs
// one frame at a time, in frame order, with what finish left of the world. Either returns
// false with *error to stop the render.
struct FrameWork {
  std::function<bool(size_t index, OwnedWorld& world, std::string* error)> finish;
  std::function<bool(size_t index, OwnedWorld& world, std::string* error)> commit;
  // Asked before a frame starts, whenever the module asks whether to stop, and when the
  // frame is drawn, with the seconds the frame has taken so far: true stops the render, and
  // the frame is not committed.
  std::function<bool(size_t index, double seconds)> should_stop;
  // How far a frame is, as the module reports it (`done` of `total` instances); any thread.
  std::function<void(size_t index, A_long done, A_long total)> progress;
};

enum class RenderOutcome { kDone, kFailed, kStopped };

// Draws frames[index] into *world; false with *error. Called on the batch's threads, with
// the frame's interruption in place (host/core/host.h, ScopedInterruption).
using FrameRender = std::function<bool(size_t index, OwnedWorld* world, std::string* error)>;

// frames 0 .. count-1 on at most `threads` threads of one oneTBB arena, which the pixel
// engine's own loops share, with at most `threads` frames in flight so that memory stays
// bounded. The frames before the first that fails or is stopped are all committed, those
// after it none. kFailed with that frame's message, kStopped when should_stop said so;
// *frame_at is its index.
[[nodiscard]] RenderOutcome RunFrameBatch(size_t count, int threads, const FrameRender& render,
                                          const FrameWork& work, std::string* error,
                                          size_t* frame_at);

}  // namespace tavro::host
