/*
 * Turns a frame rate, given as a number or as text, into a whole-number time base and back, and
 * uses that base to move keyframes between frame numbers and seconds. A rate ends up in
 * TimeBaseForRate unless it is written as a fraction, which is only reduced. FrameProblem holds
 * the range check that CurrentFrameProblem and KeyframeSeconds both build on. A list of keyframes
 * needs RequireKeyframeTime before KeyframeSeconds, which does not check the base itself.
 */
#include "host/project/time_base.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "host/core/text.h"
#include "host/project/json_read.h"

namespace tavro::host {

using json = nlohmann::ordered_json;

std::string FrameProblem(const TimeBase& t, double frame) {
  if (!std::isfinite(frame)) {
    const char* written = std::isnan(frame) ? "nan" : frame < 0 ? "-inf" : "inf";
    return std::string("frame ") + written + " is not a finite number";
  }
  if (t.Holds(frame)) return "";
  // A double, so the limits below divide without truncation; ceil and floor then round both toward
  // zero, onto frames that still fit. A step of 1001 gives -2145338 to 2145338. A step of 0 never
  // gets here, since a finite frame times 0 is in range.
  const double step = t.time_step;
  // Written as the user would write it: whole frames without a decimal point.
  const bool whole = std::nearbyint(frame) == frame && std::fabs(frame) < 0x1p63;
  return "frame " + (whole ? std::to_string(static_cast<long long>(frame)) : json(frame).dump()) +
         " is beyond the times the module can be asked for (frames " +
         std::to_string(static_cast<long long>(std::ceil(-2147483648.0 / step))) + " to " +
         std::to_string(static_cast<long long>(std::floor(2147483647.0 / step))) +
         " at this frame rate)";
}

namespace {

// A number as a user writes it, NaN and infinities included (JSON writes them as null).
std::string NumberText(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return json(v).dump();
}

}  // namespace

bool TimeBaseForRate(double fps, TimeBase* base, std::string* error) {
  if (!std::isfinite(fps) || fps <= 0 || fps > 1000) {
    *error = "frame rate " + NumberText(fps) + " is not a positive rate up to 1000";
    return false;
  }
  const double whole = std::round(fps);
  if (std::fabs(fps - whole) < 1e-9) {
    *base = TimeBase{static_cast<A_u_long>(whole), 1};
    return true;
  }
  const double ntsc = std::round(fps * 1.001);
  // 29.97 gives ntsc 30, and 30000 / 1001 is 0.00003 away, inside the tolerance, which grows with
  // the rate (0.0005 at 30 fps). The gcd matters when ntsc shares a factor with 1001: 6.993 gives
  // 7000/1001, kept as 1000/143.
  if (std::fabs(fps - ntsc * 1000 / 1001) < 0.0005 * fps / 30) {
    const long long scale = std::llround(ntsc * 1000);
    const long long g = std::gcd(scale, 1001LL);
    *base = TimeBase{static_cast<A_u_long>(scale / g), static_cast<A_long>(1001 / g)};
    return true;
  }
  const long long scale = std::llround(fps * 1000);
  // A rate under 0.0005 rounds to zero thousandths, and a time_scale of 0 could not divide a time.
  if (scale == 0) {
    *error = "frame rate " + NumberText(fps) +
             " is below 0.001, the slowest a number gives; write a slower rate as a fraction "
             "(\"1/10000\")";
    return false;
  }
  // 12.5 fps is 12500 thousandths; the gcd with 1000 is 500, so the base is 25 and 2.
  const long long g = std::gcd(scale, 1000LL);
  *base = TimeBase{static_cast<A_u_long>(scale / g), static_cast<A_long>(1000 / g)};
  return true;
}

TimeBase FrameRateFromJson(const json& j, const std::string& where) {
  TimeBase base;
  std::string error;
  if (j.is_number()) {
    if (!TimeBaseForRate(Number(j, where), &base, &error)) throw JsonProblem{where, error};
    return base;
  }
  if (!j.is_string())
    throw JsonProblem{where, "expected a frame rate (30, 29.97 or \"30000/1001\")" + Got(j)};
  const std::string s = j.get<std::string>();
  long long num = 0, den = 0;
  char rest = 0;
  // The trailing %c catches anything after the second number: "30000/1001x" yields 3 items, falls
  // through to strtod, which stops at the slash, and is refused there.
  if (std::sscanf(s.c_str(), "%lld/%lld%c", &num, &den, &rest) == 2) {
    // num / den above 1000, compared exactly: den is below 2^31 by then, so 1000 * den fits.
    if (num <= 0 || den <= 0 || num > 0x7FFFFFFF || den > 0x7FFFFFFF || num > 1000 * den)
      throw JsonProblem{where, "frame rate " + Quote(s) + " is not a positive rate up to 1000"};
    // Only reduced, never matched to a nearby rate as a number is: "60000/2002" becomes 30000 and
    // 1001, and "1/10000" stays exact.
    const long long g = std::gcd(num, den);
    base.time_scale = static_cast<A_u_long>(num / g);
    base.time_step = static_cast<A_long>(den / g);
    return base;
  }
  char* end = nullptr;
  const double fps = std::strtod(s.c_str(), &end);
  // Refused when no number was read, when text follows it, or when the string holds a null
  // character, which strtod would take for its end.
  if (end == s.c_str() || *end != '\0' || s.size() != std::strlen(s.c_str()))
    throw JsonProblem{where, Quote(s) + " is not a frame rate (30, 29.97 or \"30000/1001\")"};
  if (!TimeBaseForRate(fps, &base, &error)) {
    // Named as written: "nan" rather than the number it reads as.
    if (!std::isfinite(fps) || fps <= 0 || fps > 1000)
      error = "frame rate " + Quote(s) + " is not a positive rate up to 1000";
    throw JsonProblem{where, error};
  }
  return base;
}

json FrameRateJson(const TimeBase& t) {
  // Any other step is written as a fraction, because a decimal would have to be rounded and
  // matched again on reading.
  if (t.time_step == 1) return static_cast<int64_t>(t.time_scale);
  return std::to_string(t.time_scale) + "/" + std::to_string(t.time_step);
}

std::string CurrentFrameProblem(const TimeBase& t, double frame) {
  std::string problem = FrameProblem(t, frame);
  // The frame must land on a whole unit: frame 0.5 is 1 unit at a step of 2 and passes, but half a
  // unit at a step of 1.
  if (!problem.empty() || std::nearbyint(frame * t.time_step) == frame * t.time_step)
    return problem;
  const std::string unit = t.time_step == 1
                               ? "whole frames"
                               : "multiples of 1/" + std::to_string(t.time_step) + " of a frame";
  return "frame " + NumberText(frame) + " is between the times the module can be asked for (" +
         unit + " at this frame rate)";
}

std::vector<size_t> KeyframeOrder(const std::vector<double>& frames,
                                  const std::vector<double>& seconds,
                                  std::optional<KeyframeClash>* clash) {
  std::vector<size_t> order(frames.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices, so both input lists stay as they are; they must be equally long, and a NaN
  // frame would break the ordering.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return frames[a] < frames[b]; });
  clash->reset();
  for (size_t k = 1; k < order.size(); ++k) {
    const size_t a = order[k - 1], b = order[k];
    const bool same = frames[a] == frames[b];
    // Once sorted, comparing neighbours is enough. At 30 fps, frames 3 and 3.00000001 are about
    // 3.3e-10 s apart and clash although they differ.
    if (!same && seconds[b] - seconds[a] > kKeyframeTimeTolerance) continue;
    // Of an exact pair, the later one in the file is the second.
    *clash = KeyframeClash{std::min(a, b), std::max(a, b), same};
    break;
  }
  return order;
}

std::string ClashText(const KeyframeClash& clash, const std::string& first,
                      const std::string& second) {
  if (clash.same) return "two keyframes at frame " + second;
  return "keyframes at frames " + first + " and " + second +
         " are at one time to the host (less than 1e-9 s apart)";
}

void RequireKeyframeTime(const TimeBase& t, const std::string& where) {
  if (!t.Valid()) throw JsonProblem{where, "keyframes need a positive composition frame rate"};
}

// Accepts frames between two units, unlike CurrentFrameProblem, since a keyframe's time is held in
// seconds.
double KeyframeSeconds(const TimeBase& t, double frame, const std::string& where) {
  const std::string problem = FrameProblem(t, frame);
  if (!problem.empty()) throw JsonProblem{where, problem};
  return t.Seconds(frame);
}

json KeyframeFrameJson(const TimeBase& t, double seconds) {
  const bool valid = t.Valid();
  const double frame = valid ? t.Frame(seconds) : seconds;
  // Dividing back may give 99.99999999999999 for a key set at frame 100; rounding recovers 100,
  // and it is used only if its time equals seconds exactly.
  const double whole = std::round(frame);
  // Only a whole number an int64_t holds can be written as one.
  if (whole >= -0x1p63 && whole < 0x1p63 && (valid ? t.Seconds(whole) : whole) == seconds)
    return static_cast<int64_t>(whole);
  if (!valid || !std::isfinite(frame)) return frame;
  // frame * step / scale rounds twice, so the frame it came from may be a few units in the
  // last place away; Seconds never decreases with the frame, so a short walk finds it.
  double f = frame;
  // Steps one representable double at a time toward the wanted time, and stops after 64 so that a
  // time no frame gives cannot loop forever.
  for (int i = 0; i < 64 && t.Seconds(f) != seconds; ++i)
    f = std::nextafter(f, t.Seconds(f) < seconds ? HUGE_VAL : -HUGE_VAL);
  return t.Seconds(f) == seconds ? f : frame;
}

}  // namespace tavro::host
