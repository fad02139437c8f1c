// Time in project files: the composition's frame rate as the time base the module sees, and
// the one rule by which keyframes turn from frame numbers into seconds and back.
//
// The time base gives time_scale units per second and time_step units per frame (30 fps: 30
// and 1; 29.97 fps: 30000 and 1001). Frame f is at f * time_step units, f * time_step /
// time_scale seconds. The host holds keyframes in seconds, so they keep their place whatever
// time base a command uses; files write them as frame numbers.
#pragma once

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/params/param_store.h"
#include "hostapi/pf_types.h"

namespace tavro::host {

struct TimeBase {
  A_u_long time_scale = 30;
  A_long time_step = 1;

  // A base that names times at all: units per second and per frame both positive.
  bool Valid() const { return time_scale > 0 && time_step > 0; }
  double Fps() const { return static_cast<double>(time_scale) / time_step; }
  double Seconds(double frame) const { return frame * time_step / time_scale; }
  double Frame(double seconds) const { return seconds * time_scale / time_step; }
  // Whether the module can be asked for frame: in_data's times are 32-bit, so frame *
  // time_step units must fit in an A_long. False for NaN.
  bool Holds(double frame) const { return FitsInData(frame * time_step); }
  // frame as in_data's time, in whole units (the nearest); none when they do not fit.
  std::optional<A_long> Units(double frame) const {
    const double units = std::round(frame * time_step);
    if (!FitsInData(units)) return std::nullopt;
    return static_cast<A_long>(units);
  }
  // Also false for NaN, which no comparison holds for.
  static bool FitsInData(double units) { return units >= -2147483648.0 && units <= 2147483647.0; }
};

// Why a frame cannot be asked for in base t (not finite, or its time beyond 32 bits), for
// messages; empty when it can.
std::string FrameProblem(const TimeBase& t, double frame);

// The time base of a frame rate: whole rates are (fps, 1), the NTSC rates n * 1000 / 1001
// are (n * 1000, 1001), and any other rate is taken to a thousandth of a frame per second;
// every base is reduced, so that a saved rate reads back as the same base. False with
// *error for a rate that is not positive, not finite, above 1000, or below the 0.001 that
// a number can give (a slower rate is written as a fraction, "1/10000").
bool TimeBaseForRate(double fps, TimeBase* base, std::string* error);

// "frame_rate" as a project writes it: a number (30, 29.97) or an exact rational text
// ("30000/1001"). Throws a JsonProblem at where (host/project/json_read.h).
TimeBase FrameRateFromJson(const nlohmann::ordered_json& j, const std::string& where);
nlohmann::ordered_json FrameRateJson(const TimeBase& t);

// Why the module cannot be asked for frame as the current time (--time): FrameProblem, or
// a frame between two of the time base's units, which in_data's whole units cannot name.
// Empty when it can.
std::string CurrentFrameProblem(const TimeBase& t, double frame);

// Two keyframes of one list that are too close: indices in the file's order, second after
// first; same when they are at the very same frame.
struct KeyframeClash {
  size_t first;
  size_t second;
  bool same;
};

// The indices of keyframes in time order (those at one frame in the file's order), from
// their frames as read and their times, and the first two at one frame or at times the host
// takes to be one (kKeyframeTimeTolerance, host/params/param_store.h), if any: a file must never
// hold what the host cannot give back. n log n.
std::vector<size_t> KeyframeOrder(const std::vector<double>& frames,
                                  const std::vector<double>& seconds,
                                  std::optional<KeyframeClash>* clash);
// What to say about a clash: "two keyframes at frame 3", "keyframes at frames 3 and
// 3.00000001 are at one time to the host (less than 1e-9 s apart)", from the frames as
// written.
std::string ClashText(const KeyframeClash& clash, const std::string& first,
                      const std::string& second);

// Keyframes of a list at where need a valid time base; throws a JsonProblem there if t
// is not one.
void RequireKeyframeTime(const TimeBase& t, const std::string& where);
// The time of a keyframe at frame (a finite number) in base t; throws a JsonProblem at
// where for a frame the module cannot be asked for.
double KeyframeSeconds(const TimeBase& t, double frame, const std::string& where);
// The frame number a keyframe at seconds is written as. It is written whole when that whole
// frame reads back as exactly the same time, so files stay readable and a keyframe saved
// and loaded again never moves; any other time is written as a frame that reads back as
// exactly that time (the nearest such one to seconds * rate). Without a valid time base a
// frame is taken to be a second.
nlohmann::ordered_json KeyframeFrameJson(const TimeBase& t, double seconds);

}  // namespace tavro::host
