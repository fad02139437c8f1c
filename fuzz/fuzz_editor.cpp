// The curve editors of the Effect Controls panel under any sequence of events: draws, hovers,
// presses, drags and releases at any point (far outside the controls, negative, at the ends of
// the coordinates' range), with any keys, on the curve controls and on the editors' tabs,
// mixed with what the panel sees change in between (curves replaced, keyframed curves, the
// frame moved, the panel closed and opened again). A first byte 'G' instead feeds the rest to
// the gesture script reader of `tavro panel` and plays what it reads.
//
// After each event, while every curve is an editor's curve, the project saves and loads again:
// whatever the editor makes, the project loader takes. After each input: every curve value is a
// record the module reads back, a curve that was an editor's curve before (x from 0 to 1 never
// decreasing, y within [0, 1]) still is one, every
// handle, checkout, suite and Drawbot object is given back, and the instance still edits a
// curve exactly as a fresh one does.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "effect/core/param_index.h"
#include "fuzz/fuzz_module.h"
#include "host/panel/cairo_drawbot.h"
#include "host/panel/gestures.h"
#include "host/panel/panel.h"
#include "host/project/project.h"
#include "host/session/session.h"
#include "tests/flat_curve.h"

namespace {

using tavro::host::Panel;
using tavro::host::Param;
using tavro::host::ParamStore;
using tavro::host::Session;
using tavro::test::FlatCurve;

constexpr PF_ParamIndex kCurves[] = {tavro::kParamOpacityTP, tavro::kParamSizeTP,
                                     tavro::kParamOpacityTS, tavro::kParamSizeTS};
constexpr PF_ParamIndex kControls[] = {tavro::kParamEditorTP,  tavro::kParamOpacityTP,
                                       tavro::kParamSizeTP,    tavro::kParamEditorTS,
                                       tavro::kParamOpacityTS, tavro::kParamSizeTS};
constexpr int kMaxEvents = 40;

[[noreturn]] void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "fuzz_editor: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

// What the editor keeps every curve it writes: the first point at x = 0 and the last at
// x = 1, x never decreasing along the entries, every y within [0, 1]. Blends between
// keyframes are computed in floats, so a few ulps of slack are allowed.
bool EditorShaped(const std::vector<float>& xy, std::string* why) {
  constexpr float kSlack = 1e-5f;
  const size_t count = xy.size() / 2;
  if (count < 4) {
    *why = "fewer than two points";
    return false;
  }
  if (std::fabs(xy[0]) > kSlack || std::fabs(xy[2 * (count - 1)] - 1.0f) > kSlack) {
    *why = "the ends are not at x = 0 and x = 1";
    return false;
  }
  for (size_t j = 0; j < count; ++j) {
    const float x = xy[2 * j], y = xy[2 * j + 1];
    if (!std::isfinite(x) || !std::isfinite(y) || y < -kSlack || y > 1.0f + kSlack) {
      *why = "entry " + std::to_string(j) + " is (" + std::to_string(x) + ", " + std::to_string(y) +
             ")";
      return false;
    }
    if (j > 0 && x < xy[2 * (j - 1)] - kSlack) {
      *why = "entry " + std::to_string(j) + " has x " + std::to_string(x) + " below entry " +
             std::to_string(j - 1) + "'s " + std::to_string(xy[2 * (j - 1)]);
      return false;
    }
  }
  return true;
}

// One instance with its panel, driven by the fuzzer's bytes.
class Run {
 public:
  Run() {
    tavro::host::SessionOptions options;
    options.module_path = tavro::fuzz::ModulePath();
    std::string error;
    session_ = Session::Open(options, &error);
    if (!session_) Fail("cannot open a session", error);
    // A project to save: the editor's edits are checked by saving and loading it again.
    if (!session_->ApplyProject(MinimalProject(), &error)) Fail("cannot apply a project", error);
    if (session_->OpenPanel(&error) != PF_Err_NONE) Fail("PF_Cmd_UPDATE_PARAMS_UI fails", error);
    for (PF_ParamIndex i : kCurves) shaped_[i] = true;  // the default curves
  }
  ~Run() {
    panel_.reset();
    session_.reset();
  }

  Session& session() { return *session_; }
  ParamStore& store() { return session_->params(); }
  Panel& panel() { return *panel_; }

