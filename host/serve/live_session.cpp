/*
 * Puts one open effect session behind two locks so that callers on several threads can edit it and
 * render from it. Edits take the exclusive lock and renders share it; set, press, drag, release,
 * undo and redo first raise the render generation, so a running render gives up its share early.
 * An edit goes from a snapshot of the old values through the module to the undo stack, and a
 * refused edit is restored from that snapshot. Finished full renders go into the frame cache under
 * the version of the values they show. Methods named Locked, and the JSON builders they call, need
 * the lock already held.
 */
#include "host/serve/live_session.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "host/core/text.h"
#include "host/params/param_types.h"
#include "host/pixels/world_convert.h"
#include "host/project/json_read.h"
#include "host/project/project_masks.h"
#include "host/project/time_base.h"
#include "host/serve/session_locks.h"

namespace tavro::host::serve {
namespace {

using json = nlohmann::json;

// Changes kept for undo; older ones are forgotten.
constexpr size_t kUndoDepth = 200;

// A render that stops when a later request has come: the module's abort check asks it.
class Overtaken : public Interruption {
 public:
  // Keeps a reference to the session's counter, not a copy, so that ShouldStop sees increments
  // made by other threads during the render. A render numbered 7 goes on while the counter reads 7
  // and stops once it reads 8 or more.
  Overtaken(const std::atomic<uint64_t>& generation, uint64_t mine)
      : generation_(generation), mine_(mine) {}
  bool ShouldStop() override { return generation_.load() != mine_; }
  void Progress(A_long, A_long) override {}

