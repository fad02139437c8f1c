/*
 * Reads the viewer's look, keyframe edits and mask vertex moves out of a request into plain
 * structs, without touching the session. Numbers are tested for type, wholeness and range before
 * they are cast. The readers stop at the first problem and may leave their output partly filled,
 * so it is to be used after true alone.
 */
#include "host/serve/workspace_requests.h"

#include <cmath>

namespace tavro::host::serve {
namespace {

// The type test comes before get, which throws on a value that is not a number. *out is left alone
// on failure.
bool Number(const ProjectJson& body, const char* name, double* out, std::string* error) {
  const auto it = body.find(name);
  if (it == body.end() || !it->is_number() || !std::isfinite(it->get<double>())) {
    *error = std::string("\"") + name + "\" must be a number";
    return false;
  }
  *out = it->get<double>();
  return true;
}

// A small whole number given in the query, from low to high; absent gives fallback.
bool QueryWhole(const HttpRequest& request, const char* name, int low, int high, int fallback,
                int* out, std::string* error) {
  const std::string text = request.Query(name);
  if (text.empty()) {
    *out = fallback;
    return true;
  }
  // The tests run left to right, so stoi sees one or two digits and cannot throw or overflow. "07"
  // reads as 7, while "-1" and "016" are refused.
  if (text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(text) < low || std::stoi(text) > high) {
    *error = std::string(name) + ": expected a whole number from " + std::to_string(low) + " to " +
             std::to_string(high);
    return false;
  }
  *out = std::stoi(text);
  return true;
}

}  // namespace

// With neither parameter given, the look is full resolution at high quality.
bool ReadFrameLook(const HttpRequest& request, FrameLook* look, std::string* error) {
  int high = 1;
  if (!QueryWhole(request, "res", 1, 16, 1, &look->downsample, error) ||
      !QueryWhole(request, "hq", 0, 1, 1, &high, error))
    return false;
  look->high_quality = high == 1;
  return true;
}

bool ReadKeyframeEdit(const ProjectJson& body, KeyframeEdit* edit, std::string* error) {
  using Kind = KeyframeEdit::Kind;
  const auto action = body.find("action");
  const std::string a =
      action != body.end() && action->is_string() ? action->get<std::string>() : "";
  if (a == "animate")
    edit->kind = Kind::kAnimate;
  else if (a == "still")
    edit->kind = Kind::kStill;
  else if (a == "move")
    edit->kind = Kind::kMove;
  else if (a == "delete")
    edit->kind = Kind::kDelete;
  else {
    *error = "\"action\" must be animate, still, move or delete";
    return false;
  }
  // Index and frame are required for all four actions, "still" included.
  double index = 0;
  if (!Number(body, "index", &index, error) || !Number(body, "frame", &edit->frame, error))
    return false;
  // The range is tested while index is still a double, as casting one that does not fit is
  // undefined.
  if (index != std::floor(index) || index < 1 || index > 10000) {
    *error = "\"index\" must be a parameter's index";
    return false;
  }
  edit->index = static_cast<PF_ParamIndex>(index);
  // "to" is required for a move; for the other actions it is not read, even if present.
  return edit->kind != Kind::kMove || Number(body, "to", &edit->to, error);
}

bool ReadMaskVertexMove(const ProjectJson& body, MaskVertexMove* move, std::string* error) {
  double vertex = 0;
  if (!Number(body, "vertex", &vertex, error) || !Number(body, "x", &move->x, error) ||
      !Number(body, "y", &move->y, error) || !Number(body, "frame", &move->frame, error))
    return false;
  // Vertices count from 0, unlike parameter indices, which start at 1 here.
  if (vertex != std::floor(vertex) || vertex < 0 || vertex > 1e5) {
    *error = "\"vertex\" must be a vertex's number";
    return false;
  }
  move->vertex = static_cast<int>(vertex);
  if (body.contains("gesture")) {
    double gesture = 0;
    if (!Number(body, "gesture", &gesture, error)) return false;
    // Up to 2^53 - 1 a double holds whole numbers exactly, so the cast keeps the number sent.
    if (gesture != std::floor(gesture) || gesture < 0 || gesture > 9007199254740991.0) {
      *error = "\"gesture\" must be a whole number";
      return false;
    }
    move->gesture = static_cast<uint64_t>(gesture);
  }
  return true;
}

}  // namespace tavro::host::serve