  void OpenPanel(tavro::host::PanelOptions options) {
    if (panel_) ClosePanel();
    panel_ = std::make_unique<Panel>(session_->host(), store(), std::move(options));
    static_cast<void>(
        panel_->Open());  // a curve the editor cannot show fails its draw, which is no fault
  }
  // The panel goes, its Drawbot books checked first.
  void ClosePanel() {
    if (!panel_) return;
    static_cast<void>(panel_->Close());  // what it answers is not under test
    const tavro::host::DrawbotStats& stats = panel_->drawbot_stats();
    if (stats.misuses != 0) Fail("a Drawbot call names no live object", stats.last_misuse);
    if (stats.leaked_objects != 0) Fail("Drawbot objects are left when a draw ends");
    if (stats.leaked_states != 0) Fail("Drawbot states are left pushed when a draw ends");
    if (panel_->context().plugin_state[0] != nullptr) Fail("the state block outlives its panel");
    panel_.reset();
  }

  // A curve value handed to the store, from flat data the host reads through the module.
  // False when the module does not read it.
  bool MakeValue(PF_ParamIndex index, const std::vector<float>& xy, PF_Handle* h) {
    Param& p = *store().At(index);
    return store().arb().Unflatten(p.def.u.arb_d, FlatCurve(xy), h) == PF_Err_NONE;
  }
  void SetCurve(PF_ParamIndex index, const std::vector<float>& xy, bool shaped) {
    PF_Handle h = nullptr;
    if (!MakeValue(index, xy, &h)) return;
    store().SetStatic(*store().At(index), tavro::host::ParamValue{0, h});
    shaped_[index] = shaped;
  }
  void SetKeys(PF_ParamIndex index, std::vector<tavro::host::Keyframe> keys, bool shaped) {
    Param& p = *store().At(index);
    const bool was = shaped_[index];
    store().SetKeys(p, std::move(keys));
    // The static value stays, and comes back when the keyframes go.
    shaped_[index] = shaped && was;
  }

  // Every value of every curve (static and keyframed) reads back as a record of 2 to 100
  // points; one that was an editor's curve still is one.
  void CheckCurves() {
    for (PF_ParamIndex index : kCurves) {
      Param& p = *store().At(index);
      std::vector<PF_Handle> values = {p.value.arb};
      for (const tavro::host::Keyframe& k : p.keys) values.push_back(k.value.arb);
      for (PF_Handle h : values) {
        const std::string what = "curve " + std::to_string(index);
        std::vector<uint8_t> flat;
        if (h == nullptr) Fail("a curve has no value", what);
        if (store().arb().Flatten(p.def.u.arb_d, h, &flat) != PF_Err_NONE)
          Fail("a stored curve does not flatten", what);
        uint32_t header[4];
        if (flat.size() < sizeof header) Fail("a flat curve is shorter than its header", what);
        std::memcpy(header, flat.data(), sizeof header);
        const int32_t n = static_cast<int32_t>(header[2]);
        if (header[0] != 0xC2386814 || header[1] != 1 || n < 2 || n > 100 ||
            flat.size() != 16 + 8 * static_cast<size_t>(3 * n - 2)) {
          Fail("a stored curve is no record of 2 to 100 points", what);
        }
        PF_Handle again = nullptr;
        if (store().arb().Unflatten(p.def.u.arb_d, flat, &again) != PF_Err_NONE)
          Fail("a stored curve does not read back", what);
        store().Dispose(p, again);
        std::vector<float> xy((flat.size() - 16) / 4);
        std::memcpy(xy.data(), flat.data() + 16, xy.size() * 4);
        std::string why;
        if (shaped_[index] && !EditorShaped(xy, &why)) {
          std::string entries;
          for (size_t j = 0; j + 1 < xy.size(); j += 2) {
            entries += " (" + std::to_string(xy[j]) + ", " + std::to_string(xy[j + 1]) + ")";
          }
          Fail("the editor left a curve that is not a function of x in [0, 1]",
               what + ": " + why + ";" + entries);
        }
      }
    }
  }

