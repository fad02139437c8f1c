/*
 * Turns project text into a checked Project and a Project back into text. LoadProject hands a
 * file's text to ParseProject, which parses it under the limits of ProjectRules and then reads the
 * tree through CompositionFrom and LayerFrom. These report a problem by throwing a JsonProblem
 * with its place, which ParseProject catches and prefixes with the path. The composition is read
 * before the layers, because solids take their default size and masks their time base from it, and
 * the layers before the effect, whose layer is looked up among them. ProjectToJson builds the tree
 * for saving and DumpProjectJson lays it out as text.
 */
#include "host/project/project.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/core/files.h"
#include "host/core/text.h"
#include "host/media/image_read.h"
#include "host/project/json_read.h"
#include "host/project/project_masks.h"

namespace tavro::host {
namespace {

using json = ProjectJson;
namespace fs = std::filesystem;

constexpr const char* kFormatName = "tavro-project";
// A file may leave the version out; one with a higher number is refused, and every saved project
// carries this one.
constexpr int kFormatVersion = 1;

// The lists of a project, held to their limits while the file is parsed.
const JsonRules& ProjectRules() {
  // Built on the first call and shared by later ones. Vertices are listed twice because a mask can
  // carry them directly and in each of its keyframes.
  static const JsonRules rules{
      {
          {"layers", kMaxLayers, "layers"},
          {"layers/[]/masks", kMaxMasks, "masks"},
          {"layers/[]/masks/[]/vertices", kMaxMaskVertices, "vertices"},
          {"layers/[]/masks/[]/keyframes", kMaxKeyframes, "keyframes"},
          {"layers/[]/masks/[]/keyframes/[]/vertices", kMaxMaskVertices, "vertices"},
          {"effect/params/*/keyframes", kMaxKeyframes, "keyframes"},
      },
      {"effect/params"},
  };
  return rules;
}

// Keys that are absent leave the defaults of Composition in place: one frame long, square pixels,
// no motion blur. ProjectToJson relies on the same defaults when it leaves values out.
Composition CompositionFrom(const json& j, const std::string& where) {
  Object(j, where);
  CheckKeys(j, where,
            {"width", "height", "frame_rate", "duration", "pixel_aspect", "shutter_angle",
             "shutter_phase"});
  // Has to come before the reads below: indexing a const json object with a key it lacks is
  // undefined behaviour, not a null.
  Require(j, where, {"width", "height", "frame_rate"});
  Composition c;
  c.width = static_cast<int>(Whole(j["width"], where + ".width", 1, kMaxCompositionSide));
  c.height = static_cast<int>(Whole(j["height"], where + ".height", 1, kMaxCompositionSide));
  c.time = FrameRateFromJson(j["frame_rate"], where + ".frame_rate");
  if (j.contains("duration")) c.duration = Whole(j["duration"], where + ".duration", 1, 100000000);
  if (j.contains("pixel_aspect")) {
    c.pixel_aspect = Number(j["pixel_aspect"], where + ".pixel_aspect");
    // Written as a negated range test so that a NaN, for which both comparisons are false, would
    // be refused as well. The shutter checks below have the same form.
    if (!(c.pixel_aspect >= 0.01 && c.pixel_aspect <= 100))
      throw JsonProblem{where + ".pixel_aspect", "expected a pixel aspect from 0.01 to 100"};
  }
  if (j.contains("shutter_angle")) {
    c.shutter_angle = Number(j["shutter_angle"], where + ".shutter_angle");
    if (!(c.shutter_angle >= 0 && c.shutter_angle <= 720))
      throw JsonProblem{where + ".shutter_angle", "expected an angle from 0 to 720 degrees"};
  }
  if (j.contains("shutter_phase")) {
    c.shutter_phase = Number(j["shutter_phase"], where + ".shutter_phase");
    if (!(c.shutter_phase >= -360 && c.shutter_phase <= 360))
      throw JsonProblem{where + ".shutter_phase", "expected a phase from -360 to 360 degrees"};
  }
  return c;
}

std::array<double, 4> Color(const json& j, const std::string& where) {
  // Starts as opaque white, so an array of three numbers keeps an alpha of 1.
  std::array<double, 4> rgba{1, 1, 1, 1};
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    // Each byte is divided by 255, so "#ff8000" becomes 1, 128/255 (about 0.502), 0 with an alpha
    // of 1. ColorJson tests against this same division.
    const std::optional<HexColour> c = ParseHexColour(s);
    if (!c) throw JsonProblem{where, Quote(s) + " is not a colour \"#rrggbb\" or \"#rrggbbaa\""};
    rgba = {c->r / 255.0, c->g / 255.0, c->b / 255.0, c->has_alpha ? c->a / 255.0 : 1.0};
    return rgba;
  }
  // Got is added only when the value is no array; for an array the length is at fault, not the
  // kind of value.
  if (!j.is_array() || (j.size() != 3 && j.size() != 4))
    throw JsonProblem{where,
                      "expected a colour \"#rrggbb\" or [r, g, b] / [r, g, b, a] from 0 to 1" +
                          (j.is_array() ? std::string() : Got(j))};
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string at = Item(where, i);
    rgba[i] = Number(j[i], at);
    if (rgba[i] < 0 || rgba[i] > 1) throw JsonProblem{at, j[i].dump() + " is outside 0 to 1"};
  }
  return rgba;
}

