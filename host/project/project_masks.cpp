#include "host/project/project_masks.h"

#include <algorithm>
#include <cmath>

namespace tavro::host {
namespace {

using nlohmann::json;

// The module reads a mask's segment count + 1 vertices, at most 9999 of them. A closed
// mask's segments include the one back to its first vertex, so it reads that vertex twice
// and may have one vertex fewer than an open mask. A longer mask would silently draw nothing.
constexpr size_t kMaxOpenVertices = 9999;
constexpr size_t kMaxClosedVertices = kMaxOpenVertices - 1;

// Parsing stops at the first problem: its place and text.
struct Problem {
  std::string where;
  std::string text;
};

std::string Got(const json& j) { return std::string(", got ") + j.type_name(); }

double Number(const json& j, const std::string& where) {
  if (!j.is_number()) throw Problem{where, "expected a number" + Got(j)};
  const double v = j.get<double>();
  if (!std::isfinite(v)) throw Problem{where, "expected a finite number"};
  return v;
}

bool Boolean(const json& j, const std::string& where) {
  if (!j.is_boolean()) throw Problem{where, "expected true or false" + Got(j)};
  return j.get<bool>();
}

void CheckKeys(const json& object, const std::string& where,
               std::initializer_list<const char*> known) {
  for (const auto& [key, value] : object.items()) {
    if (std::find_if(known.begin(), known.end(), [&](const char* k) { return key == k; }) ==
        known.end()) {
      std::string list;
      for (const char* k : known) list += (list.empty() ? "" : ", ") + std::string(k);
      throw Problem{where, "unknown key \"" + key + "\" (expected " + list + ")"};
    }
  }
}

void Pair(const json& j, const std::string& where, double* x, double* y) {
  if (!j.is_array() || j.size() != 2) {
    throw Problem{where,
                  "expected [x, y]" +
                      (j.is_array() ? ", got " + std::to_string(j.size()) + " values" : Got(j))};
  }
  *x = Number(j[0], where + "[0]");
  *y = Number(j[1], where + "[1]");
}

// A vertex is {"x": X, "y": Y, "in": [x, y], "out": [x, y]}, the tangents optional (on the
// vertex when left out), or just [X, Y].
MaskVertex Vertex(const json& j, const std::string& where) {
  MaskVertex v;
  if (j.is_array()) {
    Pair(j, where, &v.x, &v.y);
  } else if (j.is_object()) {
    CheckKeys(j, where, {"x", "y", "in", "out"});
    if (!j.contains("x") || !j.contains("y")) throw Problem{where, "needs \"x\" and \"y\""};
    v.x = Number(j["x"], where + ".x");
    v.y = Number(j["y"], where + ".y");
  } else {
    throw Problem{where, "expected a vertex {\"x\", \"y\", \"in\", \"out\"} or [x, y]" + Got(j)};
  }
  v.in_x = v.out_x = v.x;
  v.in_y = v.out_y = v.y;
  if (j.is_object() && j.contains("in")) Pair(j["in"], where + ".in", &v.in_x, &v.in_y);
  if (j.is_object() && j.contains("out")) Pair(j["out"], where + ".out", &v.out_x, &v.out_y);
  return v;
}

std::vector<MaskVertex> Vertices(const json& j, bool closed, const std::string& where) {
  if (!j.is_array()) throw Problem{where, "expected an array of vertices" + Got(j)};
  if (j.empty()) throw Problem{where, "a mask needs at least one vertex"};
  if (closed && j.size() > kMaxClosedVertices) {
    throw Problem{where, std::to_string(j.size()) + " vertices; a closed mask has at most " +
                             std::to_string(kMaxClosedVertices) +
                             " (closing it takes one vertex more)"};
  }
  if (j.size() > kMaxOpenVertices) {
    throw Problem{where, std::to_string(j.size()) + " vertices; an open mask has at most " +
                             std::to_string(kMaxOpenVertices)};
  }
  std::vector<MaskVertex> out;
  out.reserve(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    out.push_back(Vertex(j[i], where + "[" + std::to_string(i) + "]"));
  }
  return out;
}

std::vector<MaskKey> Keyframes(const json& j, const TimeBase& time, bool closed,
                               const std::string& where) {
  if (!j.is_array()) throw Problem{where, "expected an array of keyframes" + Got(j)};
  if (j.empty()) throw Problem{where, "a mask needs at least one keyframe"};
  const double fps = time.Fps();
  if (!(fps > 0) || !std::isfinite(fps)) {
    throw Problem{where, "keyframes need a positive composition frame rate"};
  }
  struct Numbered {
    double frame;
    std::string written;  // the frame number as the file gives it, for messages
    MaskKey key;
  };
  std::vector<Numbered> keys;
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string at = where + "[" + std::to_string(i) + "]";
    const json& k = j[i];
    if (!k.is_object()) throw Problem{at, "expected a keyframe {\"frame\", \"vertices\"}" + Got(k)};
    CheckKeys(k, at, {"frame", "vertices"});
    if (!k.contains("frame")) throw Problem{at, "needs \"frame\""};
    if (!k.contains("vertices")) throw Problem{at, "needs \"vertices\""};
    const double frame = Number(k["frame"], at + ".frame");
    const std::string problem = FrameProblem(time, frame);
    if (!problem.empty()) throw Problem{at + ".frame", problem};
    keys.push_back(
        {frame, k["frame"].dump(),
         MaskKey{time.Seconds(frame), Vertices(k["vertices"], closed, at + ".vertices")}});
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Numbered& a, const Numbered& b) { return a.frame < b.frame; });
  for (size_t i = 1; i < keys.size(); ++i) {
    if (keys[i].frame == keys[i - 1].frame) {
      throw Problem{where, "two keyframes at frame " + keys[i].written};
    }
  }
  std::vector<MaskKey> out;
  for (Numbered& k : keys) out.push_back(std::move(k.key));
  return out;
}