  // While every curve is the editor's, the project saved as a user saves it reads back, with
  // the loader's checks, into a second instance.
  void CheckSavesAndLoads() {
    for (PF_ParamIndex index : kCurves) {
      if (!shaped_[index]) return;
    }
    // Only after an edit: the curves' values and keyframes as bytes, against the last saved.
    std::string curves;
    for (PF_ParamIndex index : kCurves) {
      Param& p = *store().At(index);
      std::vector<PF_Handle> values = {p.value.arb};
      for (const tavro::host::Keyframe& k : p.keys) values.push_back(k.value.arb);
      for (PF_Handle h : values) {
        std::vector<uint8_t> flat;
        if (h != nullptr) static_cast<void>(store().arb().Flatten(p.def.u.arb_d, h, &flat));
        curves.append(flat.begin(), flat.end()).push_back('|');
      }
    }
    if (curves == saved_curves_) return;
    saved_curves_ = curves;
    static const std::unique_ptr<Session> reload = [] {
      tavro::host::SessionOptions options;
      options.module_path = tavro::fuzz::ModulePath();
      std::string error;
      std::unique_ptr<Session> s = Session::Open(options, &error);
      if (!s) Fail("cannot open a session to load into", error);
      return s;
    }();
    std::string text, error;
    const std::string path = "/tmp/saved.json";
    if (!session_->SaveText(path, tavro::host::CurveForm::kPoints, &text, &error))
      Fail("an edited project does not save", error);
    tavro::host::Project project;
    if (!tavro::host::ParseProject(text, path, &project, &error) ||
        !reload->ApplyProject(std::move(project), &error)) {
      Fail("an edited project saves but does not load", error);
    }
  }

  static tavro::host::Project MinimalProject() {
    static const std::string kText =
        R"({"composition": {"width": 64, "height": 48, "frame_rate": 30, "duration": 30},)"
        R"( "layers": [{"name": "Base", "solid": {"color": "#000000"},)"
        R"( "masks": [{"name": "Line", "vertices": [[4, 4], [60, 40]]}]}],)"
        R"( "effect": {"layer": "Base", "params": {}}})";
    tavro::host::Project project;
    std::string error;
    if (!tavro::host::ParseProject(kText, "/tmp/fuzz.json", &project, &error))
      Fail("the fuzzer's project does not parse", error);
    return project;
  }

  // Nothing checked out, no handle beyond the store's values, no suite held, no misuse.
  void CheckBalanced() {
    tavro::host::Host& h = session_->host();
    if (store().OutstandingCheckouts() != 0) Fail("a parameter checkout is left open");
    if (h.handles().Live() != store().OwnedHandles()) {
      Fail("handles are left behind", std::to_string(h.handles().Live()) + " live, " +
                                          std::to_string(store().OwnedHandles()) + " owned");
    }
    if (h.handles().Misuses() != 0) Fail("a handle call names no live handle");
    if (store().Misuses() != 0) Fail("a checkin of a definition not checked out");
    for (const auto& [suite, n] : h.suites().Outstanding()) {
      if (n != 0) Fail("a suite is left acquired", suite.first);
    }
    if (h.suites().UnmatchedReleases() != 0) Fail("a suite is released that was not acquired");
    if (session_->masks().OutstandingPaths() != 0) Fail("a mask path is left checked out");
  }

  // The instance still works: on a known curve at frame 0, a grab of its middle point
  // dragged down, as on a fresh instance. The curve and what each event answered.
  std::string Usable() {
    session_->SetFrame(0);
    SetCurve(tavro::kParamOpacityTP, kShape, true);
    tavro::host::PanelOptions options;
    options.width = 200;
    options.controls = {tavro::kParamOpacityTP};  // alone, which keeps its redraws cheap
    OpenPanel(options);
    const tavro::host::PanelControl* c = panel_->Control(tavro::kParamOpacityTP);
    if (c == nullptr) Fail("the panel shows no Opacity (TP)");
    std::string out;
    const auto note = [&](const tavro::host::PanelEvent& ev) {
      out += std::to_string(ev.sent) + ":" + std::to_string(ev.result) + ":" +
             std::to_string(ev.changed.size()) + " ";
    };
    note(panel_->Move(c->index, panel_->CurvePoint(*c, 0.5, 0.5), PF_Mod_NONE));
    note(panel_->Press(c->index, panel_->CurvePoint(*c, 0.5, 0.5), PF_Mod_NONE));
    note(panel_->Drag(panel_->CurvePoint(*c, 0.6, 0.25), PF_Mod_NONE));
    note(panel_->Release(panel_->CurvePoint(*c, 0.6, 0.25), PF_Mod_NONE));
    ClosePanel();
    Param& p = *store().At(tavro::kParamOpacityTP);
    std::vector<uint8_t> flat;
    if (store().arb().Flatten(p.def.u.arb_d, p.value.arb, &flat) != PF_Err_NONE)
      Fail("the edited curve does not flatten");
    return out + std::string(flat.begin(), flat.end());
  }