json ColorJson(const std::array<double, 4>& c) {
  // As bytes only when the bytes read back as exactly these values.
  bool bytes = true;
  // Reading divides a byte by 255, so a component must survive that trip exactly. 128/255 does;
  // 0.5 does not, since 127.5 rounds to 128 and 128/255 is about 0.502. One such component makes
  // the whole colour be written as numbers.
  for (double v : c) bytes = bytes && std::lround(v * 255) / 255.0 == v;
  // An alpha of exactly 1 is left out here and in the short hex form below, because Color fills it
  // in when reading.
  if (!bytes) return c[3] == 1 ? json::array({c[0], c[1], c[2]}) : json(c);
  char buf[16];
  const auto b = [&](int i) { return static_cast<unsigned>(std::lround(c[i] * 255)); };
  if (c[3] == 1)
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", b(0), b(1), b(2));
  else
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", b(0), b(1), b(2), b(3));
  return buf;
}

// The numbered files of an image sequence, each of the first one's size, and how frames
// map onto them.
ImageSequence SequenceFrom(const json& j, const std::string& pattern, const std::string& where,
                           int* width, int* height) {
  ImageSequence s;
  if (j.contains("sequence")) {
    const std::string at = where + ".sequence";
    const json& o = Object(j["sequence"], at);
    CheckKeys(o, at, {"offset", "past_end"});
    // Whether an offset was written is remembered apart from its value, so that ProjectToJson can
    // save a given one and leave out one that was derived.
    if (o.contains("offset")) {
      s.offset = Whole(o["offset"], at + ".offset", -1000000000, 1000000000);
      s.offset_given = true;
    }
    if (o.contains("past_end")) {
      const std::string end = Text(o["past_end"], at + ".past_end");
      if (end != "hold" && end != "loop")
        throw JsonProblem{at + ".past_end", "expected \"hold\" or \"loop\", not \"" + end + "\""};
      // The check above lets just the two words through, so whatever is not "loop" means "hold".
      s.loop = end == "loop";
    }
  }
  std::string error;
  if (!FindImageSequence(pattern, &s, &error)) throw JsonProblem{where + ".image", error};
  // The default needs the first file's number, so it can be set only after FindImageSequence has
  // run. offset_given stays false.
  if (!s.offset_given) s.offset = s.first;
  // Both ends are included, and one header that cannot be read fails the whole project. Only
  // headers are read, but opening a long sequence still costs one read per file.
  for (int64_t n = s.first; n <= s.last; ++n) {
    ImageHeader header;
    if (!ReadImageHeader(s.FileOf(n), &header, &error)) throw JsonProblem{where + ".image", error};
    // The first file sets the size that every later one is compared with.
    if (n == s.first) {
      *width = header.width;
      *height = header.height;
    } else if (header.width != *width || header.height != *height) {
      throw JsonProblem{where + ".image", s.FileOf(n) + ": " + std::to_string(header.width) +
                                              " x " + std::to_string(header.height) +
                                              " pixels, but the sequence's first file has " +
                                              std::to_string(*width) + " x " +
                                              std::to_string(*height)};
    }
  }
  return s;
}

