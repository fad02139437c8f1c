// Items 0 .. count-1 worked on by several threads of one oneTBB arena and then committed one
// at a time in their order, whatever order the work finishes in: the frame pipeline of the
// renderer, kept apart from what a frame is.
#pragma once

#include <cstddef>
#include <functional>

namespace tavro::host {

struct OrderedWork {
  // Asked before each item is taken; false takes no more.
  std::function<bool()> go_on;
  // On any thread, several items at once; false: the item is not committed.
  std::function<bool(size_t item)> work;
  // One call at a time, in item order, for the items work kept.
  std::function<void(size_t item)> commit;
};

// Runs the items on an arena of `threads` threads (inner parallel loops of the work share
// it), with at most `in_flight` items between being taken and committed. Everything work
// writes for an item is seen by its commit, and everything the caller set up before this
// call by both, also to a thread checker (oneTBB hands items over where it cannot see).
void RunOrdered(size_t count, int threads, size_t in_flight, const OrderedWork& ordered);

}  // namespace tavro::host
