// The edits the page makes besides a value: keyframes added, moved and removed, and the
// mask's vertices moved in the viewer. Each goes through the project file's own form (the
// values and masks as a project writes them), so that what is checked when a file is read
// is checked here too, and each is one undo step.
#include <cmath>
#include <nlohmann/json.hpp>

#include "host/project/json_read.h"
#include "host/project/project_masks.h"
#include "host/serve/live_session.h"
#include "host/serve/session_locks.h"

namespace tavro::host::serve {
namespace {

// A frame number as a project writes it: whole frames as integers.
ProjectJson FrameJson(double frame) {
  if (frame == std::floor(frame) && std::fabs(frame) < 9e15)
    return ProjectJson(static_cast<int64_t>(frame));
  return ProjectJson(frame);
}

std::string FrameText(double frame) { return FrameJson(frame).dump(); }

constexpr PF_ParamIndex kMaskGesture = -1;

}  // namespace

Outcome LiveSession::EditKeyframes(const KeyframeEdit& edit, std::string* error) {
  using Kind = KeyframeEdit::Kind;
  Overtake();
  Exclusive lock(turnstile_, state_);
  if (gesture_) {
    *error = "finish the drag in the curve editor first";
    return Outcome::kBadRequest;
  }
  Session& s = *session_;
  ParamStore& store = s.params();
  const Param* p = store.At(edit.index);
  if (p == nullptr || !p->HasValue()) {
    *error = "parameter " + std::to_string(edit.index) + ": no such parameter with a value";
    return Outcome::kBadRequest;
  }
  const std::string name = p->UiName();
  if (!p->CanTimeVary()) {
    *error = Quote(name) + " cannot vary in time";
    return Outcome::kBadRequest;
  }
  const TimeBase& time = s.project().composition.time;
  const auto in_composition = [&](double frame) {
    if (std::isfinite(frame) && frame >= 0 && frame < static_cast<double>(duration_) &&
        FrameProblem(ModuleTimeBase(s.project().composition), frame).empty())
      return true;
    *error = "frame " + FrameText(frame) + ": outside the composition (0 to " +
             std::to_string(duration_ - 1) + ")";
    return false;
  };
  // The keyframe at a frame, by its time as the store holds it.
  const auto key_at = [&](double frame) -> long {
    for (size_t i = 0; i < p->keys.size(); ++i)
      if (std::fabs(p->keys[i].seconds - time.Seconds(frame)) < kKeyframeTimeTolerance)
        return static_cast<long>(i);
    return -1;
  };
  ProjectJson before;
  if (!Snapshot(&before, error)) return Outcome::kFailed;
  ProjectJson after = before;
  ProjectJson& entry = after["params"][name];
  // The value where the playhead is, as a project writes it.
  const auto value_at = [&](double frame, ProjectJson* value) {
    ParamValue v;
    PF_Handle blend = nullptr;
    bool ok = store.ValueAt(*p, time.Seconds(frame), &v, &blend) == PF_Err_NONE;
    if (!ok)
      *error = Quote(name) + ": its value at frame " + FrameText(frame) + " cannot be read";
    else
      ok = ValueToJson(store, *p, v, s.project(), CurveForm::kHex, value, error);
    store.Dispose(*p, blend);
    return ok;
  };
  switch (edit.kind) {
    case Kind::kAnimate: {
      if (!p->keys.empty()) {
        *error = Quote(name) + " is animated already";
        return Outcome::kBadRequest;
      }
      if (!in_composition(edit.frame)) return Outcome::kBadRequest;
      ProjectJson value;
      if (!value_at(edit.frame, &value)) return Outcome::kFailed;
      entry = {{"keyframes", {{{"frame", FrameJson(edit.frame)}, {"value", value}}}}};
      break;
    }
    case Kind::kStill: {
      if (p->keys.empty()) {
        *error = Quote(name) + " has no keyframes";
        return Outcome::kBadRequest;
      }
      if (!in_composition(edit.frame)) return Outcome::kBadRequest;
      ProjectJson value;
      if (!value_at(edit.frame, &value)) return Outcome::kFailed;
      entry = value;
      break;
    }
    case Kind::kMove:
    case Kind::kDelete: {
      const long at = key_at(edit.frame);
      if (at < 0) {
        *error = Quote(name) + " has no keyframe at frame " + FrameText(edit.frame);
        return Outcome::kBadRequest;
      }
      ProjectJson& list = entry["keyframes"];
      if (edit.kind == Kind::kMove) {
        if (!in_composition(edit.to)) return Outcome::kBadRequest;
        const long there = key_at(edit.to);
        if (there >= 0 && there != at) {
          *error = Quote(name) + " has a keyframe at frame " + FrameText(edit.to) + " already";
          return Outcome::kBadRequest;
        }
        list[static_cast<size_t>(at)]["frame"] = FrameJson(edit.to);
      } else if (list.size() == 1) {
        // The last keyframe removed leaves its value, as a still value.
        entry = ProjectJson(list[0]["value"]);
      } else {
        list.erase(static_cast<size_t>(at));
      }
      break;
    }
  }
  if (!Restore(after, error)) {
    std::string why;
    Restore(before, &why);
    return Outcome::kRefused;
  }
  Changed(std::move(before));
  return Outcome::kDone;
}

Outcome LiveSession::MoveMaskVertex(int vertex, double x, double y, double frame,
                                    std::string* error, uint64_t gesture) {
  Overtake();
  Exclusive lock(turnstile_, state_);
  if (gesture_) {
    *error = "finish the drag in the curve editor first";
    return Outcome::kBadRequest;
  }
  if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6) {
    *error = "the point lies far outside the layer";
    return Outcome::kBadRequest;
  }
  Session& s = *session_;
  const double before_frame = s.Frame();
  if (!UseFrame(frame, error)) return Outcome::kBadRequest;
  const double seconds = s.Seconds();
  s.SetFrame(before_frame);
  const Param* mask_param = nullptr;
  for (const auto& p : s.params().All())
    if (p->def.param_type == PF_Param_PATH) mask_param = p.get();
  std::vector<Mask> masks = s.masks().Masks();
  const long n = mask_param == nullptr ? 0 : std::lround(s.params().NumberAt(*mask_param, seconds));
  if (n < 1 || n > static_cast<long>(masks.size())) {
    *error = "the effect follows no mask at frame " + FrameText(frame);
    return Outcome::kBadRequest;
  }
  Mask& mask = masks[n - 1];
  if (mask.keys.empty()) {
    *error = "the mask " + Quote(mask.name) + " has no shape";
    return Outcome::kBadRequest;
  }
  // The shape to move: the only one, the keyframe at this frame, or a new keyframe here
  // holding the shape the mask has here, as a host does once a mask moves in time.
  size_t k = 0;
  if (mask.keys.size() > 1) {
    k = mask.keys.size();
    for (size_t i = 0; i < mask.keys.size(); ++i)
      if (std::fabs(mask.keys[i].seconds - seconds) < kKeyframeTimeTolerance) k = i;
    if (k == mask.keys.size()) {
      if (mask.keys.size() >= kMaxKeyframes) {
        *error = "the mask " + Quote(mask.name) + " has as many keyframes as a mask may have";
        return Outcome::kBadRequest;
      }
      MaskKey key{seconds, mask.At(seconds)};
      auto place = mask.keys.begin();
      while (place != mask.keys.end() && place->seconds < seconds) ++place;
      k = static_cast<size_t>(place - mask.keys.begin());
      mask.keys.insert(place, std::move(key));
    }
  }
  std::vector<MaskVertex>& shape = mask.keys[k].vertices;
  if (vertex < 0 || vertex >= static_cast<int>(shape.size())) {
    *error = "the mask " + Quote(mask.name) + " has no vertex " + std::to_string(vertex);
    return Outcome::kBadRequest;
  }
  MaskVertex& v = shape[static_cast<size_t>(vertex)];
  const double dx = x - v.x, dy = y - v.y;
  v.x = x;
  v.y = y;
  v.in_x += dx;
  v.in_y += dy;
  v.out_x += dx;
  v.out_y += dy;
  ProjectJson before;
  if (!Snapshot(&before, error)) return Outcome::kFailed;
  ProjectJson after = before;
  after["masks"] = ProjectJson(MasksToJson(masks, s.project().composition.time));
  if (!Restore(after, error)) {
    std::string why;
    Restore(before, &why);
    return Outcome::kRefused;
  }
  // A gesture's steps join as those of a parameter do; the mask takes an index no
  // parameter has.
  Changed(std::move(before), gesture, kMaskGesture);
  return Outcome::kDone;
}

}  // namespace tavro::host::serve