// i counts from 0 and serves the default name, so the first unnamed layer is "Layer 1". folder is
// where relative image paths start.
ProjectLayer LayerFrom(const json& j, size_t i, const Composition& comp, const fs::path& folder,
                       const std::string& where) {
  Object(j, where);
  CheckKeys(j, where, {"name", "image", "sequence", "solid", "masks"});
  ProjectLayer layer;
  layer.name =
      j.contains("name") ? Text(j["name"], where + ".name") : "Layer " + std::to_string(i + 1);
  const bool image = j.contains("image");
  const bool solid = j.contains("solid");
  // Equal flags mean that both sources were given or neither; a layer has exactly one.
  if (image == solid) {
    throw JsonProblem{where,
                      "give either \"image\" (an image file or numbered files) or \"solid\""};
  }
  if (image) {
    layer.image = Text(j["image"], where + ".image");
    if (layer.image.empty()) throw JsonProblem{where + ".image", "the image path is empty"};
    const fs::path p(layer.image);
    // layer.image keeps the text as written, and only image_path is resolved. The normalising
    // works on the text alone: folder "/a/proj" with "../img/x.png" gives "/a/img/x.png" without
    // looking at the disk.
    layer.image_path = (p.is_absolute() ? p : folder / p).lexically_normal().string();
    // A file of that very name is an image even when its name looks like a pattern.
    std::error_code ec;
    // The error_code overload keeps a failed lookup from throwing; such a path counts as not
    // existing and is then taken as a pattern.
    if (IsSequencePattern(layer.image_path) && !fs::exists(layer.image_path, ec)) {
      layer.sequence = SequenceFrom(j, layer.image_path, where, &layer.width, &layer.height);
    } else {
      // A "sequence" beside a single image is refused rather than ignored, so settings without
      // effect do not go unnoticed.
      if (j.contains("sequence")) {
        throw JsonProblem{where + ".sequence",
                          "only an image named with a frame number pattern (####) is a sequence"};
      }
      std::string error;
      ImageHeader header;
      if (!ReadImageHeader(layer.image_path, &header, &error))
        throw JsonProblem{where + ".image", error};
      layer.width = header.width;
      layer.height = header.height;
    }
  } else {
    // Everything in a solid is optional: "solid": {} is an opaque white layer of the composition's
    // size.
    const std::string at = where + ".solid";
    const json& s = Object(j["solid"], at);
    CheckKeys(s, at, {"color", "width", "height"});
    layer.solid = true;
    if (s.contains("color")) layer.color = Color(s["color"], at + ".color");
    layer.width = s.contains("width")
                      ? static_cast<int>(Whole(s["width"], at + ".width", 1, kMaxCompositionSide))
                      : comp.width;
    layer.height =
        s.contains("height")
            ? static_cast<int>(Whole(s["height"], at + ".height", 1, kMaxCompositionSide))
            : comp.height;
  }
  // MasksFromJson reports through its error text instead of throwing, so a failure is thrown on
  // from here to reach the same handler in ParseProject as every other problem.
  if (j.contains("masks")) {
    std::string error;
    if (!MasksFromJson(j["masks"], comp.time, where + ".masks", &layer.masks, &error))
      throw JsonProblem{"", error};  // the masks' own message names its place
  }
  return layer;
}

