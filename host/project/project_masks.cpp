#include "host/project/project_masks.h"

#include <algorithm>
#include <cmath>

#include "host/project/json_read.h"

namespace tavro::host {
namespace {

using nlohmann::json;

// The module reads a mask's segment count + 1 vertices, at most 9999 of them. A closed
// mask's segments include the one back to its first vertex, so it reads that vertex twice
// and may have one vertex fewer than an open mask. A longer mask would silently draw nothing.
constexpr size_t kMaxOpenVertices = 9999;
constexpr size_t kMaxClosedVertices = kMaxOpenVertices - 1;

void Pair(const json& j, const std::string& where, double* x, double* y) {
  if (!j.is_array() || j.size() != 2) {
    throw JsonProblem{
        where, "expected [x, y]" +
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
    if (!j.contains("x") || !j.contains("y")) throw JsonProblem{where, "needs \"x\" and \"y\""};
    v.x = Number(j["x"], where + ".x");
    v.y = Number(j["y"], where + ".y");
  } else {
    throw JsonProblem{where,
                      "expected a vertex {\"x\", \"y\", \"in\", \"out\"} or [x, y]" + Got(j)};
  }
  v.in_x = v.out_x = v.x;
  v.in_y = v.out_y = v.y;
  if (j.is_object() && j.contains("in")) Pair(j["in"], where + ".in", &v.in_x, &v.in_y);
  if (j.is_object() && j.contains("out")) Pair(j["out"], where + ".out", &v.out_x, &v.out_y);
  return v;
}

std::vector<MaskVertex> Vertices(const json& j, bool closed, const std::string& where) {
  Array(j, where, "an array of vertices");
  if (j.empty()) throw JsonProblem{where, "a mask needs at least one vertex"};
  if (closed && j.size() > kMaxClosedVertices) {
    throw JsonProblem{where, std::to_string(j.size()) + " vertices; a closed mask has at most " +
                                 std::to_string(kMaxClosedVertices) +
                                 " (closing it takes one vertex more)"};
  }
  if (j.size() > kMaxOpenVertices) {
    throw JsonProblem{where, std::to_string(j.size()) + " vertices; an open mask has at most " +
                                 std::to_string(kMaxOpenVertices)};
  }
  std::vector<MaskVertex> out;
  out.reserve(j.size());
  for (size_t i = 0; i < j.size(); ++i) out.push_back(Vertex(j[i], Item(where, i)));
  return out;
}

std::vector<MaskKey> Keyframes(const json& j, const TimeBase& time, bool closed,
                               const std::string& where) {
  Array(j, where, "an array of keyframes");
  if (j.empty()) throw JsonProblem{where, "a mask needs at least one keyframe"};
  RequireKeyframeTime(time, where);
  struct Numbered {
    double frame;
    std::string written;  // the frame number as the file gives it, for messages
    MaskKey key;
  };
  std::vector<Numbered> keys;
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string at = Item(where, i);
    const json& k = Object(j[i], at, "a keyframe {\"frame\", \"vertices\"}");
    CheckKeys(k, at, {"frame", "vertices"});
    Require(k, at, {"frame", "vertices"});
    const double frame = Number(k["frame"], at + ".frame");
    const double seconds = KeyframeSeconds(time, frame, at + ".frame");
    keys.push_back({frame, k["frame"].dump(),
                    MaskKey{seconds, Vertices(k["vertices"], closed, at + ".vertices")}});
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Numbered& a, const Numbered& b) { return a.frame < b.frame; });
  for (size_t i = 1; i < keys.size(); ++i) {
    if (keys[i].frame == keys[i - 1].frame) {
      throw JsonProblem{where, "two keyframes at frame " + keys[i].written};
    }
  }
  std::vector<MaskKey> out;
  for (Numbered& k : keys) out.push_back(std::move(k.key));
  return out;
}

Mask MaskFrom(const json& j, size_t index, const TimeBase& time, const std::string& where) {
  Object(j, where, "a mask object");
  CheckKeys(j, where, {"name", "closed", "inverted", "vertices", "keyframes"});
  Mask m;
  m.name = "Mask " + std::to_string(index + 1);
  if (j.contains("name")) m.name = Text(j["name"], where + ".name");
  if (j.contains("closed")) m.closed = Boolean(j["closed"], where + ".closed");
  if (j.contains("inverted")) m.inverted = Boolean(j["inverted"], where + ".inverted");
  const bool still = j.contains("vertices");
  const bool moving = j.contains("keyframes");
  if (still && moving)
    throw JsonProblem{where, "give either \"vertices\" or \"keyframes\", not both"};
  if (!still && !moving)
    throw JsonProblem{where, "has no vertices (give \"vertices\" or \"keyframes\")"};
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

}  // namespace

bool MasksFromJson(const nlohmann::json& masks, const TimeBase& time, const std::string& where,
                   std::vector<Mask>* out, std::string* error) {
  out->clear();
  if (masks.is_null()) return true;
  try {
    Array(masks, where, "an array of masks");
    std::vector<Mask> read;
    for (size_t i = 0; i < masks.size(); ++i)
      read.push_back(MaskFrom(masks[i], i, time, Item(where, i)));
    *out = std::move(read);
    return true;
  } catch (const JsonProblem& p) {
    *error = p.Message();
    return false;
  }
}

nlohmann::json MasksToJson(const std::vector<Mask>& masks, const TimeBase& time) {
  json out = json::array();
  for (const Mask& m : masks) {
    json o = {{"name", m.name}, {"closed", m.closed}, {"inverted", m.inverted}};
    if (m.keys.size() == 1 && m.keys[0].seconds == 0) {
      o["vertices"] = VerticesJson(m.keys[0].vertices);
    } else {
      json keys = json::array();
      for (const MaskKey& k : m.keys) {
        keys.push_back({{"frame", KeyframeFrameJson(time, k.seconds)},
                        {"vertices", VerticesJson(k.vertices)}});
      }
      o["keyframes"] = std::move(keys);
    }
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace tavro::host
