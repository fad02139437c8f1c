// The scheduler-neutral part of a farm render: frames split into chunks (one task each), the
// frame lists the tasks are given, and which frames a new submission sends, so that running
// the same farm render again renders only what is missing.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace tavro::tool::farm {

// frames (ascending) in runs of chunk consecutive entries, the last one shorter. chunk >= 1.
std::vector<std::vector<long long>> SplitIntoChunks(const std::vector<long long>& frames,
                                                    size_t chunk);

// A frame list `tavro render --frames` reads back as exactly frames (ascending, each once):
// runs written A-B or A-BxS, single frames by themselves, "0-9", "0-18x2", "1,5,7-9".
std::string FrameListText(const std::vector<long long>& frames);

// One task to send: the chunk it belongs to and the frames of it still to render.
struct TaskPlan {
  size_t chunk = 0;
  std::vector<long long> frames;
};

// For each chunk, its frames that are missing and not being rendered already (in_flight: the
// frames of tasks pending or running); chunks with none are left out. Whole frames are
// never sent again, and a frame in flight is never sent twice.
std::vector<TaskPlan> PlanTasks(const std::vector<std::vector<long long>>& chunks,
                                const std::set<long long>& missing,
                                const std::set<long long>& in_flight);

}  // namespace tavro::tool::farm