bool Scalar(const json& j) { return !j.is_object() && !j.is_array(); }

// Small enough to read on one line: scalars, and arrays and objects of scalars or of
// arrays of scalars, when short.
bool Compact(const json& j) {
  // A single scalar stays on one line whatever its length, since there is nothing to break it at.
  if (Scalar(j)) return true;
  for (const auto& item : j.items()) {
    const json& v = item.value();
    if (Scalar(v)) continue;
    // An object directly inside another value forces several lines, even an empty one. {"a": 1,
    // "b": [1, 2]} can stay on one line, {"a": {}} cannot.
    if (!v.is_array()) return false;
    for (const json& e : v)
      if (!Scalar(e)) return false;
  }
  // Measures the text without the blanks and indentation that Dump adds, so a finished line can be
  // longer than 80. The replace handler keeps dump from throwing on text that is not UTF-8.
  return j.dump(-1, ' ', false, json::error_handler_t::replace).size() <= 80;
}

// Appends the value where the caller left off, so the first line gets no indentation here; indent
// applies to the closing bracket, and members sit two columns further in.
void Dump(const json& j, int indent, std::string* out) {
  if (Compact(j)) {
    // nlohmann's one-line form has no blanks; a blank after each separator reads better.
    const std::string flat = j.dump(-1, ' ', false, json::error_handler_t::replace);
    // Tracks whether the scan is inside a quoted text, where commas and colons must stay as they
    // are. The character after a backslash is passed over, so an escaped quote does not end the
    // text.
    bool in_string = false, escaped = false;
    for (char c : flat) {
      *out += c;
      if (in_string) {
        if (escaped)
          escaped = false;
        else if (c == '\\')
          escaped = true;
        else if (c == '"')
          in_string = false;
        continue;
      }
      if (c == '"') in_string = true;
      // Turns {"x":1,"y":2} into {"x": 1, "y": 2}.
      if (c == ',' || c == ':') *out += ' ';
    }
    return;
  }
  // An empty object or array passes Compact, so there is at least one member to write from here
  // on.
  const std::string pad(static_cast<size_t>(indent + 2), ' ');
  const bool object = j.is_object();
  *out += object ? "{\n" : "[\n";
  size_t i = 0;
  for (const auto& item : j.items()) {
    *out += pad;
    // items() gives keys for arrays too, the indices as text, so keys are written for objects
    // alone. Dumping the key as a json value supplies its quotes and escapes.
    if (object)
      *out += json(item.key()).dump(-1, ' ', false, json::error_handler_t::replace) + ": ";
    Dump(item.value(), indent + 2, out);
    *out += ++i < j.size() ? ",\n" : "\n";
  }
  *out += std::string(static_cast<size_t>(indent), ' ') + (object ? "}" : "]");
}

}  // namespace

std::string DumpProjectJson(const ProjectJson& value) {
  std::string out;
  Dump(value, 0, &out);
  return out + "\n";
}

// Numbers start at 1, so 0 can double as "not found yet". The second match ends the search with
// -1, whatever follows.
int Project::LayerNumber(const std::string& name) const {
  int found = 0;
  for (size_t i = 0; i < layers.size(); ++i) {
    if (layers[i].name != name) continue;
    if (found != 0) return -1;
    found = static_cast<int>(i) + 1;
  }
  return found;
}