 private:
  const std::atomic<uint64_t>& generation_;
  uint64_t mine_;
};

// The declaration's ranges and choices, as the page builds the control from them.
void Describe(const Param& p, const Project& project, json* row) {
  const PF_ParamDef& d = p.def;
  json& r = *row;
  switch (d.param_type) {
    case PF_Param_SLIDER:
      r["valid"] = {d.u.sd.valid_min, d.u.sd.valid_max};
      r["slider"] = {d.u.sd.slider_min, d.u.sd.slider_max};
      r["precision"] = 0;
      break;
    case PF_Param_FLOAT_SLIDER:
      r["valid"] = {d.u.fs_d.valid_min, d.u.fs_d.valid_max};
      r["slider"] = {d.u.fs_d.slider_min, d.u.fs_d.slider_max};
      r["precision"] = d.u.fs_d.precision;
      r["percent"] = (d.u.fs_d.display_flags & 1) != 0;
      break;
    case PF_Param_POPUP:
      r["choices"] = p.choices;
      break;
    case PF_Param_LAYER: {
      json names = json::array();
      for (const ProjectLayer& l : project.layers) names.push_back(l.name);
      r["choices"] = names;
      break;
    }
    case PF_Param_PATH: {
      json names = json::array();
      const int layer = project.effect_layer;
      // effect_layer counts from 1, so layer 1 is layers[0]. A number outside the list leaves the
      // choices empty.
      if (layer >= 1 && layer <= static_cast<int>(project.layers.size()))
        for (const Mask& m : project.layers[layer - 1].masks) names.push_back(m.name);
      r["choices"] = names;
      break;
    }
    default:
      break;
  }
}

// The names are CSS cursor keywords, ready for the page to use. A cursor without a case of its own
// falls back to the crosshair.
std::string CursorText(PF_CursorType cursor) {
  switch (cursor) {
    case PF_Cursor_NONE:
      return "default";
    case PF_Cursor_PEN_DRAG:
      return "move";
    case PF_Cursor_FINGER_POINTER:
      return "pointer";
    default:
      return "crosshair";
  }
}

// Left and top belong to the rectangle, right and bottom do not: left 10 and right 20 hold columns
// 10 to 19. Two controls that share an edge therefore never both claim a point on it, and an empty
// rectangle holds no point.
bool Inside(const PF_Rect& r, PF_Point p) {
  return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom;
}

}  // namespace

RgbaImage ToRgba(const OwnedWorld& world) {
  RgbaImage image;
  image.width = world.width();
  image.height = world.height();
  // The cast comes first so that the whole product is computed in size_t; a very large image would
  // overflow an int.
  image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
  WorldView view;
  // A world of our own making always has a view; an empty image is the answer if not.
  if (ViewOf(&world.world(), &view) != PF_Err_NONE) return RgbaImage{};
  // Rows are written one after another without padding, each width * 4 bytes long: in an image 100
  // pixels wide, row 2 starts at byte 800.
  for (int y = 0; y < image.height; ++y) {
    Rgba8Row(view, y, image.rgba.data() + static_cast<size_t>(image.width) * 4 * y);
  }
  return image;
}

// Multiplies the row vector (width / 2, height / 2, 1) by the matrix. With no scale or rotation
// and a translation of (10, 20), a 100 x 50 layer gives (50 + 10, 25 + 20) = (60, 45). The third
// column is not read, so there is no perspective division.
std::array<double, 2> InstanceCentre(const std::array<double, 9>& m, double width, double height) {
  const double x = width / 2, y = height / 2;
  return {x * m[0] + y * m[3] + m[6], x * m[1] + y * m[4] + m[7]};
}

// Each stage needs the one before it: the renderer and the panel are built on the session's host
// and parameters. A return part way destroys the half-built object, so the destructor has to cope
// with parts that were never made.
std::unique_ptr<LiveSession> LiveSession::Open(const std::string& project_path,
                                               const SessionOptions& options, std::string* error) {
  std::unique_ptr<LiveSession> live(new LiveSession);
  live->session_ = Session::OpenProject(project_path, options, error);
  if (!live->session_) return nullptr;
  Session& s = *live->session_;
  // At least one frame, so that frame 0 passes the range checks and the range in the error text
  // never ends at -1.
  live->duration_ = std::max<int64_t>(1, s.project().composition.duration);
  if (s.OpenPanel(error) != PF_Err_NONE) return nullptr;
  live->renderer_ = Renderer::Create(s.host(), s.params(), s.project(), error);
  if (!live->renderer_) {
    *error = project_path + ": " + *error;
    return nullptr;
  }
  live->panel_ = std::make_unique<Panel>(s.host(), s.params());
  if (const PF_Err err = live->panel_->Open()) {
    *error = "opening the panel: the module answered with " + DescribeError(err);
    return nullptr;
  }
  // Taken after the module has opened its panel, so whatever that changed counts as the starting
  // point and not as an unsaved edit.
  if (!live->Snapshot(&live->saved_, error)) return nullptr;
  live->PanelDrawn();
  return live;
}

// Also runs when Open fails, with a null panel_ or a filler_ that was never started. The thread is
// joined before the exclusive lock is taken, because joining with the lock held would hang if the
// thread were waiting for it. The panel and the renderer go before the session they were built on.
LiveSession::~LiveSession() {
  stopping_ = true;
  Overtake();
  fill_wake_.notify_all();
  if (filler_.joinable()) filler_.join();
  Exclusive lock(turnstile_, state_);
  // A destructor has no one to report a failed close to; the panel goes either way.
  if (panel_) static_cast<void>(panel_->Close());
  panel_.reset();
  renderer_.reset();
}

// A snapshot holds what the page edits: the values and the masks of the effect's layer.
bool LiveSession::Snapshot(ProjectJson* params, std::string* error) {
  ProjectJson values;
  // The exact form lets two snapshots be compared to tell whether anything changed, and lets
  // Restore bring back the same curves. *params is assigned only after this succeeds, so a failure
  // leaves the caller's old snapshot in place.
  if (!ParamsToJson(session_->params(), session_->project(), CurveForm::kHex, &values, error))
    return false;
  *params = ProjectJson{{"params", std::move(values)},
                        {"masks", ProjectJson(MasksToJson(session_->masks().Masks(),
                                                          session_->project().composition.time))}};
  return true;
}

// Puts back both halves of a snapshot, then has the module update its panel and the controls
// redraw. The exclusive lock must be held. It serves undo and redo, and also cleans up after an
// edit the module refused.
bool LiveSession::Restore(const ProjectJson& params, std::string* error) {
  Touched();
  // A working copy: the snapshot's parameters are put into it for ApplyParams to read, while the
  // session's own project later receives only the masks.
  Project project = session_->project();
  const int layer = project.effect_layer;
  if (layer < 1 || layer > static_cast<int>(project.layers.size())) {
    *error = "the effect's layer is gone";
    return false;
  }
  std::vector<Mask> masks;
  if (!MasksFromJson(params.at("masks"), project.composition.time, "masks", &masks, error))
    return false;
  // Kept for the way back: if ApplyParams fails after the new masks are in, the old ones are set
  // again so that masks and parameters still belong together.
  const std::vector<Mask> old_masks = session_->masks().Masks();
  session_->masks().SetMasks(masks);
  project.params = params.at("params");
  if (!ApplyParams(project, session_->params(), error)) {
    session_->masks().SetMasks(old_masks);
    return false;
  }
  // The masks live in two places, the session's mask store, which Snapshot reads, and the
  // project's layer, which PathJson and the choices read. Both have to be updated or the page
  // would show other masks than the ones saved.
  session_->project().layers[layer - 1].masks = std::move(masks);
  if (session_->OpenPanel(error) != PF_Err_NONE) return false;
  if (PF_Err err = panel_->DrawAll()) {
    *error = "drawing the controls again: the module answered with " + DescribeError(err);
    return false;
  }
  PanelDrawn();
  return true;
}

void LiveSession::PanelDrawn() {
  std::vector<uint8_t> rgba = panel_->Rgba();
  // Width is compared as well because equal bytes can form different pictures: 200 x 100 and 100 x
  // 200 have the same byte count. Height needs no test, since it follows from the width and the
  // byte count. Leaving the version alone spares the page from fetching the same picture again.
  if (rgba == panel_picture_.rgba && panel_picture_.width == panel_->width()) return;
  panel_picture_.width = panel_->width();
  panel_picture_.height = panel_->height();
  panel_picture_.rgba = std::move(rgba);
  ++panel_version_;
}

// The current frame moves only after both checks pass, so a false return needs no undoing. With a
// duration of 100, frame 99 is in range and 100 is not.
bool LiveSession::UseFrame(double frame, std::string* error) {
  const std::string problem =
      CurrentFrameProblem(ModuleTimeBase(session_->project().composition), frame);
  if (!problem.empty() || frame < 0 || frame >= static_cast<double>(duration_)) {
    *error =
        "frame " + json(frame).dump() + ": " +
        (problem.empty() ? "outside the composition (0 to " + std::to_string(duration_ - 1) + ")"
                         : problem);
    return false;
  }
  session_->SetFrame(frame);
  return true;
}

// Expects the change to be in the session already and before to be the snapshot taken ahead of it.
// If gesture 7 sets parameter 3 to 10, 20 and then 30, only the first call pushes a snapshot, so
// one undo returns to the value before 10. Gesture 0 never joins an earlier step.
void LiveSession::Changed(ProjectJson before, uint64_t gesture, PF_ParamIndex index) {
  Touched();
  // The rest of a gesture joins its first step, which holds the values from before it.
  const bool same_gesture =
      gesture != 0 && gesture == open_gesture_ && index == open_gesture_index_ && !undo_.empty();
  if (!same_gesture) {
    undo_.push_back(std::move(before));
    if (undo_.size() > kUndoDepth) undo_.erase(undo_.begin());
  }
  open_gesture_ = gesture;
  open_gesture_index_ = index;
  // The undone steps started from values that this change has replaced, so redoing them would
  // throw the change away.
  redo_.clear();
  // The change stands whether or not the controls redraw: a failed draw leaves the editors'
  // picture as they were last drawn, and the change itself has been checked already.
  if (panel_->DrawAll() == PF_Err_NONE) PanelDrawn();
}

bool LiveSession::Dirty() {
  Exclusive lock(turnstile_, state_);
  ProjectJson now;
  std::string error;
  // Values are compared, not edits counted, so undoing back to the saved values makes the session
  // clean again. A snapshot that fails counts as unsaved.
  return !Snapshot(&now, &error) || now != saved_;
}

ProjectJson LiveSession::ParamsJson() {
  Session& s = *session_;
  ParamStore& store = s.params();
  const Project& project = s.project();
  json params = json::array();
  for (const auto& p : store.All()) {
    // Type names as the host's table of parameter types gives them ("float slider").
    json row = {{"index", p->index},
                {"type", ParamTypeName(p->def.param_type)},
                {"name", p->panel.name},
                {"ui_name", p->UiName()},
                {"enabled", p->panel.enabled},
                {"folded", p->panel.folded},
                {"control", (p->def.ui_flags & PF_PUI_CONTROL) != 0}};
    Describe(*p, project, &row);
    // A parameter without a value keeps only its declaration fields; the page gets no value,
    // keyframes or keys for it.
    if (p->HasValue()) {
      ParamValue v;
      PF_Handle blend = nullptr;
      if (store.ValueAt(*p, s.Seconds(), &v, &blend) == PF_Err_NONE) {
        ProjectJson curve;
        std::string why;
        // Plain parameters give their number, arbitrary ones their curve as points. If the value
        // can't be read or converted, the row is still sent, just without "value".
        if (!p->IsArbitrary()) {
          row["value"] = v.number;
        } else if (ValueToJson(store, *p, v, project, CurveForm::kPoints, &curve, &why)) {
          row["value"] = json::parse(curve.dump());
        }
      }
      // Released only after v has been turned into JSON, and also when ValueAt failed.
      store.Dispose(*p, blend);
      row["keyframes"] = p->keys.size();
      row["animatable"] = p->CanTimeVary();
      json keys = json::array();
      for (const Keyframe& k : p->keys) {
        const ProjectJson f = KeyframeFrameJson(project.composition.time, k.seconds);
        // A whole frame number stays an integer in the JSON, so the page receives 12 and not 12.0.
        keys.push_back(f.is_number_integer() ? json(f.get<int64_t>()) : json(f.get<double>()));
      }
      row["keys"] = std::move(keys);
    }
    params.push_back(std::move(row));
  }
  return params;
}

ProjectJson LiveSession::PanelJson() {
  json controls = json::array();
  for (const PanelControl& c : panel_->controls()) {
    // Where a curve's (0, 0) and (1, 1) lie in the picture, for placing the mouse on a point.
    const PF_Point low = panel_->CurvePoint(c, 0, 0), high = panel_->CurvePoint(c, 1, 1);
    controls.push_back({{"index", c.index},
                        {"name", c.name},
                        {"editor", c.editor},
                        {"frame", {c.frame.left, c.frame.top, c.frame.right, c.frame.bottom}},
                        {"plot", {low.h, low.v, high.h, high.v}}});
  }
  return {{"width", panel_->width()},
          {"height", panel_->height()},
          {"version", panel_version_},
          {"controls", controls}};
}

ProjectJson LiveSession::PathJson() {
  // The mask the effect follows now, for drawing the path over the frame.
  Session& s = *session_;
  ParamStore& store = s.params();
  const Project& project = s.project();
  json path = json::array();
  json closed = false;
  const Param* mask_param = nullptr;
  // There is no break, so with several path parameters the last one decides.
  for (const auto& p : store.All())
    if (p->def.param_type == PF_Param_PATH) mask_param = p.get();
  const int layer = project.effect_layer;
  if (mask_param != nullptr && layer >= 1 && layer <= static_cast<int>(project.layers.size())) {
    ParamValue v;
    PF_Handle blend = nullptr;
    if (store.ValueAt(*mask_param, s.Seconds(), &v, &blend) == PF_Err_NONE) {
      const auto& masks = project.layers[layer - 1].masks;
      // The parameter's value is a mask number counted from 1: 2 selects masks[1]. Zero or a
      // number past the last mask gives an open path without vertices.
      const long n = std::lround(v.number);
      if (n >= 1 && n <= static_cast<long>(masks.size())) {
        closed = masks[n - 1].closed;
        for (const MaskVertex& m : masks[n - 1].At(s.Seconds()))
          path.push_back({m.x, m.y, m.in_x, m.in_y, m.out_x, m.out_y});
      }
    }
    store.Dispose(*mask_param, blend);
  }
  return {{"closed", closed}, {"vertices", path}};
}

// Needs the exclusive lock, so that values, panel version and undo flags all describe the same
// moment.
std::string LiveSession::StateLocked() {
  const Project& project = session_->project();
  ProjectJson now;
  std::string why;
  const bool dirty = !Snapshot(&now, &why) || now != saved_;
  const Composition& c = project.composition;
  json out = {{"project", project.path},    {"width", c.width},
              {"height", c.height},         {"frame_rate", c.time.Fps()},
              {"duration", duration_},      {"frame", session_->Frame()},
              {"params", ParamsJson()},     {"panel", PanelJson()},
              {"path", PathJson()},         {"dirty", dirty},
              {"can_undo", !undo_.empty()}, {"can_redo", !redo_.empty()}};
  // A name that is not valid UTF-8 gets replacement characters here; with the default handler,
  // dump would throw and the page would get no state at all.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string LiveSession::StateJson() {
  // Taken without Overtake: reading the state waits for running renders to finish and does not
  // cancel them.
  Exclusive lock(turnstile_, state_);
  return StateLocked();
}

Outcome LiveSession::MoveTo(double frame, std::string* result, std::string* error) {
  Exclusive lock(turnstile_, state_);
  const double before = session_->Frame();
  if (!UseFrame(frame, error)) return Outcome::kBadRequest;
  // Only keyframed curves look different at another frame, so without one the redraw is skipped.
  bool keyed_curve = false;
  for (const auto& p : session_->params().All())
    keyed_curve = keyed_curve || (p->IsArbitrary() && !p->keys.empty());
  // While a press is held, the picture is the module's to draw as the gesture goes.
  if (frame != before && keyed_curve && !mouse_down_ && panel_->DrawAll() == PF_Err_NONE)
    PanelDrawn();
  *result = StateLocked();
  return Outcome::kDone;
}

// Borrows the current frame: it is moved, the state is built, and it is put back. The lock is held
// throughout, so no other request sees the temporary frame.
Outcome LiveSession::StateAt(double frame, std::string* result, std::string* error) {
  Exclusive lock(turnstile_, state_);
  const double before = session_->Frame();
  if (!UseFrame(frame, error)) return Outcome::kBadRequest;
  *result = StateLocked();
  session_->SetFrame(before);
  return Outcome::kDone;
}

Outcome LiveSession::Set(PF_ParamIndex index, const ProjectJson& value, double frame,
                         std::string* error, uint64_t gesture) {
  // Has to come before the lock. A running render holds the shared lock, and unless it is told to
  // stop, the change would wait for the whole frame.
  Overtake();
  Exclusive lock(turnstile_, state_);
  // A request refused leaves everything as it was, the current frame too.
  const double before = session_->Frame();
  const Outcome outcome = SetLocked(index, value, frame, error, gesture);
  if (outcome != Outcome::kDone) session_->SetFrame(before);
  return outcome;
}

// Everything that can be checked without the module is checked first, so a bad request changes no
// value. The frame may have moved by then, which is why Set puts it back for every outcome but
// kDone.
Outcome LiveSession::SetLocked(PF_ParamIndex index, const ProjectJson& value, double frame,
                               std::string* error, uint64_t gesture) {
  Session& s = *session_;
  Param* p = s.params().At(index);
  if (p == nullptr || !p->HasValue()) {
    *error = "parameter " + std::to_string(index) + ": no such parameter with a value";
    return Outcome::kBadRequest;
  }
  if (!UseFrame(frame, error)) return Outcome::kBadRequest;
  const std::string where = "parameter " + Quote(p->UiName());
  ParamValue v;
  if (!ValueFromJson(value, *p, s.project(), s.params(), where, &v, error))
    return Outcome::kBadRequest;
  // The end of a drag sends the value its last step set already: nothing changes, and the
  // module is not told of a change again.
  if (gesture != 0 && gesture == open_gesture_ && index == open_gesture_index_ &&
      !p->IsArbitrary() && p->keys.empty() && v.number == p->value.number)
    return Outcome::kDone;
  ProjectJson before;
  if (!Snapshot(&before, error)) {
    // The new value has not been handed to UserChange yet, so its handle is released here.
    s.params().Dispose(*p, v.arb);
    return Outcome::kFailed;
  }
  // The whole snapshot is restored, not just this parameter, because the module may have changed
  // others before it refused. Restore writes to a separate string so that the caller still gets
  // the module's own reason.
  if (s.UserChange(*p, v, error) != PF_Err_NONE) {
    std::string why;
    Restore(before, &why);
    return Outcome::kRefused;
  }
  Changed(std::move(before), gesture, index);
  return Outcome::kDone;
}

Outcome LiveSession::Mouse(const MouseAction& action, double frame, std::string* result,
                           std::string* error) {
  // A hover asks the module for a cursor and changes nothing: it waits for the frames being
  // rendered instead of stopping them.
  if (action.kind != MouseAction::Kind::kMove) Overtake();
  Exclusive lock(turnstile_, state_);
  const double before = session_->Frame();
  const Outcome outcome = MouseLocked(action, frame, result, error);
  if (outcome != Outcome::kDone) session_->SetFrame(before);
  return outcome;
}

// Follows a gesture from press to release. The press takes a snapshot, drags only note that
// something changed, and the release turns the whole gesture into one undo step.
Outcome LiveSession::MouseLocked(const MouseAction& action, double frame, std::string* result,
                                 std::string* error) {
  using Kind = MouseAction::Kind;
  if (!UseFrame(frame, error)) return Outcome::kBadRequest;
  Panel& panel = *panel_;
  PanelEvent e;
  switch (action.kind) {
    case Kind::kMove:
    case Kind::kPress: {
      if (action.kind == Kind::kPress && mouse_down_) {
        *error = "the mouse button is already down";
        return Outcome::kBadRequest;
      }
      const PanelControl* over = nullptr;
      // The search does not stop at the first hit: where areas overlap, the last control in the
      // list gets the event.
      for (const PanelControl& c : panel.controls())
        if (Inside(c.frame, action.point) || Inside(c.title, action.point)) over = &c;
      if (action.kind == Kind::kPress) mouse_down_ = true;
      if (over == nullptr) {
        // Nothing under the mouse: the button is down all the same until its release.
        e.type = PF_Event_ADJUST_CURSOR;
        e.cursor = PF_Cursor_NONE;
        break;
      }
      if (action.kind == Kind::kPress) {
        // Taken before the press is sent, since the press itself may already change a curve. If it
        // fails, the button is marked up again, or the next press would be turned away as a second
        // one.
        if (!Snapshot(&gesture_before_, error)) {
          mouse_down_ = false;
          return Outcome::kFailed;
        }
        gesture_ = true;
        gesture_changed_ = false;
        e = panel.Press(over->index, action.point, action.modifiers);
      } else {
        e = panel.Move(over->index, action.point, action.modifiers);
      }
      break;
    }
    case Kind::kDrag:
    case Kind::kRelease:
      if (!mouse_down_) {
        *error = "no mouse button is down";
        return Outcome::kBadRequest;
      }
      // Cleared before the event is sent, so the gesture ends even if the module refuses the
      // release.
      if (action.kind == Kind::kRelease) mouse_down_ = false;
      // The panel sends a drag only while the module asked for drags after the press.
      if (panel.ButtonDown())
        e = action.kind == Kind::kDrag ? panel.Drag(action.point, action.modifiers)
                                       : panel.Release(action.point, action.modifiers);
      break;
  }
  // The frames must show each change of a drag at once, although the undo step is not made until
  // the release.
  if (!e.changed.empty()) {
    gesture_changed_ = true;
    Touched();
  }
  if (e.sent && e.result != PF_Err_NONE) {
    // An edit the module refused leaves the curves as they were before the press; the
    // gesture goes on until the button is released.
    if (gesture_) {
      std::string why;
      Restore(gesture_before_, &why);
      // The curves are back where the press found them, so a release right after this adds no undo
      // step. A later drag that changes something sets the flag again.
      gesture_changed_ = false;
    }
    if (!mouse_down_) gesture_ = false;
    *error = e.error.empty() ? "the module answered with " + DescribeError(e.result) : e.error;
    return Outcome::kRefused;
  }
  // Changed is called without a gesture number, so two drags on the same curve remain two undo
  // steps.
  if (!mouse_down_ && gesture_) {
    gesture_ = false;
    if (gesture_changed_) Changed(std::move(gesture_before_));
  }
  json info = json::array();
  for (const InfoText& t : e.info) info.push_back({t.first, t.second});
  json changed = json::array();
  for (PF_ParamIndex i : e.changed)
    if (const Param* p = session_->params().At(i)) changed.push_back(p->UiName());
  // Comes before the answer is built, so that "panel_version" already names the new picture.
  if (!changed.empty() || e.redrawn) PanelDrawn();
  *result = json{{"sent", e.sent},
                 {"event", e.sent ? EventName(e.type) : ""},
                 {"cursor", e.type == PF_Event_ADJUST_CURSOR ? CursorText(e.cursor) : ""},
                 {"cursor_name", e.type == PF_Event_ADJUST_CURSOR ? CursorName(e.cursor) : ""},
                 {"send_drag", e.send_drag},
                 {"info", info},
                 {"changed", changed},
                 {"redrawn", e.redrawn},
                 {"panel_version", panel_version_}}
                .dump(-1, ' ', false, json::error_handler_t::replace);
  return Outcome::kDone;
}

Outcome LiveSession::Undo(std::string* error) { return Step(undo_, redo_, "undo", error); }

Outcome LiveSession::Redo(std::string* error) { return Step(redo_, undo_, "redo", error); }

// Swaps the current values with the top of one stack. With A and B on undo_ and C current, undo
// restores B and leaves A on undo_ and C on redo_; redo then restores C and puts B back. One entry
// leaves as one arrives, so no depth check is needed.
Outcome LiveSession::Step(std::vector<ProjectJson>& from, std::vector<ProjectJson>& to,
                          const char* what, std::string* error) {
  Overtake();
  Exclusive lock(turnstile_, state_);
  // In the middle of a gesture, gesture_before_ would no longer match the values after a step, and
  // the release would push it as if it did.
  if (mouse_down_) {
    *error = "finish the drag in the curve editor first";
    return Outcome::kBadRequest;
  }
  if (from.empty()) {
    *error = std::string("nothing to ") + what;
    return Outcome::kBadRequest;
  }
  ProjectJson now;
  // The entry is popped only after Restore succeeds, so a step that fails stays on its stack and
  // can be tried again.
  if (!Snapshot(&now, error) || !Restore(from.back(), error)) return Outcome::kFailed;
  from.pop_back();
  to.push_back(std::move(now));
  // Otherwise a later change with the same gesture number would join the step now on top, which
  // belongs to an older change.
  open_gesture_ = 0;
  return Outcome::kDone;
}

Outcome LiveSession::Save(std::string* error) {
  Exclusive lock(turnstile_, state_);
  const std::string path = session_->project().path;
  if (!session_->Save(path, CurveForm::kPoints, error)) return Outcome::kFailed;
  std::string why;
  // saved_ moves only after the file is written. Undo history is kept, so stepping back past a
  // save makes the session dirty again.
  Snapshot(&saved_, &why);
  return Outcome::kDone;
}

// Uses the default look. The pixels are copied because the rendered image is shared and may also
// sit in the cache; *image is untouched unless the outcome is kDone.
Outcome LiveSession::Render(double frame, Quality quality, RgbaImage* image, std::string* error) {
  FrameView view;
  view.quality = quality;
  std::shared_ptr<const RgbaImage> rendered;
  Quality served;
  const Outcome outcome = Render(frame, view, &rendered, &served, error);
  if (outcome == Outcome::kDone) *image = *rendered;
  return outcome;
}

Outcome LiveSession::Render(double frame, const FrameView& view,
                            std::shared_ptr<const RgbaImage>* image, Quality* served,
                            std::string* error) {
  // Clamped before it is used as a cache key, so that requests for a downsample of 0 and of 1 find
  // the same kept frame.
  const FrameLook look{std::clamp(view.look.downsample, 1, 64), view.look.high_quality};
  // Only whole frames inside the composition have a place in the cache: 12 has one, 12.5 does not.
  // The test also makes the later casts to int64_t harmless.
  const bool keep = view.quality != Quality::kDraft && frame == std::floor(frame) && frame >= 0 &&
                    frame < static_cast<double>(duration_);
  if (keep) {
    {
      // Noted on cache hits too, so idle rendering follows playback even while no new frame has to
      // be rendered.
      const std::lock_guard fill(fill_mutex_);
      fill_from_ = static_cast<int64_t>(frame);
      fill_look_ = look;
    }
    // Answered before a generation number is drawn and before the lock, so a hit neither stops a
    // running render nor waits for an edit.
    if (auto kept = cache_->Get(version_.load(), static_cast<int64_t>(frame), look)) {
      *image = std::move(kept);
      *served = Quality::kFull;
      return Outcome::kDone;
    }
  }
  Busy();
  // Drawn before waiting for the lock: this stops the older render at once, and a newer request
  // can overtake this one while it still waits.
  const uint64_t mine = ++render_generation_;
  const std::shared_lock lock = Shared(turnstile_, state_);
  const Composition& c = session_->project().composition;
  // The frame is checked but not made current, because renders only share the lock and must leave
  // the session as it is.
  const std::string problem = FrameProblem(ModuleTimeBase(c), frame);
  if (!problem.empty() || frame < 0 || frame >= static_cast<double>(duration_)) {
    *error = "frame " + json(frame).dump() + ": " +
             (problem.empty() ? "outside the composition" : problem);
    return Outcome::kBadRequest;
  }
  // Read under the lock, while no edit can run, so the frame is kept under the version of the
  // values it was rendered from.
  const uint64_t version = version_.load();
  RenderSettings settings;
  settings.downsample_x = settings.downsample_y = look.downsample;
  settings.high_quality = look.high_quality;
  // A kPlay request that missed the cache is a draft as well, so it is never kept.
  const bool draft = view.quality != Quality::kFull;
  if (draft) {
    // Draft frames are about 640 pixels across, whatever the composition's size, and never
    // larger than the viewer's own resolution.
    const int longest = std::max(c.width, c.height);
    // Rounds up: 1920 gives 2559 / 640 = 3, a frame 640 across. The lower limit of 2 applies to
    // small compositions, so 640 is halved to 320. If the viewer already asks for 4, the larger
    // factor wins.
    const int factor = std::clamp((longest + 639) / 640, 2, 64);
    settings.downsample_x = settings.downsample_y = std::max(factor, look.downsample);
    settings.high_quality = false;
  }
  Overtaken overtaken(render_generation_, mine);
  OwnedWorld world;
  bool ok;
  {
    ScopedInterruption scope(&overtaken);
    ok = renderer_->RenderFrame(frame, settings, &world, error);
  }
  // Tested before ok, because a render that was stopped may also report a failure, and that is not
  // the module refusing the frame. A render that finished but was overtaken is dropped here too.
  if (render_generation_.load() != mine) {
    *error = "a later request overtook this frame";
    return Outcome::kSuperseded;
  }
  if (!ok) return Outcome::kRefused;
  auto rgba = std::make_shared<RgbaImage>(ToRgba(world));
  // The cache and the caller share the same pixels, which neither may change from here on.
  if (!draft && keep) cache_->Put(version, static_cast<int64_t>(frame), look, rgba, true);
  *served = draft ? Quality::kDraft : Quality::kFull;
  *image = std::move(rgba);
  return Outcome::kDone;
}

Outcome LiveSession::Centres(double frame, std::string* result, std::string* error) {
  if (!planner_) {
    *error = "this server has no frame plan to give";
    return Outcome::kBadRequest;
  }
  // It changes nothing, so the frames being rendered are finished first, not overtaken.
  Exclusive lock(turnstile_, state_);
  const double before = session_->Frame();
  if (!UseFrame(frame, error)) return Outcome::kBadRequest;
  std::vector<std::array<double, 2>> centres;
  // The planner works on the session's current frame, so the requested one is set just for this
  // call. It is put back before ok is tested, which covers failure as well.
  const bool ok = planner_(*session_, &centres, error);
  session_->SetFrame(before);
  if (!ok) return Outcome::kRefused;
  *result = json{{"centres", centres}}.dump();
  return Outcome::kDone;
}

PanelImage LiveSession::PanelPicture() {
  // Picture and version are copied under one lock, so the number always belongs to the pixels
  // returned with it.
  const std::shared_lock lock = Shared(turnstile_, state_);
  return {panel_picture_, panel_version_};
}

}  // namespace tavro::host::serve