Mask MaskFrom(const json& j, size_t index, const TimeBase& time, const std::string& where) {
  if (!j.is_object()) throw Problem{where, "expected a mask object" + Got(j)};
  CheckKeys(j, where, {"name", "closed", "inverted", "vertices", "keyframes"});
  Mask m;
  m.name = "Mask " + std::to_string(index + 1);
  if (j.contains("name")) {
    if (!j["name"].is_string()) throw Problem{where + ".name", "expected a text" + Got(j["name"])};
    m.name = j["name"].get<std::string>();
  }
  if (j.contains("closed")) m.closed = Boolean(j["closed"], where + ".closed");
  if (j.contains("inverted")) m.inverted = Boolean(j["inverted"], where + ".inverted");
  const bool still = j.contains("vertices");
  const bool moving = j.contains("keyframes");
  if (still && moving) throw Problem{where, "give either \"vertices\" or \"keyframes\", not both"};
  if (!still && !moving)
    throw Problem{where, "has no vertices (give \"vertices\" or \"keyframes\")"};
  if (still) {
    m.keys.push_back(MaskKey{0, Vertices(j["vertices"], m.closed, where + ".vertices")});
  } else {
    m.keys = Keyframes(j["keyframes"], time, m.closed, where + ".keyframes");
  }
  return m;
}

json PairJson(double x, double y) { return json::array({x, y}); }

json VerticesJson(const std::vector<MaskVertex>& vertices) {
  json out = json::array();
  for (const MaskVertex& v : vertices) {
    json o = {{"x", v.x}, {"y", v.y}};
    if (v.in_x != v.x || v.in_y != v.y) o["in"] = PairJson(v.in_x, v.in_y);
    if (v.out_x != v.x || v.out_y != v.y) o["out"] = PairJson(v.out_x, v.out_y);
    out.push_back(std::move(o));
  }
  return out;
}

// Frame numbers are written whole when seconds * fps is one, so files stay readable.
json FrameJson(double seconds, double fps) {
  const double frame = seconds * fps;
  const double whole = std::round(frame);
  // Only a whole number an int64_t holds can be written as one; any other stays a number.
  if (whole >= -0x1p63 && whole < 0x1p63 &&
      std::fabs(frame - whole) <= 1e-9 * std::max(1.0, std::fabs(frame))) {
    return static_cast<int64_t>(whole);
  }
  return frame;
}

}  // namespace

bool MasksFromJson(const nlohmann::json& masks, const TimeBase& time, const std::string& where,
                   std::vector<Mask>* out, std::string* error) {
  out->clear();
  if (masks.is_null()) return true;
  try {
    if (!masks.is_array()) throw Problem{where, "expected an array of masks" + Got(masks)};
    std::vector<Mask> read;
    for (size_t i = 0; i < masks.size(); ++i) {
      read.push_back(MaskFrom(masks[i], i, time, where + "[" + std::to_string(i) + "]"));
    }
    *out = std::move(read);
    return true;
  } catch (const Problem& p) {
    *error = p.where + ": " + p.text;
    return false;
  }
}

nlohmann::json MasksToJson(const std::vector<Mask>& masks, const TimeBase& time) {
  // Without a usable frame rate, keyframe times are written as if a frame were a second.
  double fps = time.Fps();
  if (!(fps > 0) || !std::isfinite(fps)) fps = 1;
  json out = json::array();
  for (const Mask& m : masks) {
    json o = {{"name", m.name}, {"closed", m.closed}, {"inverted", m.inverted}};
    if (m.keys.size() == 1 && m.keys[0].seconds == 0) {
      o["vertices"] = VerticesJson(m.keys[0].vertices);
    } else {
      json keys = json::array();
      for (const MaskKey& k : m.keys) {
        keys.push_back(
            {{"frame", FrameJson(k.seconds, fps)}, {"vertices", VerticesJson(k.vertices)}});
      }
      o["keyframes"] = std::move(keys);
    }
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace tavro::host