bool ParseProject(const std::string& text, const std::string& path, Project* project,
                  std::string* error) {
  json root;
  JsonParseFailure failure;
  if (!ParseJson(text, ProjectRules(), &root, &failure)) {
    // Malformed text has a line and column to point at; a document that breaks a limit is
    // described by its place in the tree instead.
    if (failure.malformed)
      *error = path + ":" + std::to_string(failure.line) + ":" + std::to_string(failure.column) +
               ": malformed JSON: " + failure.problem.text;
    else
      *error = path + ": " + failure.problem.Message();
    return false;
  }

  // Filled in locally and moved to the caller at the very end, so a failure leaves *project as it
  // was.
  Project p;
  p.path = path;
  try {
    Object(root, "the top level");
    CheckKeys(root, "the top level", {"format", "version", "composition", "layers", "effect"});
    // A file without "format" is accepted; one that names another format is not.
    if (root.contains("format") && Text(root["format"], "format") != kFormatName)
      throw JsonProblem{"format", "expected \"" + std::string(kFormatName) + "\""};
    if (root.contains("version")) {
      const int64_t v = Whole(root["version"], "version", 1, 1000000);
      if (v > kFormatVersion)
        throw JsonProblem{"version", "version " + std::to_string(v) +
                                         " is newer than this tavro reads (" +
                                         std::to_string(kFormatVersion) + ")"};
    }
    // root is not const, so indexing a missing key would insert a null instead of failing; the
    // required keys are checked first.
    Require(root, "the top level", {"composition", "layers", "effect"});
    p.composition = CompositionFrom(root["composition"], "composition");

    const json& layers = Array(root["layers"], "layers", "an array of layers");
    if (layers.empty()) throw JsonProblem{"layers", "a project needs at least one layer"};
    if (layers.size() > static_cast<size_t>(kMaxLayers))
      throw JsonProblem{"layers", "at most " + std::to_string(kMaxLayers) + " layers"};
    // For a bare file name the folder is empty, and relative image paths then stay relative to the
    // working directory.
    const fs::path folder = fs::path(path).parent_path();
    for (size_t i = 0; i < layers.size(); ++i)
      p.layers.push_back(LayerFrom(layers[i], i, p.composition, folder, Item("layers", i)));

    const json& effect = Object(root["effect"], "effect");
    CheckKeys(effect, "effect", {"layer", "params"});
    // Without "layer" the default of 1 stands, which is valid because an empty list was refused
    // above. Either way effect_layer names an existing layer, and later code indexes with
    // effect_layer - 1 on that ground.
    if (effect.contains("layer")) {
      const json& l = effect["layer"];
      // A string is taken as a name even when it consists of digits: "2" looks for a layer called
      // 2, while the number 2 means the second layer.
      if (l.is_string()) {
        p.effect_layer = p.LayerNumber(l.get<std::string>());
        if (p.effect_layer == 0)
          throw JsonProblem{"effect.layer", "no layer is called " + Quote(l.get<std::string>())};
        if (p.effect_layer < 0)
          throw JsonProblem{"effect.layer", "several layers are called " +
                                                Quote(l.get<std::string>()) + "; give its number"};
      } else {
        p.effect_layer =
            static_cast<int>(Whole(l, "effect.layer", 1, static_cast<int64_t>(p.layers.size())));
      }
    }
    // Moved, not copied: the values may be most of a large file.
    if (effect.contains("params")) {
      Object(effect["params"], "effect.params");
      // effect is a const view of the same node, so the move has to go through root. It is the
      // last use of the tree, so nothing reads the emptied value.
      p.params = std::move(root["effect"]["params"]);
    }
  } catch (const JsonProblem& problem) {
    *error = path + ": " + problem.Message();
    return false;
  }
  *project = std::move(p);
  return true;
}

// The size limit applies before any parsing. The same path then names the file in messages and
// anchors its relative images.
bool LoadProject(const std::string& path, Project* project, std::string* error) {
  std::string text;
  if (!ReadRegularFile(path, kMaxProjectBytes, &text, error)) return false;
  return ParseProject(text, path, project, error);
}

