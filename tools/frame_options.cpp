/*
 * Registers the shared options as plain text, then reads that text into checked values.
 * AddFrameOptions binds the strings of a FrameOptions to a command, and ReadFrameOptions turns
 * them into a FrameChoice once the command line has been parsed. The FrameOptions has to stay
 * alive and in place between the two, because CLI11 writes into it. WholeAt does the number
 * reading, moving a cursor through the text. FramesInComposition is a separate check, so a list
 * can be read before a composition is at hand.
 */
#include "tools/frame_options.h"

#include <algorithm>
#include <cstdlib>

#include "host/core/text.h"
#include "tools/options.h"

namespace tavro::tool {
namespace {

// A whole number (a '-' first for a negative one) at text[*at], ending at the end of text or
// at one of stops. At most 12 digits, so that no sum of two overflows.
bool WholeAt(const std::string& text, size_t* at, const char* stops, long long* value) {
  // On success *at rests on the stop character or at the end of text, and the caller steps over
  // the stop. On failure neither *at nor *value changes.
  const size_t begin = *at;
  size_t end = begin;
  if (end < text.size() && text[end] == '-') ++end;
  const size_t digits = end;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == digits || end - digits > 12) return false;
  if (end < text.size() && std::string(stops).find(text[end]) == std::string::npos) return false;
  *value = std::strtoll(text.c_str() + begin, nullptr, 10);
  *at = end;
  return true;
}

// "N" or "X,Y": whole factors 1 .. 64.
bool ParseDownsample(const std::string& text, int* x, int* y) {
  size_t at = 0;
  long long a = 0, b = 0;
  if (!WholeAt(text, &at, ",", &a)) return false;
  // A single number sets both factors: "2" reads as 2,2. With "2," the second WholeAt finds no
  // digits and refuses it.
  if (at == text.size()) {
    b = a;
  } else {
    ++at;
    if (!WholeAt(text, &at, "", &b) || at != text.size()) return false;
  }
  if (a < 1 || a > 64 || b < 1 || b > 64) return false;
  *x = static_cast<int>(a);
  *y = static_cast<int>(b);
  return true;
}

}  // namespace

bool ParseFrameList(const std::string& text, std::vector<long long>* frames, std::string* error) {
  const std::string expected =
      ": expected a whole frame N, or A-B with A <= B, A-BxS (every S-th from A), or a list of "
      "them such as 1,5,10-20";
  std::vector<long long> list;
  size_t at = 0;
  // The body runs at least once, so an empty text reaches WholeAt and is refused. A trailing comma
  // is refused too: in "1," the cursor steps past the comma and finds no digits.
  do {
    if (at > 0) ++at;  // the comma before this item
    long long first = 0, last = 0, step = 1;
    // A leading '-' belongs to the number and the next one is the range sign, so "-5--2" reads as
    // first -5, last -2.
    if (!WholeAt(text, &at, "-,", &first)) {
      *error = expected;
      return false;
    }
    last = first;
    if (at < text.size() && text[at] == '-') {
      ++at;
      if (!WholeAt(text, &at, "x,", &last)) {
        *error = expected;
        return false;
      }
      if (last < first) {
        *error = expected;
        return false;
      }
      if (at < text.size() && text[at] == 'x') {
        ++at;
        if (at < text.size() && text[at] == '-') {
          *error = ": a step is a whole number from 1";
          return false;
        }
        if (!WholeAt(text, &at, ",", &step) || step < 1) {
          *error = ": a step is a whole number from 1";
          return false;
        }
      }
    }
    // The quotient is one less than the item's frame count: 0-59x2 gives 29 for 30 frames.
    // Checking before the loop keeps a huge range from filling memory. Frames repeated across
    // items count towards the limit, since duplicates are dropped later.
    if ((last - first) / step >= static_cast<long long>(kMaxFrames - list.size())) {
      *error = ": more than " + std::to_string(kMaxFrames) + " frames";
      return false;
    }
    for (long long f = first; f <= last; f += step) list.push_back(f);
  } while (at < text.size());
  // std::unique drops only neighbouring duplicates, so the sort comes first: "5,1-5x2" collects
  // 5,1,3,5 and ends as 1,3,5.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  *frames = std::move(list);
  return true;
}

