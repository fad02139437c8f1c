// host/project: project files (docs/project-format.md), a composition, its layers with their
// masks, and the effect applied to one layer with its parameter values, as JSON. This file
// holds the model and its reading and writing (through host/core/files.h, so that no file is
// left half written); time_base.h the frame
// rate and keyframe times; json_read.h the checked reads behind every message about a file;
// project_masks.h, project_curves.h and project_params.h the masks, taper curves and
// parameter values; value_view.h what a value refers to, for everything that shows one. The
// folder may include host/core, host/params, host/masks, host/pixels, host/media and itself.
//
// Reading is in two steps. LoadProject reads everything a host knows by itself (the
// composition, the layers, the images' sizes, the masks); the effect's values are kept as
// written, because only the module's parameter table gives them meaning, and are applied
// to a session's parameters by ApplyParams (host/project/project_params.h).
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/masks/masks.h"
#include "host/media/image_sequence.h"
#include "host/project/time_base.h"
#include "hostapi/pf_types.h"

namespace tavro::host {

// Project JSON keeps its keys in the order written, so saved files read in a natural order.
using ProjectJson = nlohmann::ordered_json;

struct Composition {
  int width = 640;
  int height = 360;
  TimeBase time;
  int64_t duration = 1;       // frames
  double pixel_aspect = 1.0;  // width of a pixel over its height
  // Motion blur, in degrees of one frame as a composition's settings give them: the shutter
  // stays open for shutter_angle (0 .. 720; 0 is no motion blur) and opens shutter_phase
  // (-360 .. 360) after the frame's time.
  double shutter_angle = 0;
  double shutter_phase = 0;
};

// The time base the module is handed for a composition. The module takes the shutter
// interval as whole time units, (time_step x a 16.16 fraction) >> 16, so a time base of one
// unit per frame could never express part of a frame: with a shutter angle or phase other
// than 0 the units are refined until a frame has at least 1000 of them (30 fps: 30000 units
// per second, 1000 per frame). With neither the composition's own time base is used.
TimeBase ModuleTimeBase(const Composition& composition);

// A shutter angle or phase in degrees as the module is handed it: a 16.16 fraction of one
// frame (180 degrees is 0.5).
PF_Fixed ShutterFraction(double degrees);

struct ProjectLayer {
  std::string name;
  bool solid = false;
  std::string image;                        // as written in the project file
  std::string image_path;                   // resolved against the project file's folder
  std::array<double, 4> color{1, 1, 1, 1};  // a solid's straight RGBA, 0 .. 1
  int width = 0;                            // a solid's size, or the image's
  int height = 0;
  // Set when image names numbered files ("stars.####.png"): which there are and which
  // frame shows which; image_path is then the pattern.
  std::optional<ImageSequence> sequence;
  std::vector<Mask> masks;
};

struct Project {
  std::string path;  // the file it was read from: messages and relative image paths
  Composition composition;
  std::vector<ProjectLayer> layers;
  int effect_layer = 1;  // the layer the effect is applied to, 1-based
  // The effect's values as written ("effect.params"), keyed by the names in the panel.
  ProjectJson params = ProjectJson::object();

  // The 1-based number of the layer called name; 0 when none is, -1 when several are.
  int LayerNumber(const std::string& name) const;
};

// Limits on what a project may ask for, so that a bad file cannot make the host allocate
// without bound. Lists are held to theirs while the file is parsed, before memory is taken
// for them (host/project/json_read.h has the limits of every document).
constexpr int kMaxCompositionSide = 30000;
constexpr int kMaxLayers = 1000;
constexpr int kMaxMasks = 1000;  // per layer
// The module reads a mask's segment count + 1 vertices, at most 9999 of them; a closed
// mask may have one fewer (host/project/project_masks.h).
constexpr size_t kMaxMaskVertices = 9999;
// Keyframes of one parameter or of one mask: an hour at 30 fps with one on every frame is
// 108000.
constexpr size_t kMaxKeyframes = 200000;
constexpr std::uintmax_t kMaxProjectBytes = 64u << 20;

// Reads a project file. On failure returns false with one message in *error that names the
// file, the place in it and the problem.
bool LoadProject(const std::string& path, Project* project, std::string* error);
// The same from text already read; path names it in messages and anchors relative paths.
// The text is held to the limits above and json_read.h's while it is parsed.
bool ParseProject(const std::string& text, const std::string& path, Project* project,
                  std::string* error);

// The project as JSON, image paths written relative to the folder of the file it will be
// saved as (absolute when that is impossible).
ProjectJson ProjectToJson(const Project& project, const std::string& save_path);

// JSON text as project files are written: one member per line, except that values made
// only of numbers and short texts (a point, a colour, a vertex) stay on one line. Text that
// is not UTF-8 is written as U+FFFD: check with NonUtf8Place (json_read.h) first.
std::string DumpProjectJson(const ProjectJson& value);

}  // namespace tavro::host