TimeBase ModuleTimeBase(const Composition& c) {
  constexpr A_long kUnitsPerFrame = 1000;
  TimeBase t = c.time;
  // A step of 0 or less must not reach the division below, and a frame that already has 1000
  // units, such as 30000/1001, needs no refining.
  if ((c.shutter_angle == 0 && c.shutter_phase == 0) || t.time_step <= 0 ||
      t.time_step >= kUnitsPerFrame)
    return t;
  // Division rounded up, so the new step is at least 1000: a step of 1 is multiplied by 1000, a
  // step of 300 by 4 to give 1200. Scale and step take the same factor, which leaves the frame
  // rate unchanged.
  const A_long refine = (kUnitsPerFrame + t.time_step - 1) / t.time_step;
  t.time_scale *= static_cast<A_u_long>(refine);
  t.time_step *= refine;
  return t;
}

// Rounds to the nearest 1/65536 of a frame and keeps the sign: 90 degrees gives 16384, -90 gives
// -16384 and 720 gives 131072.
PF_Fixed ShutterFraction(double degrees) {
  return static_cast<PF_Fixed>(std::lround(degrees / 360.0 * PF_FIXED_ONE));
}

json ProjectToJson(const Project& project, const std::string& save_path) {
  const Composition& c = project.composition;
  json comp = {{"width", c.width},
               {"height", c.height},
               {"frame_rate", FrameRateJson(c.time)},
               {"duration", c.duration}};
  // Values equal to the defaults are left out, since CompositionFrom restores them.
  if (c.pixel_aspect != 1) comp["pixel_aspect"] = c.pixel_aspect;
  if (c.shutter_angle != 0) comp["shutter_angle"] = c.shutter_angle;
  if (c.shutter_phase != 0) comp["shutter_phase"] = c.shutter_phase;

  std::error_code ec;
  // Made absolute because lexically_relative gives an empty path when one side is absolute and the
  // other relative.
  const fs::path folder = fs::absolute(fs::path(save_path), ec).parent_path();
  json layers = json::array();
  for (const ProjectLayer& l : project.layers) {
    json o = {{"name", l.name}};
    if (l.solid) {
      o["solid"] = {{"color", ColorJson(l.color)}, {"width", l.width}, {"height", l.height}};
    } else {
      std::string image = l.image;
      if (!l.image_path.empty()) {
        const fs::path absolute = fs::absolute(l.image_path, ec);
        // Compares the paths as text, without following symbolic links: "/a/img/x.png" seen from
        // "/a/proj" becomes "../img/x.png". An empty result falls back to the absolute path.
        const fs::path relative = ec ? fs::path() : absolute.lexically_relative(folder);
        image = relative.empty() ? absolute.string() : relative.string();
      }
      o["image"] = image;
      // Nothing is written for a sequence with the default settings. A derived offset is left out
      // as well, so the next reading takes it from the files it finds then.
      if (l.sequence && (l.sequence->offset_given || l.sequence->loop)) {
        json sequence = json::object();
        if (l.sequence->offset_given) sequence["offset"] = l.sequence->offset;
        sequence["past_end"] = l.sequence->loop ? "loop" : "hold";
        o["sequence"] = std::move(sequence);
      }
    }
    // MasksToJson returns the plain json type, which sorts its keys; the conversion makes it the
    // ordered type used here, so a mask's keys appear in alphabetical order.
    o["masks"] = json(MasksToJson(l.masks, c.time));
    layers.push_back(std::move(o));
  }

  json effect;
  // at throws std::out_of_range when effect_layer names no layer, as in a project without layers.
  const ProjectLayer& target = project.layers.at(static_cast<size_t>(project.effect_layer - 1));
  // The name is written only if reading it would lead back to this layer. With two layers called
  // "A" LayerNumber gives -1, so the number is written.
  if (project.LayerNumber(target.name) == project.effect_layer)
    effect["layer"] = target.name;
  else
    effect["layer"] = project.effect_layer;
  // These are the values the project holds. A session's current values get in only if the caller
  // has put them there first, for instance from ParamsToJson.
  effect["params"] = project.params;
  return {{"format", kFormatName},
          {"version", kFormatVersion},
          {"composition", comp},
          {"layers", layers},
          {"effect", effect}};
}

}  // namespace tavro::host