void AddFrameOptions(CLI::App* command, FrameOptions* o, bool with_protocol,
                     const std::string& frames_help) {
  // The option pointers are kept so that ReadFrameOptions can ask whether each was given.
  o->frame_option =
      command->add_option("--frame", o->frame, "one frame, N (the same as --frames N)")
          ->type_name("N");
  o->frames_option = command
                         ->add_option("--frames", o->frames,
                                      "frames: N, A-B (both ends included), A-BxS (every S-th), "
                                      "or a list such as 1,5,10-20; " +
                                          frames_help)
                         ->type_name("LIST")
                         ->excludes(o->frame_option);
  command->add_option("--quality", o->quality, "render quality the host asks for")
      ->type_name("draft|high")
      ->capture_default_str();
  command
      ->add_option("--downsample", o->downsample,
                   "render at 1/X of the width and 1/Y of the height (one number for both)")
      ->type_name("X[,Y]")
      ->capture_default_str();
  // Without the option, protocol keeps its default "smart", which ReadFrameOptions still checks
  // and accepts.
  if (with_protocol)
    command->add_option("--protocol", o->protocol, "render protocol the host drives")
        ->type_name("smart|legacy")
        ->capture_default_str();
  AddModuleOptions(command, &o->module, &o->host_version);
}

// The first bad value ends the reading, so *c may be partly filled when this returns false.
bool ReadFrameOptions(const FrameOptions& o, FrameChoice* c, std::string* error) {
  if (!ParseHostVersion(o.host_version, &c->version, error)) return false;
  c->frames.clear();
  const bool one = o.frame_option != nullptr && o.frame_option->count() > 0;
  const bool list = o.frames_option != nullptr && o.frames_option->count() > 0;
  if (one) {
    size_t at = 0;
    long long frame = 0;
    if (!WholeAt(o.frame, &at, "", &frame)) {
      *error = "--frame " + host::Quote(o.frame) + ": expected a whole frame N";
      return false;
    }
    c->frames.push_back(frame);
  } else if (list) {
    std::string why;
    // ParseFrameList starts its messages with ": ", so they join directly onto the quoted value.
    if (!ParseFrameList(o.frames, &c->frames, &why)) {
      *error = "--frames " + host::Quote(o.frames) + why;
      return false;
    }
  }
  if (!ParseDownsample(o.downsample, &c->downsample_x, &c->downsample_y)) {
    *error = "--downsample " + host::Quote(o.downsample) +
             ": expected N or X,Y, whole factors from 1 to 64";
    return false;
  }
  if (o.quality != "draft" && o.quality != "high") {
    *error = "--quality " + host::Quote(o.quality) + ": expected draft or high";
    return false;
  }
  c->high_quality = o.quality == "high";
  if (o.protocol != "smart" && o.protocol != "legacy") {
    *error = "--protocol " + host::Quote(o.protocol) + ": expected smart or legacy";
    return false;
  }
  c->protocol = o.protocol == "smart" ? host::Protocol::kSmart : host::Protocol::kLegacy;
  return true;
}

bool FramesInComposition(const std::vector<long long>& frames, const host::Composition& c,
                         std::string* error) {
  // Frames count from 0, so a duration of 10 holds 0 to 9. An empty list passes.
  for (long long f : frames)
    if (f < 0 || f >= c.duration) {
      *error = "frame " + std::to_string(f) + " lies outside the composition (frames 0 to " +
               std::to_string(c.duration - 1) + ")";
      return false;
    }
  return true;
}

}  // namespace tavro::tool