  // Three points with distinct heights, the middle one smooth.
  static inline const std::vector<float> kShape = {
      0, 0.25f, 0.125f, 0.25f, 0.375f, 0.625f, 0.5f, 0.5f, 0.625f, 0.375f, 0.875f, 0.75f, 1, 0.75f};

 private:
  std::unique_ptr<Session> session_;
  std::unique_ptr<Panel> panel_;
  bool shaped_[tavro::kParamCount] = {};
  std::string saved_curves_;  // the curves CheckSavesAndLoads last saved
};

// ---- decoding -----------------------------------------------------------------------------

float AnyFloat(FuzzedDataProvider& in) {
  static const float kSpecial[] = {0.0f,
                                   -0.0f,
                                   1.0f,
                                   0.5f,
                                   -1.0f,
                                   2.0f,
                                   1e-30f,
                                   1e30f,
                                   -1e30f,
                                   std::numeric_limits<float>::max(),
                                   std::numeric_limits<float>::denorm_min(),
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::quiet_NaN()};
  if (in.ConsumeBool()) return in.PickValueInArray(kSpecial);
  return in.ConsumeFloatingPoint<float>();
}

// A curve of n points as x, y pairs. An editor's curve (*shaped): control points spread over
// [0, 1] by weights, handles inside their segments, heights within [0, 1]; or any floats.
std::vector<float> MakeCurve(FuzzedDataProvider& in, bool* shaped) {
  const int kind = in.ConsumeIntegralInRange(0, 3);
  const int n =
      in.ConsumeBool() ? in.ConsumeIntegralInRange(2, 8) : in.ConsumeIntegralInRange(2, 101);
  const int count = 3 * n - 2;
  std::vector<float> xy(2 * static_cast<size_t>(count));
  const auto unit = [&] { return in.ConsumeIntegral<uint8_t>() / 255.0f; };
  *shaped = kind != 3;
  if (kind == 0) {  // evenly spread, one height
    const float y = unit();
    for (int j = 0; j < count; ++j) {
      xy[2 * j] = static_cast<float>(j) / static_cast<float>(count - 1);
      xy[2 * j + 1] = y;
    }
  } else if (kind <= 2) {
    std::vector<float> at(n, 0.0f);
    float total = 0;
    // Kind 2 may stack points at one x, a segment of no width, as a foreign record can.
    const float least = kind == 1 ? 1.0f : 0.0f;
    for (int i = 1; i < n; ++i) at[i] = total += least + in.ConsumeIntegral<uint8_t>();
    if (total == 0) {
      total = 1;
      at[n - 1] = 1;
    }
    for (int i = 1; i < n; ++i) at[i] /= total;
    at[n - 1] = 1.0f;
    for (int i = 0; i < n; ++i) {
      xy[6 * i] = at[i];
      xy[6 * i + 1] = unit();
      if (i == n - 1) break;
      float a = unit(), b = unit();
      if (a > b) std::swap(a, b);
      const float span = at[i + 1] - at[i];
      // Held at the next point: at[i] + span rounds past it now and then, which a project
      // refuses and the editor never writes.
      xy[6 * i + 2] = std::min(at[i] + span * a, at[i + 1]);
      xy[6 * i + 3] = unit();
      xy[6 * i + 4] = std::min(at[i] + span * b, at[i + 1]);
      xy[6 * i + 5] = unit();
    }
  } else {
    for (float& v : xy) v = AnyFloat(in);
  }
  return xy;
}

PF_ParamIndex AnyIndex(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return in.PickValueInArray(kControls);
    case 1:
      return in.ConsumeIntegralInRange<PF_ParamIndex>(-2, tavro::kParamCount + 2);
    case 2:
      return in.ConsumeIntegral<PF_ParamIndex>();
    default:
      return in.PickValueInArray(kCurves);
  }
}

