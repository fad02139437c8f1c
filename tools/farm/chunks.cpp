/*
 * Cuts a frame list into chunks, picks from each chunk the frames still to send, and writes frames
 * as compact list text. PlanTasks takes chunks shaped as SplitIntoChunks returns them; a task
 * keeps its chunk's index in that list, so the index does not shift when other chunks are left
 * out.
 */
#include "tools/farm/chunks.h"

namespace tavro::tool::farm {

std::vector<std::vector<long long>> SplitIntoChunks(const std::vector<long long>& frames,
                                                    size_t chunk) {
  std::vector<std::vector<long long>> chunks;
  // A step of zero would never move at forward, and the loop below would not end.
  if (chunk == 0) return chunks;
  for (size_t at = 0; at < frames.size(); at += chunk)
    chunks.emplace_back(frames.begin() + at, frames.begin() + std::min(frames.size(), at + chunk));
  return chunks;
}

std::string FrameListText(const std::vector<long long>& frames) {
  std::string text;
  size_t i = 0;
  while (i < frames.size()) {
    if (!text.empty()) text += ',';
    // The longest run of one step from frames[i]; two frames a step of one apart are a run
    // ("4-5"), others need three to be shorter than a list.
    size_t end = i + 1;
    long long step = 0;
    if (i + 1 < frames.size()) {
      step = frames[i + 1] - frames[i];
      while (end < frames.size() && frames[end] - frames[end - 1] == step) ++end;
    }
    const size_t length = end - i;
    // For 1,5,7,8,9 the pair 1,5 has step 4 and length 2, so 1 goes out alone; so does 5, and 7-9
    // closes the list.
    if (length >= 3 || (length == 2 && step == 1)) {
      text += std::to_string(frames[i]) + "-" + std::to_string(frames[end - 1]);
      if (step != 1) {
        text += 'x';
        text += std::to_string(step);
      }
      i = end;
    } else {
      text += std::to_string(frames[i]);
      ++i;
    }
  }
  return text;
}

std::vector<TaskPlan> PlanTasks(const std::vector<std::vector<long long>>& chunks,
                                const std::set<long long>& missing,
                                const std::set<long long>& in_flight) {
  std::vector<TaskPlan> tasks;
  for (size_t c = 0; c < chunks.size(); ++c) {
    TaskPlan task{c, {}};
    for (long long f : chunks[c])
      if (missing.count(f) != 0 && in_flight.count(f) == 0) task.frames.push_back(f);
    if (!task.frames.empty()) tasks.push_back(std::move(task));
  }
  return tasks;
}

}  // namespace tavro::tool::farm
