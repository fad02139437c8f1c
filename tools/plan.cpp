// `tavro plan`: where every instance of a frame lands, computed by the module's own layout
// code as the frame setup computes it, before any pixel is drawn.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "host/project/json_read.h"
#include "host/session/session.h"
#include "probe/plan_probe.h"
#include "tools/command.h"
#include "tools/frame_options.h"
#include "tools/options.h"
#include "tools/report/output.h"

namespace tavro::tool {
namespace {

using json = nlohmann::ordered_json;

struct Options {
  std::string project;
  FrameOptions frame;
  bool json = false;
};

// A float as the module holds it, in the fewest digits that read back to the same float.
double FloatValue(float v) {
  // Infinity and NaN have no digits to shorten and go back unchanged.
  if (!std::isfinite(v)) return v;
  char text[32];
  // Nine significant digits tell any two floats apart. 0.1f widened to double would print as
  // 0.10000000149011612; through this text it becomes 0.100000001, which still reads back to the
  // same float.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return std::strtod(text, nullptr);
}

// JSON cannot write infinity or NaN, so both become null.
json FloatJson(float v) { return std::isfinite(v) ? json(FloatValue(v)) : json(nullptr); }
// Doubles skip the text step of FloatValue, since the JSON library already prints the shortest
// digits that read back.
json DoubleJson(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Keys come out in the order written here, because json is the ordered kind. A path or bounds the
// frame lacks is null rather than left out, so a reader finds the same top-level keys for every
// frame.
json FrameJson(const probe::PlannedFrame& f) {
  json instances = json::array();
  for (const probe::PlannedInstance& i : f.instances) {
    json matrices = json::array();
    for (const auto& m : i.matrices) {
      json row = json::array();
      for (double v : m) row.push_back(DoubleJson(v));
      matrices.push_back(std::move(row));
    }
    // nlohmann makes an object of a braced list when each element is a pair that starts with a
    // string; one element of another shape would turn the whole into an array.
    instances.push_back({{"n", i.n},
                         {"index", i.index},
                         {"placedSamples", i.placedSamples},
                         {"opacity8", i.opacity8},
                         {"opacity16", i.opacity16},
                         {"sizeAtOpen", FloatJson(i.sizeAtOpen)},
                         {"sizeAtClose", FloatJson(i.sizeAtClose)},
                         {"matrices", std::move(matrices)}});
  }
  json path = nullptr;
  if (f.hasPath) {
    path = {{"closed", f.pathClosed},
            {"animates", f.pathAnimates},
            {"openLength", FloatJson(f.openLength)},
            {"closeLength", FloatJson(f.closeLength)}};
  }
  json bounds = nullptr;
  if (f.bounds) {
    bounds = {{"minX", FloatJson(f.bounds->minX)},
              {"minY", FloatJson(f.bounds->minY)},
              {"maxX", FloatJson(f.bounds->maxX)},
              {"maxY", FloatJson(f.bounds->maxY)}};
  }
  // A whole frame number is written as an integer, 12 and not 12.0, while 12.5 stays a fraction.
  // The limit of 1e15 keeps the cast well inside long long, and infinity, which equals its own
  // floor, fails it.
  const json frame = f.frame == std::floor(f.frame) && std::fabs(f.frame) < 1e15
                         ? json(static_cast<long long>(f.frame))
                         : json(f.frame);
  return {{"frame", frame},
          {"time",
           {{"current", f.currentTime},
            {"open", f.openTime},
            {"close", f.closeTime},
            {"scale", f.timeScale}}},
          {"motionBlur", f.motionBlur},
          {"sampleCount", f.sampleCount},
          {"adaptThreshold", FloatJson(f.adaptThreshold)},
          {"path", path},
          {"bounds", bounds},
          {"messages", f.messages},
          {"instances", std::move(instances)}};
}

// One third gives "0.33" by default. A text longer than the buffer is cut, not written past its
// end.
std::string Fixed(double v, int decimals = 2) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// The readable form: a few lines about the frame, then one row per instance with where the
// centre of the source layer lands at the shutter's opening and closing.
void WriteTable(const probe::PlannedFrame& f, std::ostream& out) {
  char line[256];
  // The sample count is what the frame allows each instance; the motion-blur reduction
  // leaves one that hardly moves fewer, which its row shows.
  std::snprintf(line, sizeof line, "Frame %g: time %d / %u (shutter %d to %d), %s, %s%d sample%s%s",
                f.frame, f.currentTime, f.timeScale, f.openTime, f.closeTime,
                f.motionBlur ? "motion blur" : "no motion blur", f.sampleCount > 1 ? "up to " : "",
                f.sampleCount, f.sampleCount == 1 ? "" : "s",
                f.sampleCount > 1 ? " an instance" : "");
  out << line << "\n";
  if (!f.hasPath) {
    out << "  no path: nothing is placed\n";
  } else {
    out << "  path " << (f.pathClosed ? "closed" : "open") << ", length " << Fixed(f.openLength)
        << (f.pathAnimates ? " at the opening, " + Fixed(f.closeLength) + " at the closing"
                           : ", still")
        << "\n";
  }
  if (f.bounds) {
    out << "  bounds " << Fixed(f.bounds->minX) << ", " << Fixed(f.bounds->minY) << " to "
        << Fixed(f.bounds->maxX) << ", " << Fixed(f.bounds->maxY) << " (output pixels)\n";
  }
  for (const std::string& m : f.messages) out << "  message: " << m << "\n";
  if (f.instances.empty()) return;
  out << "     n  index     samples  opacity8  opacity16  size open..close   centre at opening"
         "       centre at closing\n";
  const double cx = f.layerWidth / 2, cy = f.layerHeight / 2;
  // The point is a row vector, (cx, cy, 1) times the matrix, so m[6] and m[7] are the shift. A 100
  // by 50 layer under 2 0 0, 0 2 0, 10 20 1 has its centre at 50 * 2 + 10 = 110 and 25 * 2 + 20 =
  // 70.
  auto centre = [&](const std::array<double, 9>& m) {
    return "(" + Fixed(cx * m[0] + cy * m[3] + m[6]) + ", " + Fixed(cx * m[1] + cy * m[4] + m[7]) +
           ")";
  };
  for (const probe::PlannedInstance& i : f.instances) {
    // Drawn samples of those the frame allows, as "4 of 64".
    char samples[32];
    std::snprintf(samples, sizeof samples, "%d of %d", std::max(i.placedSamples, 0), f.sampleCount);
    std::snprintf(line, sizeof line, "  %4d  %5d  %10s  %8d  %9d  %6.3f..%-6.3f  ", i.n, i.index,
                  samples, i.opacity8, i.opacity16, i.sizeAtOpen, i.sizeAtClose);
    out << line;
    // An empty list has no front or back to read, so an instance without matrices ends its row
    // here.
    if (i.matrices.empty()) {
      out << "not drawn\n";
      continue;
    }
    // This only pads: a longer text keeps its length and pushes the next column right. With a
    // single matrix, front and back are the same and both columns agree.
    std::string first = centre(i.matrices.front());
    first.resize(std::max<size_t>(first.size(), 22), ' ');
    out << first << "  " << centre(i.matrices.back()) << "\n";
  }
}

int Run(const Options& o) {
  auto fail = [](const std::string& message) {
    std::cerr << "tavro plan: " << message << "\n";
    return 1;
  };
  FrameChoice choice;
  std::string error;
  if (!ReadFrameOptions(o.frame, &choice, &error)) return fail(error);
  if (choice.frames.empty()) choice.frames.push_back(0);
  host::SessionOptions options;
  options.module_path = o.frame.module;
  options.version = choice.version;

  std::unique_ptr<host::Session> s = host::Session::OpenProject(o.project, options, &error);
  if (!s) return fail(error);
  // A reference into the session's host: the settings must be in place before the first SetFrame
  // below, and they hold for all the frames.
  PF_InData& in = s->host().In();
  in.quality = choice.high_quality ? PF_Quality_HI : PF_Quality_LO;
  // A ratio, numerator first: a downsample factor of 2 is stored as 1/2.
  in.downsample_x = {1, static_cast<A_u_long>(choice.downsample_x)};
  in.downsample_y = {1, static_cast<A_u_long>(choice.downsample_y)};

  // JSON is collected and printed once after the loop, so a frame that fails leaves none of it on
  // the output. Tables go out frame by frame, and those before a failing frame stay printed.
  json frames = json::array();
  for (const long long frame : choice.frames) {
    const std::string problem = host::FrameProblem(host::ModuleTimeBase(s->project().composition),
                                                   static_cast<double>(frame));
    if (!problem.empty() || !s->SetFrame(static_cast<double>(frame)))
      return fail("frame " + std::to_string(frame) + ": " + problem);
    probe::PlannedFrame planned;
    if (!probe::PlanFrame(*s, &planned, &error)) return fail(error);
    if (o.json) {
      frames.push_back(FrameJson(planned));
    } else {
      if (frame != choice.frames.front()) std::cout << "\n";
      WriteTable(planned, std::cout);
    }
  }
  if (o.json) std::cout << JsonText(frames) << "\n";
  // Buffered text meets a full disk or closed pipe only when it is flushed, so the stream is
  // tested after this.
  std::cout.flush();
  if (!std::cout) return fail("cannot write the plan to standard output");
  return 0;
}

}  // namespace

void AddPlanCommand(CLI::App& app, int& exit_code) {
  // Parsing happens after this function has returned. The callback's copy of the pointer keeps the
  // fields alive that the options write into, and exit_code, held by reference, must outlive the
  // parse too.
  auto o = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand(
      "plan", "Show where every instance of a frame lands, before any pixel is drawn");
  cmd->add_option("project", o->project, "project file (JSON)")->required()->type_name("PROJECT");
  AddFrameOptions(cmd, &o->frame, false, "default: frame 0");
  cmd->add_flag("--json", o->json, "print one JSON object per frame (docs/plan-format.md)");
  cmd->footer(
      "The module's own layout code runs as the frame setup runs it: the plan from the "
      "parameters at the shutter's opening and closing, the mask read at both, the random "
      "tables, then every instance placed. The source layer's size and pixel aspect come from "
      "the project. Exit code 1 when the project cannot be read or the module fails the frame.");
  cmd->callback([o, &exit_code] { exit_code = Run(*o); });
}

}  // namespace tavro::tool