const tavro::host::PanelControl* AnyControl(FuzzedDataProvider& in, Panel& panel) {
  const auto& controls = panel.controls();
  if (controls.empty()) return nullptr;
  return &controls[in.ConsumeIntegralInRange<size_t>(0, controls.size() - 1)];
}

A_long Extreme(FuzzedDataProvider& in) {
  static const A_long kValues[] = {std::numeric_limits<A_long>::min(),
                                   std::numeric_limits<A_long>::min() + 1,
                                   std::numeric_limits<A_long>::max(),
                                   std::numeric_limits<A_long>::max() - 1,
                                   -1000000,
                                   1000000,
                                   -1,
                                   0};
  return in.PickValueInArray(kValues);
}

// A mouse position in the panel's pixels, relative to control c when there is one.
// The entries of a curve that control c shows (either of an editor's two), at that time.
std::vector<float> ShownCurve(FuzzedDataProvider& in, ParamStore& store,
                              const tavro::host::PanelControl& c, double seconds) {
  PF_ParamIndex index = c.index;
  if (c.index == tavro::kParamEditorTP || c.index == tavro::kParamEditorTS) {
    index += in.ConsumeBool() ? 1 : 2;
  }
  Param* p = store.At(index);
  if (p == nullptr || p->def.param_type != PF_Param_ARBITRARY_DATA) return {};
  tavro::host::ParamValue v;
  PF_Handle blend = nullptr;
  std::vector<uint8_t> flat;
  if (store.ValueAt(*p, seconds, &v, &blend) == PF_Err_NONE)
    static_cast<void>(store.arb().Flatten(p->def.u.arb_d, v.arb, &flat));
  store.Dispose(*p, blend);
  if (flat.size() < 16) return {};
  std::vector<float> xy((flat.size() - 16) / 4);
  std::memcpy(xy.data(), flat.data() + 16, xy.size() * 4);
  return xy;
}

PF_Point AnyPoint(FuzzedDataProvider& in, Run& run, const tavro::host::PanelControl* c) {
  Panel& panel = run.panel();
  const int kind = in.ConsumeIntegralInRange(0, 9);
  if (c != nullptr && kind <= 3) {  // on or near an entry of a curve the control shows
    const std::vector<float> xy = ShownCurve(in, run.store(), *c, run.session().Seconds());
    if (xy.size() >= 2) {
      const size_t j = in.ConsumeIntegralInRange<size_t>(0, xy.size() / 2 - 1);
      const PF_Point p = panel.CurvePoint(*c, xy[2 * j], xy[2 * j + 1]);
      const auto near = [&](A_long v) {
        const int64_t moved = int64_t{v} + in.ConsumeIntegralInRange(-9, 9);
        return static_cast<A_long>(std::clamp<int64_t>(moved, std::numeric_limits<A_long>::min(),
                                                       std::numeric_limits<A_long>::max()));
      };
      return PF_Point{near(p.h), near(p.v)};
    }
  }
  if (c != nullptr && kind == 4) {  // a position of the plot, a little beyond it at most
    const double x = in.ConsumeIntegralInRange(-300, 1300) / 1000.0;
    const double y = in.ConsumeIntegralInRange(-300, 1300) / 1000.0;
    return panel.CurvePoint(*c, x, y);
  }
  if (c != nullptr && kind == 5) {  // the control's own pixels
    return panel.ControlPoint(*c, in.ConsumeIntegralInRange(-60, 460),
                              in.ConsumeIntegralInRange(-60, 260));
  }
  if (c != nullptr && kind == 6) {  // on or beside a tab of an editor (1 .. 4, and past them)
    const int n = in.ConsumeIntegralInRange(0, 5);
    return panel.ControlPoint(*c, in.ConsumeIntegralInRange(-2, 54),
                              3 + 19 * (n - 1) + in.ConsumeIntegralInRange(-2, 19));
  }
  if (kind == 7) return PF_Point{Extreme(in), Extreme(in)};
  if (kind == 8) return PF_Point{Extreme(in), in.ConsumeIntegralInRange(-100, 400)};
  return PF_Point{in.ConsumeIntegral<A_long>(), in.ConsumeIntegral<A_long>()};
}

