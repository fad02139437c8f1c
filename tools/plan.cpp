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
#include "tools/options.h"
#include "tools/report/output.h"

namespace tavro::tool {
namespace {

using json = nlohmann::ordered_json;

struct Options {
  std::string project;
  std::string frame;
  std::string frames;
  std::string quality = "high";
  std::string downsample = "1";
  std::string module = host::DefaultModulePath();
  std::string host_version = "13.28";
  bool json = false;
};

// A float as the module holds it, in the fewest digits that read back to the same float.
double FloatValue(float v) {
  if (!std::isfinite(v)) return v;
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return std::strtod(text, nullptr);
}

json FloatJson(float v) { return std::isfinite(v) ? json(FloatValue(v)) : json(nullptr); }
json DoubleJson(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

json FrameJson(const probe::PlannedFrame& f) {
  json instances = json::array();
  for (const probe::PlannedInstance& i : f.instances) {
    json matrices = json::array();
    for (const auto& m : i.matrices) {
      json row = json::array();
      for (double v : m) row.push_back(DoubleJson(v));
      matrices.push_back(std::move(row));
    }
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

std::string Fixed(double v, int decimals = 2) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// The readable form: a few lines about the frame, then one row per instance with where the
// centre of the source layer lands at the shutter's opening and closing.
void WriteTable(const probe::PlannedFrame& f, std::ostream& out) {
  char line[256];
  std::snprintf(line, sizeof line, "Frame %g: time %d / %u (shutter %d to %d), %s, %d sample%s",
                f.frame, f.currentTime, f.timeScale, f.openTime, f.closeTime,
                f.motionBlur ? "motion blur" : "no motion blur", f.sampleCount,
                f.sampleCount == 1 ? "" : "s");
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
  out << "     n  index  samples  opacity8  opacity16  size open..close   centre at opening"
         "       centre at closing\n";
  const double cx = f.layerWidth / 2, cy = f.layerHeight / 2;
  auto centre = [&](const std::array<double, 9>& m) {
    return "(" + Fixed(cx * m[0] + cy * m[3] + m[6]) + ", " + Fixed(cx * m[1] + cy * m[4] + m[7]) +
           ")";
  };
  for (const probe::PlannedInstance& i : f.instances) {
    std::snprintf(line, sizeof line, "  %4d  %5d  %7d  %8d  %9d  %6.3f..%-6.3f  ", i.n, i.index,
                  i.placedSamples, i.opacity8, i.opacity16, i.sizeAtOpen, i.sizeAtClose);
    out << line;
    if (i.matrices.empty()) {
      out << "not drawn\n";
      continue;
    }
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
  host::SessionOptions options;
  options.module_path = o.module;
  if (!ParseHostVersion(o.host_version, &options.version))
    return fail("--host-version " + host::Quote(o.host_version) + ": expected MAJOR.MINOR");
  long long first = 0, last = 0;
  const std::string& range = o.frames.empty() ? o.frame : o.frames;
  if (!range.empty() && !ParseFrameRange(range, &first, &last))
    return fail((o.frames.empty() ? "--frame " : "--frames ") + host::Quote(range) +
                ": expected a whole frame N, or A-B with A <= B");
  if (last - first >= 100000) return fail("--frames " + range + ": more than 100000 frames");
  int dx = 1, dy = 1;
  if (!ParseDownsample(o.downsample, &dx, &dy))
    return fail("--downsample " + host::Quote(o.downsample) +
                ": expected N or X,Y, whole factors from 1 to 64");
  if (o.quality != "draft" && o.quality != "high")
    return fail("--quality " + host::Quote(o.quality) + ": expected draft or high");

  std::string error;
  std::unique_ptr<host::Session> s = host::Session::OpenProject(o.project, options, &error);
  if (!s) return fail(error);
  PF_InData& in = s->host().In();
  in.quality = o.quality == "high" ? PF_Quality_HI : PF_Quality_LO;
  in.downsample_x = {1, static_cast<A_u_long>(dx)};
  in.downsample_y = {1, static_cast<A_u_long>(dy)};

  json frames = json::array();
  for (long long frame = first; frame <= last; ++frame) {
    const std::string problem = host::FrameProblem(host::ModuleTimeBase(s->project().composition),
                                                   static_cast<double>(frame));
    if (!problem.empty() || !s->SetFrame(static_cast<double>(frame)))
      return fail("frame " + std::to_string(frame) + ": " + problem);
    probe::PlannedFrame planned;
    if (!probe::PlanFrame(*s, &planned, &error)) return fail(error);
    if (o.json) {
      frames.push_back(FrameJson(planned));
    } else {
      if (frame != first) std::cout << "\n";
      WriteTable(planned, std::cout);
    }
  }
  if (o.json) std::cout << JsonText(frames) << "\n";
  std::cout.flush();
  if (!std::cout) return fail("cannot write the plan to standard output");
  return 0;
}

}  // namespace

void AddPlanCommand(CLI::App& app, int& exit_code) {
  auto o = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand(
      "plan", "Show where every instance of a frame lands, before any pixel is drawn");
  cmd->add_option("project", o->project, "project file (JSON)")->required()->type_name("PROJECT");
  auto* frame =
      cmd->add_option("--frame", o->frame, "composition frame to plan (default 0)")->type_name("N");
  cmd->add_option("--frames", o->frames, "a range of frames, both ends included")
      ->type_name("A-B")
      ->excludes(frame);
  cmd->add_option("--quality", o->quality, "render quality the host asks for")
      ->type_name("draft|high")
      ->capture_default_str();
  cmd->add_option("--downsample", o->downsample,
                  "render at 1/X of the width and 1/Y of the height (one number for both)")
      ->type_name("X[,Y]")
      ->capture_default_str();
  cmd->add_flag("--json", o->json, "print one JSON object per frame (docs/plan-format.md)");
  AddModuleOptions(cmd, &o->module, &o->host_version);
  cmd->footer(
      "The module's own layout code runs as the frame setup runs it: the plan from the "
      "parameters at the shutter's opening and closing, the mask read at both, the random "
      "tables, then every instance placed. The source layer's size and pixel aspect come from "
      "the project. Exit code 1 when the project cannot be read or the module fails the frame.");
  cmd->callback([o, &exit_code] { exit_code = Run(*o); });
}

}  // namespace tavro::tool
