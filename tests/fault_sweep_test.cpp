// Every host call of each scenario failing in turn (tests/fault_sweep.h): the command answers
// the failing call's code or succeeds with the baseline result, leaves everything balanced,
// and the instance renders, saves or draws the baseline again afterwards.
#include "tests/fault_sweep.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "effect/core/param_index.h"
#include "host/masks/mask_server.h"
#include "host/params/param_store.h"
#include "host/project/project.h"
#include "host/project/project_params.h"
#include "host/render/renderer.h"
#include "host/session/session.h"
#include "tests/panel_fixture.h"
#include "tests/test_module.h"
#include "tests/test_session.h"
#include "tests/tool_run.h"

namespace tavro {
namespace {

using test::FaultPoint;
using test::Scenario;
using test::SweepRun;

std::string Example(const std::string& name) {
  return std::string(TAVRO_SOURCE_DIR) + "/examples/" + name;
}

// The declarations and fresh values, as the store holds them.
std::string Declarations(host::ParamStore& store) {
  std::ostringstream out;
  out << store.Count() << " " << store.OwnedHandles();
  for (const auto& p : store.All()) out << "|" << p->name << ":" << p->def.param_type;
  return out.str();
}

// ---- parameter setup ---------------------------------------------------------------------

// A host after global setup, before the parameters, as Session::Open builds it.
struct SetupInstance {
  SetupInstance() : host(test::BuiltModule()) {}
  host::Host host;
  std::unique_ptr<host::MaskServer> masks;
  std::unique_ptr<host::ParamStore> store;
};

TEST(FaultSweep, ParameterSetup) {
  Scenario<SetupInstance> s;
  s.open = [] {
    auto inst = std::make_unique<SetupInstance>();
    if (inst->host.Call(PF_Cmd_GLOBAL_SETUP) != PF_Err_NONE)
      return std::unique_ptr<SetupInstance>();
    inst->masks = std::make_unique<host::MaskServer>(inst->host);
    inst->store = std::make_unique<host::ParamStore>(inst->host);
    return inst;
  };
  s.host = [](SetupInstance& i) -> host::Host& { return i.host; };
  s.run = [](SetupInstance& i) {
    std::string error;
    const PF_Err err = i.store->Setup(&error);
    return SweepRun{err, error};
  };
  s.result = [](SetupInstance& i) { return Declarations(*i.store); };
  s.balanced = [](SetupInstance& i, const std::string& what) {
    test::ExpectStoreBalanced(*i.store, 0, what);
  };
  EXPECT_GT(test::Sweep(s), 0);
}

// ---- loading and saving a project ----------------------------------------------------------

struct ProjectInstance {
  std::unique_ptr<host::Session> session;
  std::string saved;  // the file the last save wrote
};

TEST(FaultSweep, LoadAndSaveAProject) {
  const std::string path = test::Scratch("fault_sweep_saved.json");
  Scenario<ProjectInstance> s;
  s.open = [] {
    auto inst = std::make_unique<ProjectInstance>();
    std::string error;
    inst->session = test::OpenSession(&error);
    EXPECT_TRUE(inst->session) << error;
    if (!inst->session) inst.reset();
    return inst;
  };
  s.host = [](ProjectInstance& i) -> host::Host& { return i.session->host(); };
  s.run = [path](ProjectInstance& i) {
    std::remove(path.c_str());
    i.saved.clear();
    std::string error;
    host::Project project;
    const bool ok = host::LoadProject(Example("ring.json"), &project, &error) &&
                    i.session->ApplyProject(std::move(project), &error) &&
                    i.session->Save(path, host::CurveForm::kPoints, &error);
    // A failed save writes nothing.
    i.saved = test::ReadFile(path);
    if (!ok) {
      EXPECT_EQ(i.saved, "") << error;
    }
    return test::FromMessage(ok, error);
  };
  s.result = [](ProjectInstance& i) { return i.saved; };
  s.balanced = [](ProjectInstance& i, const std::string& what) {
    test::ExpectStoreBalanced(i.session->params(), 0, what);
    EXPECT_EQ(i.session->masks().OutstandingPaths(), 0) << what;
  };
  EXPECT_GT(test::Sweep(s), 0);
  std::remove(path.c_str());
}

// ---- changes as `tavro params --set` makes them ----------------------------------------------

// The project at frame 12 with its panel open.
std::unique_ptr<ProjectInstance> OpenRing() {
  auto inst = std::make_unique<ProjectInstance>();
  std::string error;
  inst->session = test::OpenSession(Example("ring.json"), &error);
  EXPECT_TRUE(inst->session) << error;
  if (!inst->session) return nullptr;
  inst->session->SetFrame(12);
  EXPECT_EQ(inst->session->OpenPanel(&error), PF_Err_NONE) << error;
  return inst;
}

// NAME=VALUE as the tool reads it, applied as the user's change.
SweepRun Set(host::Session& s, const std::string& name, const std::string& text) {
  host::Param* p = s.params().Find(name);
  EXPECT_NE(p, nullptr) << name;
  if (p == nullptr) return SweepRun{PF_Err_INVALID_INDEX, name};
  std::string error;
  host::ProjectJson value;
  host::ParamValue v;
  if (!host::ValueFromText(text, name, &value, &error) ||
      !host::ValueFromJson(value, *p, s.project(), s.params(), name, &v, &error)) {
    return test::FromMessage(false, error);
  }
  const PF_Err err = s.UserChange(*p, v, &error);
  return SweepRun{err, err == PF_Err_NONE ? "" : error};
}

TEST(FaultSweep, UserChanges) {
  Scenario<ProjectInstance> s;
  s.open = OpenRing;
  s.host = [](ProjectInstance& i) -> host::Host& { return i.session->host(); };
  s.run = [](ProjectInstance& i) {
    // A supervised check box (the panel follows it), a number, a keyframed angle and a curve.
    const std::pair<const char*, const char*> changes[] = {
        {"X & Y Separate", "on"},
        {"Repetitions", "7"},
        {"Phase", "45"},
        {"Opacity (TP)", R"({"points": [{"x": 0, "y": 0.2}, {"x": 1, "y": 0.9}]})"},
        {"X & Y Separate", "off"},
    };
    for (const auto& [name, value] : changes) {
      const SweepRun run = Set(*i.session, name, value);
      if (run.err != PF_Err_NONE) return run;
    }
    return SweepRun{};
  };
  s.result = [](ProjectInstance& i) {
    std::string text, error;
    EXPECT_TRUE(
        i.session->SaveText(test::Scratch("unsaved.json"), host::CurveForm::kPoints, &text, &error))
        << error;
    return text;
  };
  s.balanced = [](ProjectInstance& i, const std::string& what) {
    test::ExpectStoreBalanced(i.session->params(), 0, what);
    EXPECT_EQ(i.session->masks().OutstandingPaths(), 0) << what;
  };
  EXPECT_GT(test::Sweep(s), 0);
}

// ---- a frame through each protocol at each depth ---------------------------------------------

// A small ring of four squares turning under a 180 degree shutter, drawn over the layer.
constexpr const char* kRingProject = R"({"format": "tavro-project", "version": 1,
  "composition": {"width": 96, "height": 64, "frame_rate": 30, "duration": 10,
                  "shutter_angle": 180, "shutter_phase": -90},
  "layers": [{"name": "Ring", "solid": {"color": "#203040", "width": 96, "height": 64},
              "masks": [{"name": "Circle", "closed": true,
                         "vertices": [[70, 32], [48, 54], [26, 32], [48, 10]]}]},
             {"name": "Square", "solid": {"color": "#ffcc33", "width": 8, "height": 6}}],
  "effect": {"layer": "Ring", "params": {"Mask Path": "Circle", "Layer": "Square",
    "Repetitions": 4, "Auto-Orient": "on", "Composite With Original": "on",
    "Phase": {"keyframes": [{"frame": 0, "value": 0}, {"frame": 9, "value": 90}]}}}})";

