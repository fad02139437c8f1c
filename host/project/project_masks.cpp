/*
 * Reads a layer's masks from JSON into Mask values and writes them back. ReadMasks serves both
 * MasksFromJson overloads and works downwards through MaskFrom, Keyframes and Vertices to the
 * single vertex, each level adding its own part to the place named in messages. A JsonProblem
 * thrown at any level is caught only in ReadMasks, which then returns its message and an empty
 * list. Keyframes are frame numbers in the file and seconds in memory, so reading and writing need
 * the same time base. A mask that does not move is held as one key at 0 seconds, which is how
 * MasksToJson recognises it.
 */
#include "host/project/project_masks.h"

#include <algorithm>
#include <cmath>

#include "host/project/json_read.h"

namespace tavro::host {
namespace {

using nlohmann::json;

// A closed mask's segments include the one back to its first vertex, so the module reads
// that vertex twice and it may have one vertex fewer than an open mask. A longer mask would
// silently draw nothing.
constexpr size_t kMaxOpenVertices = kMaxMaskVertices;
// A closed mask of 4 vertices has 4 segments and is read as 5 vertices, so 9998 is the most that
// stays within 9999.
constexpr size_t kMaxClosedVertices = kMaxOpenVertices - 1;

// Masks are read from the project as written (ordered_json) and from nlohmann::json alike.
template <typename Json>
void Pair(const Json& j, const std::string& where, double* x, double* y) {
  // The message tells a list of the wrong length, with its count, from a value of another type.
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
template <typename Json>
MaskVertex Vertex(const Json& j, const std::string& where) {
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
  // Tangents are positions in the same coordinates as the vertex, not offsets from it, so "none"
  // means equal to the vertex. These defaults must follow the reading of x and y and precede that
  // of "in" and "out", which may replace either one alone.
  v.in_x = v.out_x = v.x;
  v.in_y = v.out_y = v.y;
  if (j.is_object() && j.contains("in")) Pair(j["in"], where + ".in", &v.in_x, &v.in_y);
  if (j.is_object() && j.contains("out")) Pair(j["out"], where + ".out", &v.out_x, &v.out_y);
  return v;
}

template <typename Json>
std::vector<MaskVertex> Vertices(const Json& j, bool closed, const std::string& where) {
  Array(j, where, "an array of vertices");
  if (j.empty()) throw JsonProblem{where, "a mask needs at least one vertex"};
  // Tested before the open limit so that a closed mask gets the message with the reason: 9999
  // vertices pass when open and fail here when closed.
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
  // Memory is reserved only after the limits above have been checked.
  out.reserve(j.size());
  for (size_t i = 0; i < j.size(); ++i) out.push_back(Vertex(j[i], Item(where, i)));
  return out;
}

template <typename Json>
std::vector<MaskKey> Keyframes(const Json& j, const TimeBase& time, bool closed,
                               const std::string& where) {
  Array(j, where, "an array of keyframes");
  if (j.empty()) throw JsonProblem{where, "a mask needs at least one keyframe"};
  if (j.size() > kMaxKeyframes)
    throw JsonProblem{where, std::to_string(j.size()) + " keyframes; a mask has at most " +
                                 std::to_string(kMaxKeyframes)};
  // Checked once, before the loop uses the time base to turn frames into seconds.
  RequireKeyframeTime(time, where);
  // These three lists run in step, in the order of the file, so an index from KeyframeOrder fits
  // each of them and also the JSON list.
  std::vector<double> frames, seconds;
  std::vector<MaskKey> keys;
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string at = Item(where, i);
    const Json& k = Object(j[i], at, "a keyframe {\"frame\", \"vertices\"}");
    CheckKeys(k, at, {"frame", "vertices"});
    Require(k, at, {"frame", "vertices"});
    const double frame = Number(k["frame"], at + ".frame");
    frames.push_back(frame);
    seconds.push_back(KeyframeSeconds(time, frame, at + ".frame"));
    keys.push_back(MaskKey{seconds.back(), Vertices(k["vertices"], closed, at + ".vertices")});
  }
  std::optional<KeyframeClash> clash;
  const std::vector<size_t> order = KeyframeOrder(frames, seconds, &clash);
  // Looked at before order is used. Both frames are quoted as the file writes them, not as
  // converted from seconds.
  if (clash)
    throw JsonProblem{where, ClashText(*clash, j[clash->first]["frame"].dump(),
                                       j[clash->second]["frame"].dump())};
  std::vector<MaskKey> out;
  out.reserve(keys.size());
  // Vertices are moved out of keys, so this relies on order naming each index once; a repeated one
  // would give a key without vertices.
  for (size_t i : order) out.push_back(std::move(keys[i]));
  return out;
}

template <typename Json>
Mask MaskFrom(const Json& j, size_t index, const TimeBase& time, const std::string& where) {
  Object(j, where, "a mask object");
  CheckKeys(j, where, {"name", "closed", "inverted", "vertices", "keyframes"});
  Mask m;
  // The default name counts from 1, like the mask numbers a parameter value uses: the first mask
  // is "Mask 1".
  m.name = "Mask " + std::to_string(index + 1);
  if (j.contains("name")) m.name = Text(j["name"], where + ".name");
  // Has to be read before the vertices, because it decides which vertex limit applies to them.
  if (j.contains("closed")) m.closed = Boolean(j["closed"], where + ".closed");
  if (j.contains("inverted")) m.inverted = Boolean(j["inverted"], where + ".inverted");
  const bool still = j.contains("vertices");
  const bool moving = j.contains("keyframes");
  // Refused rather than ranked, as either choice would silently drop shapes that the file
  // contains.
  if (still && moving)
    throw JsonProblem{where, "give either \"vertices\" or \"keyframes\", not both"};
  if (!still && !moving)
    throw JsonProblem{where, "has no vertices (give \"vertices\" or \"keyframes\")"};
  if (still) {
    // The time 0 is what MasksToJson looks for when it chooses the "vertices" form again.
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
    // Vertex sets a left-out tangent to exactly the vertex's coordinates, so an exact comparison
    // is right here and leaving the tangent out loses nothing. If one coordinate differs, both are
    // written.
    if (v.in_x != v.x || v.in_y != v.y) o["in"] = PairJson(v.in_x, v.in_y);
    if (v.out_x != v.x || v.out_y != v.y) o["out"] = PairJson(v.out_x, v.out_y);
    out.push_back(std::move(o));
  }
  return out;
}

template <typename Json>
bool ReadMasks(const Json& masks, const TimeBase& time, const std::string& where,
               std::vector<Mask>* out, std::string* error) {
  // Cleared first, so a null value, which means no masks, and a failure both leave the list empty.
  out->clear();
  if (masks.is_null()) return true;
  try {
    Array(masks, where, "an array of masks");
    if (masks.size() > static_cast<size_t>(kMaxMasks))
      throw JsonProblem{where, std::to_string(masks.size()) + " masks; a layer has at most " +
                                   std::to_string(kMaxMasks)};
    // Collected apart from *out, so an error in the third mask does not leave the caller with the
    // first two.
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

}  // namespace

// The overloads differ only in the JSON type they accept. The rules are in ReadMasks and the
// templates below it, so a change there holds for both.
bool MasksFromJson(const nlohmann::json& masks, const TimeBase& time, const std::string& where,
                   std::vector<Mask>* out, std::string* error) {
  return ReadMasks(masks, time, where, out, error);
}

bool MasksFromJson(const nlohmann::ordered_json& masks, const TimeBase& time,
                   const std::string& where, std::vector<Mask>* out, std::string* error) {
  return ReadMasks(masks, time, where, out, error);
}

nlohmann::json MasksToJson(const std::vector<Mask>& masks, const TimeBase& time) {
  json out = json::array();
  for (const Mask& m : masks) {
    json o = {{"name", m.name}, {"closed", m.closed}, {"inverted", m.inverted}};
    // A file that gave a single keyframe at frame 0 is saved with "vertices" too; it reads back as
    // the same key. A single key at another time keeps its keyframe, or its time would be lost.
    if (m.keys.size() == 1 && m.keys[0].seconds == 0) {
      o["vertices"] = VerticesJson(m.keys[0].vertices);
    } else {
      json keys = json::array();
      for (const MaskKey& k : m.keys) {
        // Seconds go back to frame numbers in the composition's time base, the form Keyframes
        // expects.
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