PF_Modifiers AnyKeys(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange(0, 7) == 0) return in.ConsumeIntegral<PF_Modifiers>();
  PF_Modifiers keys = PF_Mod_NONE;
  if (in.ConsumeBool()) keys |= PF_Mod_OPT_ALT_KEY;
  if (in.ConsumeBool()) keys |= PF_Mod_SHIFT_KEY;
  if (in.ConsumeBool()) keys |= PF_Mod_CMD_CTRL_KEY;
  return keys;
}

tavro::host::PanelOptions AnyPanel(FuzzedDataProvider& in) {
  tavro::host::PanelOptions options;
  static const int kWidths[] = {200, 0, 180, 179, 1, 60, 62, 100};
  options.width =
      in.ConsumeBool() ? in.PickValueInArray(kWidths) : in.ConsumeIntegralInRange(1, 420);
  const auto shown = in.ConsumeIntegral<uint8_t>();
  for (int i = 0; i < 6; ++i) {
    if (shown & (1u << i)) options.controls.push_back(kControls[i]);
  }
  return options;
}

void SetAnyCurve(FuzzedDataProvider& in, Run& run) {
  const PF_ParamIndex index = in.PickValueInArray(kCurves);
  bool shaped = false;
  const std::vector<float> xy = MakeCurve(in, &shaped);
  run.SetCurve(index, xy, shaped);
}

void SetAnyKeys(FuzzedDataProvider& in, Run& run) {
  const PF_ParamIndex index = in.PickValueInArray(kCurves);
  std::vector<tavro::host::Keyframe> keys;
  bool all_shaped = true;
  const int count = in.ConsumeIntegralInRange(0, 4);
  double seconds = in.ConsumeIntegralInRange(-30, 30) / 30.0;
  for (int k = 0; k < count; ++k) {
    bool shaped = false;
    const std::vector<float> xy = MakeCurve(in, &shaped);
    PF_Handle h = nullptr;
    if (!run.MakeValue(index, xy, &h)) continue;
    keys.push_back(tavro::host::Keyframe{seconds, tavro::host::ParamValue{0, h}});
    all_shaped = all_shaped && shaped;
    // Frames apart, as a project's keyframes are.
    seconds += in.ConsumeIntegralInRange(1, 90) / 30.0;
  }
  run.SetKeys(index, std::move(keys), all_shaped);
}

void SetAnyFrame(FuzzedDataProvider& in, Run& run) {
  if (in.ConsumeBool()) {
    run.session().SetFrame(in.ConsumeIntegralInRange(-10, 200));
  } else {
    run.session().SetFrame(in.ConsumeFloatingPoint<double>());
  }
}

void AnyEvent(FuzzedDataProvider& in, Run& run) {
  Panel& panel = run.panel();
  static const PF_EventType kTypes[] = {
      PF_Event_DO_CLICK, PF_Event_DRAG,      PF_Event_ADJUST_CURSOR, PF_Event_DRAW,
      PF_Event_IDLE,     PF_Event_KEYDOWN,   PF_Event_KEYUP,         PF_Event_MOUSE_EXITED,
      PF_Event_ACTIVATE, PF_Event_DEACTIVATE};
  static const PF_EffectArea kAreas[] = {PF_EA_CONTROL, PF_EA_PARAM_TITLE, PF_EA_NONE};
  // A context is opened and closed by the panel only (Open, Close), never twice.
  const PF_EventType type = in.PickValueInArray(kTypes);
  const PF_ParamIndex index = AnyIndex(in);
  const PF_EffectArea area = in.ConsumeIntegralInRange(0, 7) == 0
                                 ? in.ConsumeIntegral<PF_EffectArea>()
                                 : in.PickValueInArray(kAreas);
  const tavro::host::PanelControl* c = panel.Control(index);
  const PF_Point point = AnyPoint(in, run, c);
  const PF_Modifiers keys = AnyKeys(in);
  const bool last_time = in.ConsumeBool();
  const PF_EventInFlags flags = in.ConsumeBool() ? PF_EI_DONT_DRAW : PF_EI_NONE;
  // Another window's events reach the module with the same context now and then.
  const PF_WindowType window = panel.context().w_type;
  if (in.ConsumeIntegralInRange(0, 7) == 0) panel.context().w_type = PF_Window_COMP;
  panel.Send(type, index, area, point, keys, last_time, flags);
  panel.context().w_type = window;
}