struct RenderInstance : test::RenderRig {
  host::OwnedWorld world;
  bool rendered = false;
};

struct RenderCase {
  const char* name;
  host::Protocol protocol;
  host::Depth depth;
};

class FaultSweepRender : public ::testing::TestWithParam<RenderCase> {};

TEST_P(FaultSweepRender, AFrameWithMotionBlurOverTheOriginal) {
  const std::string path = test::Scratch("fault_sweep_ring.json");
  std::ofstream(path, std::ios::trunc) << kRingProject;
  host::RenderSettings settings;
  settings.protocol = GetParam().protocol;
  settings.depth = GetParam().depth;
  Scenario<RenderInstance> s;
  s.open = [path] {
    auto inst = std::make_unique<RenderInstance>();
    std::string error;
    const bool opened = test::OpenRenderRig(path, inst.get(), &error);
    EXPECT_TRUE(opened) << error;
    if (!opened) return std::unique_ptr<RenderInstance>();
    return inst;
  };
  s.host = [](RenderInstance& i) -> host::Host& { return i.session->host(); };
  s.run = [settings](RenderInstance& i) {
    std::string error;
    i.world = host::OwnedWorld();
    i.rendered = i.renderer->RenderFrame(4, settings, &i.world, &error);
    return test::FromMessage(i.rendered, error);
  };
  s.result = [](RenderInstance& i) {
    const std::vector<uint8_t> pixels = i.world.Pixels();
    return i.rendered ? std::string(pixels.begin(), pixels.end()) : std::string("not rendered");
  };
  s.balanced = [](RenderInstance& i, const std::string& what) {
    test::ExpectStoreBalanced(i.session->params(), 0, what);
    EXPECT_EQ(i.session->masks().OutstandingPaths(), 0) << what;
    EXPECT_EQ(i.renderer->Leaks(), 0) << what;
    EXPECT_EQ(i.renderer->layers().Outstanding(), 0) << what;
    EXPECT_EQ(i.renderer->pixels().OutstandingWorlds(), 0) << what;
  };
  EXPECT_GT(test::Sweep(s), 0);
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, FaultSweepRender,
    ::testing::Values(RenderCase{"Smart8", host::Protocol::kSmart, host::Depth::k8},
                      RenderCase{"Smart16", host::Protocol::kSmart, host::Depth::k16},
                      RenderCase{"Smart32", host::Protocol::kSmart, host::Depth::k32},
                      RenderCase{"Legacy8", host::Protocol::kLegacy, host::Depth::k8},
                      RenderCase{"Legacy16", host::Protocol::kLegacy, host::Depth::k16},
                      RenderCase{"Legacy32", host::Protocol::kLegacy, host::Depth::k32}),
    [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

// ---- a panel session ----------------------------------------------------------------------

// The editors' fixture as a scenario's instance: opened by hand, one per fault point. Either
// the 200-pixel curve control alone, or the two-curve editor, whose second tab is clicked
// before the same grab, drag and release edits that tab's curve.
class PanelSession : public test::PanelFixture {
 public:
  explicit PanelSession(bool tabs) : tabs_(tabs) {}
  void TestBody() override {}
  void Open() { SetUp(); }
  bool Opened() const { return session_ != nullptr; }
  host::Host& Host() { return host(); }
  host::ParamStore& Store() { return store(); }

  // The curves the session starts from, and no panel yet: what each run begins with.
  void Reset() {
    panel_.reset();
    const std::vector<float> shape = {0,    0.25f,  0.125f, 0.25f,  0.375f, 0.625f, 0.5f,
                                      0.5f, 0.625f, 0.375f, 0.875f, 0.75f,  1,      0.75f};
    SetCurve(kParamOpacityTP, shape);
    if (tabs_) SetCurve(kParamSizeTP, shape);
  }
  // The panel opened, which draws the control; with tabs, the second tab pressed and released;
  // then the curve's middle point hovered, grabbed, dragged and released. The first event that
  // fails ends it with its code.
  SweepRun Run() {
    // One control, 200 pixels wide, keeps the drawing calls to some hundreds per draw.
    host::PanelOptions options;
    options.width = 200;
    options.controls = {control()};
    panel_ = std::make_unique<host::Panel>(host(), store(), options);
    if (PF_Err err = panel_->Open()) return SweepRun{err, "opening the panel"};
    const PF_ParamIndex c = control();
    const PF_Point tab2 = Pixel(c, 20, 30);
    const PF_Point grab = At(c, 0.5, 0.5), to = At(c, 0.6, 0.25);
    std::vector<std::function<host::PanelEvent()>> events;
    if (tabs_) {
      events.push_back([&] { return panel().Press(c, tab2, PF_Mod_NONE); });
      events.push_back([&] { return panel().Release(tab2, PF_Mod_NONE); });
    }
    events.push_back([&] { return panel().Move(c, Offset(grab, 3, 0), PF_Mod_NONE); });
    events.push_back([&] { return panel().Press(c, grab, PF_Mod_NONE); });
    events.push_back([&] { return panel().Drag(to, PF_Mod_NONE); });
    events.push_back([&] { return panel().Release(to, PF_Mod_NONE); });
    for (const auto& send : events) {
      const host::PanelEvent ev = send();
      // An event the host could not build its parameters for is not sent, with their code.
      if (!ev.sent && ev.result == PF_Err_NONE)
        return SweepRun{PF_Err_INTERNAL_STRUCT_DAMAGED, ev.error};
      if (ev.result != PF_Err_NONE) return SweepRun{ev.result, ev.error};
    }
    return SweepRun{};
  }
  // The edit: the curves and the editor's state block. A draw whose drawing call fails stops
  // drawing and succeeds, as the editor's own tests hold, so the picture is not part of it.
  // Whether the clean run edited the curve the scenario means: the second tab's with tabs.
  bool EditedTheIntendedCurve() {
    const std::vector<float> opacity = Curve(kParamOpacityTP);
    const std::vector<float> size = tabs_ ? Curve(kParamSizeTP) : std::vector<float>();
    Reset();
    const std::vector<float> shape = Curve(kParamOpacityTP);
    return tabs_ ? opacity == shape && size != shape : opacity != shape;
  }
  std::string Result() {
    std::ostringstream out;
    for (float v : Curve(kParamOpacityTP)) out << v << " ";
    if (tabs_) {
      out << "| ";
      for (float v : Curve(kParamSizeTP)) out << v << " ";
    }
    const std::vector<uint8_t> state = StateBytes();
    return out.str() + std::string(state.begin(), state.end());
  }
  void ExpectBalanced(const std::string& what) {
    const PF_Handle state = StateHandle();
    const bool held = state != nullptr && host().handles().Owns(state);
    test::ExpectStoreBalanced(store(), held ? 1 : 0, what);
    if (held) {
      EXPECT_EQ(host().handles().Locks(state), 0) << what;
    }
    EXPECT_EQ(panel().drawbot_stats().leaked_objects, 0) << what;
    EXPECT_EQ(panel().drawbot_stats().leaked_states, 0) << what;
    EXPECT_EQ(panel().drawbot_stats().misuses, 0) << what;
  }

 private:
  PF_ParamIndex control() const { return tabs_ ? kParamEditorTP : kParamOpacityTP; }
  bool tabs_;
};

void SweepPanel(bool tabs) {
  Scenario<PanelSession> s;
  s.open = [tabs] {
    auto inst = std::make_unique<PanelSession>(tabs);
    inst->Open();
    if (!inst->Opened()) return std::unique_ptr<PanelSession>();
    inst->Reset();
    return inst;
  };
  s.host = [](PanelSession& i) -> host::Host& { return i.Host(); };
  s.run = [](PanelSession& i) { return i.Run(); };
  s.reset = [](PanelSession& i) { i.Reset(); };
  s.result = [](PanelSession& i) { return i.Result(); };
  s.balanced = [](PanelSession& i, const std::string& what) { i.ExpectBalanced(what); };
  {
    auto inst = s.open();
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(inst->Run().err, PF_Err_NONE);
    ASSERT_TRUE(inst->EditedTheIntendedCurve());
  }
  EXPECT_GT(test::Sweep(s), 0);
}

TEST(FaultSweep, APanelSessionOfDrawHoverClickDragAndRelease) { SweepPanel(false); }

TEST(FaultSweep, APanelSessionThatSwitchesTabsBeforeItsDrag) { SweepPanel(true); }

}  // namespace
}  // namespace tavro