void Events(FuzzedDataProvider& in, Run& run) {
  // What the panel shows when it opens.
  for (int i = in.ConsumeIntegralInRange(0, 3); i > 0; --i) {
    if (in.ConsumeBool()) {
      SetAnyCurve(in, run);
    } else {
      SetAnyKeys(in, run);
    }
  }
  run.OpenPanel(AnyPanel(in));
  for (int e = 0; e < kMaxEvents && in.remaining_bytes() > 0; ++e) {
    Panel& panel = run.panel();
    const tavro::host::PanelControl* c = AnyControl(in, panel);
    switch (in.ConsumeIntegralInRange(0, 13)) {
      case 0:
      case 1:
        if (c != nullptr && !panel.ButtonDown())
          panel.Move(c->index, AnyPoint(in, run, c), AnyKeys(in));
        break;
      case 2:
      case 3:
        if (c != nullptr && !panel.ButtonDown())
          panel.Press(c->index, AnyPoint(in, run, c), AnyKeys(in));
        break;
      case 4:
      case 5:  // goes to the control that took the press, wherever the mouse is
        panel.Drag(AnyPoint(in, run, c), AnyKeys(in));
        break;
      case 6:
        panel.Release(AnyPoint(in, run, c), AnyKeys(in));
        break;
      case 7:
        if (c != nullptr) {
          panel.Draw(c->index, in.ConsumeBool() ? PF_EI_DONT_DRAW : PF_EI_NONE);
        } else {
          static_cast<void>(panel.DrawAll());  // a refused draw is an answer, not a fault
        }
        break;
      case 8:
        AnyEvent(in, run);
        break;
      case 9:
        SetAnyCurve(in, run);
        break;
      case 10:
        SetAnyKeys(in, run);
        break;
      case 11:
        SetAnyFrame(in, run);
        break;
      case 12:  // the panel closed and opened again, perhaps with other controls
        if (panel.ButtonDown()) panel.Release(AnyPoint(in, run, c), AnyKeys(in));
        run.OpenPanel(AnyPanel(in));
        break;
      case 13:
        static_cast<void>(panel.DrawAll());
        break;
    }
    run.CheckSavesAndLoads();
  }
  if (run.panel().ButtonDown()) run.panel().Release(PF_Point{0, 0}, PF_Mod_NONE);
}

// The script as `tavro panel` reads it; snapshots go to one file of this process's own.
void Script(const uint8_t* data, size_t size, Run& run) {
  static const std::string snapshot = [] {
    const std::string dir = "/tmp/tavro_fuzz_editor_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    return dir + "/snapshot.png";
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<tavro::host::GestureStep> steps;
  std::string error;
  if (!tavro::host::ParseGestures(text, "fuzz.txt", &steps, &error)) return;
  // One snapshot at most: each writes a PNG.
  bool written = false;
  std::vector<tavro::host::GestureStep> played;
  for (tavro::host::GestureStep& s : steps) {
    if (s.action == tavro::host::GestureStep::Action::kSnapshot) {
      if (written) continue;
      s.text = snapshot;
      written = true;
    }
    played.push_back(s);
  }
  tavro::host::PanelOptions options;
  options.width = size % 2 == 0 ? 200 : 0;
  run.OpenPanel(options);
  std::vector<tavro::host::GestureOutcome> outcomes;
  tavro::host::PlayGestures(run.panel(), played, "fuzz.txt", &outcomes, &error);
  if (run.panel().ButtonDown()) Fail("a script that parses leaves the button down");
  run.CheckSavesAndLoads();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Held loaded for the whole run: each session's load then only counts up, and its unload
  // never unmaps the module's coverage counters while libFuzzer reads them.
  static const tavro::host::Module& keep_loaded = tavro::fuzz::Module();
  (void)keep_loaded;
  static const std::string fresh = [] {
    // Fontconfig's caches go before the leak check at exit.
    std::atexit(tavro::host::ReleaseFontCaches);
    Run run;
    return run.Usable();
  }();

  Run run;
  if (size > 0 && data[0] == 'G') {
    Script(data + 1, size - 1, run);
  } else {
    FuzzedDataProvider in(data, size);
    Events(in, run);
  }
  run.ClosePanel();
  run.CheckCurves();
  run.CheckBalanced();
  if (run.Usable() != fresh) Fail("after the input, the editor edits a curve unlike a fresh one");
  run.CheckBalanced();
  return 0;
}
