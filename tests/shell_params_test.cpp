// The parameter declarations at PARAMS_SETUP and the UI state kept by UPDATE_PARAMS_UI,
// through MainEntry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "effect/core/param_index.h"
#include "effect/curve/taper_curve.h"
#include "host/core/host.h"
#include "host/core/module.h"
#include "tests/test_module.h"
#include "tests/throwing_allocator.h"

namespace tavro {
namespace {

// Keeps what the module declares, copying the texts the definitions point at; can refuse
// the k-th declaration or the UI registration.
class RecordingInteract : public host::InteractHandler {
 public:
  // The definition is copied by value, but its name pointers still lead into the module's memory,
  // so the text is copied into a string that stays readable after the call.
  struct Declared {
    PF_ParamDef def;
    std::string text;  // a check box's label or a popup's choices
  };

  // No parameter values exist yet during PARAMS_SETUP, so a checkout here gets an error, which
  // would surface in the command's result.
  PF_Err CheckoutParam(PF_ParamIndex, A_long, A_long, A_u_long, PF_ParamDef*) override {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  PF_Err CheckinParam(PF_ParamDef*) override { return PF_Err_BAD_CALLBACK_PARAM; }
  // Counts every attempt, a refused one included, and records only accepted ones. With refuse_at =
  // 10 the tenth call returns early, leaving calls at 10 and declared at 9 entries. The count is
  // not reset between runs on the same recorder.
  PF_Err AddParam(PF_ParamIndex index, const PF_ParamDef* def) override {
    ++calls;
    if (calls == refuse_at) return refuse_with;
    // An index of -1 appends to the end of the list, so the order of the calls alone decides each
    // parameter's index.
    EXPECT_EQ(index, -1);
    Declared d{*def, ""};
    // The label and choice pointers live in a union, so each is read only for the type that owns
    // it; for another type the same bytes hold something else.
    if (def->param_type == PF_Param_CHECKBOX && def->u.bd.u.nameptr) d.text = def->u.bd.u.nameptr;
    if (def->param_type == PF_Param_POPUP && def->u.pd.u.namesptr) d.text = def->u.pd.u.namesptr;
    declared.push_back(d);
    return PF_Err_NONE;
  }
  // Records the registration before returning the chosen result, so a refused one still shows up
  // in ui.
  PF_Err RegisterUI(const PF_CustomUIInfo* info) override {
    ui.push_back(*info);
    return register_result;
  }

  int calls = 0;
  // Counted from 1. Because calls is raised before the comparison, 0 never matches and nothing is
  // refused.
  int refuse_at = 0;
  PF_Err refuse_with = PF_Err_INVALID_INDEX;
  PF_Err register_result = PF_Err_NONE;
  std::vector<Declared> declared;
  std::vector<PF_CustomUIInfo> ui;
};

// Base for the declaration tests: a host with the built module, whose interact callbacks land in
// the recorder. ParamsUITest builds on it and uses the recorded declarations as its starting
// parameter array.
class ParamsSetupTest : public ::testing::Test {
 protected:
  ParamsSetupTest() { host_.SetInteract(&interact_); }

  // Runs PARAMS_SETUP with an output record the test can inspect for untouched fields.
  PF_Err RunSetup() {
    out_ = PF_OutData{};
    // A value no setup would write: finding -7 afterwards proves that the command ended before
    // setting the count, which a zero could not show.
    out_.num_params = -7;
    return host_.CallRaw(PF_Cmd_PARAMS_SETUP, &host_.In(), &out_, nullptr, nullptr, nullptr);
  }
  // Index 0 is the input layer, which is never declared, so index i sits in slot i - 1: index 60
  // is slot 59. The checked at() throws when setup stopped before that declaration, instead of
  // reading past the end.
  const PF_ParamDef& Def(PF_ParamIndex index) { return interact_.declared.at(index - 1).def; }
  std::string Text(PF_ParamIndex index) { return interact_.declared.at(index - 1).text; }

  host::Host host_{test::BuiltModule()};
  RecordingInteract interact_;
  PF_OutData out_{};
};

// Every declaration as projects and the panel see it. Numbers mean what the type gives them:
// ranges and default for sliders, the default for check boxes, paths, angles and popups
// (1-based); a check box has no name, and the text beside its box is its label.
enum class Ui { kNone, kEditor, kCurve };
// The index is the place in the parameter array; the id is the separate number by which saved
// projects find a parameter. They need not agree: index 7 has id 60. The table also holds id 21 at
// both index 11 and index 23, so rows must be looked up by index, not by id.
struct Row {
  PF_ParamIndex index;
  A_long id;
  PF_ParamType type;
  const char* name;
  const char* label;
  // The valid range limits what can be entered, the slider range only what dragging covers. Scale,
  // for instance, accepts 0 to 1000 while its slider spans 0 to 200.
  float valid_min, valid_max, slider_min, slider_max;
  double dephault;
  PF_ParamFlags flags;
  Ui ui;
};
constexpr PF_ParamType kPath = PF_Param_PATH, kStart = PF_Param_GROUP_START,
                       kEnd = PF_Param_GROUP_END, kCheck = PF_Param_CHECKBOX,
                       kFloat = PF_Param_FLOAT_SLIDER, kSlider = PF_Param_SLIDER,
                       kAngle = PF_Param_ANGLE, kPopup = PF_Param_POPUP, kLayer = PF_Param_LAYER,
                       kNoData = PF_Param_NO_DATA, kArb = PF_Param_ARBITRARY_DATA;
// kSuper makes the host report a change of the control to the module. It stands on two check
// boxes, Fixed Start Point and X & Y Separate, the same two whose values drive the UI updates
// tested further down.
constexpr PF_ParamFlags kFold = PF_ParamFlag_COLLAPSE_TWIRLY,
                        kFixed = PF_ParamFlag_CANNOT_TIME_VARY, kSuper = PF_ParamFlag_SUPERVISE;
constexpr Ui kNoUi = Ui::kNone, kEditor = Ui::kEditor, kCurve = Ui::kCurve;
// clang-format off
const Row kExpected[] = {
    {1, 1, kPath, "Mask Path", "", 0, 0, 0, 0, 1, 0, kNoUi},
    {2, 2, kStart, "Path Segment", "", 0, 0, 0, 0, 0, kFold, kNoUi},
    {3, 3, kCheck, "", "Cycle Path", 0, 0, 0, 0, 1, 0, kNoUi},
    {4, 4, kFloat, "Start %", "", 0, 100, 0, 100, 0, kFold, kNoUi},
    {5, 5, kFloat, "End %", "", 0, 100, 0, 100, 100, kFold, kNoUi},
    {6, 6, kAngle, "Phase", "", 0, 0, 0, 0, 0, 0, kNoUi},
    {7, 60, kStart, "Full Path Overlap Options", "", 0, 0, 0, 0, 0, kFold, kNoUi},
    {8, 7, kCheck, "", "Fixed Start Point", 0, 0, 0, 0, 0, kFixed | kSuper, kNoUi},
    {9, 8, kFloat, "Overlap At %", "", 0, 100, 0, 100, 0, kFold | kFixed, kNoUi},
    {10, 61, kEnd, "", "", 0, 0, 0, 0, 0, 0, kNoUi},
    {11, 21, kEnd, "", "", 0, 0, 0, 0, 0, 0, kNoUi},
    {12, 10, kLayer, "Layer", "", 0, 0, 0, 0, 0, 0, kNoUi},
    {13, 11, kSlider, "Repetitions", "", 0, 10000, 1, 100, 4, 0, kNoUi},
    {14, 12, kCheck, "", "Auto-Orient", 0, 0, 0, 0, 1, 0, kNoUi},
    {15, 13, kStart, "Scale Controls", "", 0, 0, 0, 0, 0, kFold, kNoUi},
    {16, 14, kFloat, "Scale", "", 0, 1000, 0, 200, 100, 0, kNoUi},
    {17, 15, kCheck, "", "Oppose Alternate", 0, 0, 0, 0, 0, 0, kNoUi},
    {18, 16, kStart, "Random Instance Scale", "", 0, 0, 0, 0, 0, kFold, kNoUi},
    {19, 17, kCheck, "", "X & Y Separate", 0, 0, 0, 0, 1, kSuper, kNoUi},
    {20, 18, kFloat, "X Scale Random", "", -10000, 10000, 0, 100, 0, 0, kNoUi},
    {21, 19, kFloat, "Y Scale Random", "", -10000, 10000, 0, 100, 0, 0, kNoUi},
    {22, 20, kSlider, "Random Seed (S)", "", 0, 30000, 0, 100, 0, kFold, kNoUi},
    {23, 21, kEnd, "", "", 0, 0, 0, 0, 0, 0, kNoUi},
    {24, 22, kEnd, "", "", 0, 0, 0, 0, 0, 0, kNoUi},
    {25, 23, kStart, "Position Controls", "", 0, 0, 0, 0, 0, 0, kNoUi},
    {26, 24, kPopup, "Offset", "", 0, 0, 0, 0, 2, kFold | kFixed, kNoUi},
    {27, 25, kFloat, "X Offset", "", -10000, 10000, -200, 200, 0, 0, kNoUi},
    {28, 26, kFloat, "Y Offset", "", -10000, 10000, -200, 200, 0, 0, kNoUi},
    {29, 27, kStart, "Random Instance Offset", "", 0, 0, 0, 0, 0, kFold, kNoUi},
    {30, 28, kFloat, "X Offset Random", "", -10000, 10000, 0, 100, 0, 0, kNoUi},
    {31, 29, kFloat, "Y Offset Random", "", -10000, 10000, 0, 100, 0, 0, kNoUi},
    {32, 30, kSlider, "Random Seed (P)", "", 0, 30000, 0, 100, 0, kFold, kNoUi},
    {33, 31, kEnd, "", "", 0, 0, 0, 0, 0, 0, kNoUi},
    {34, 32, kEnd, "", "", 0, 0, 0, 0, 0, 0, kNoUi},
    {35, 33, kStart, "Rotation Controls", "", 0, 0, 0, 0, 0, kFold, kNoUi},
    {36, 34, kAngle, "Rotation", "", 0, 0, 0, 0, 0, 0, kNoUi},
    {37, 35, kStart, "Twist Path", "", 0, 0, 0, 0, 0, kFold, kNoUi},
    {38, 36, kAngle, "Start Rotation", "", 0, 0, 0, 0, 0, kFold, kNoUi},
    {39, 37, kAngle, "End Rotation", "", 0, 0, 0, 0, 0, kFold, kNoUi},
    {40, 38, kEnd, "", "", 0, 0, 0, 0, 0, 0, kNoUi},
    {41, 39, kCheck, "", "Flip Y On Rotation", 0, 0, 0, 0, 0, 0, kNoUi},
    {42, 40, kStart, "Random Instance Rotation", "", 0, 0, 0, 0, 0, kFold, kNoUi},
    {43, 41, kFloat, "Rotation Random", "", -10000, 10000, 0, 360, 0, 0, kNoUi},
    {44, 42, kSlider, "Random Seed (R)", "", 0, 30000, 0, 100, 0, kFold, kNoUi},
    {45, 43, kEnd, "", "", 0, 0, 0, 0, 0, 0, kNoUi},
    {46, 44, kEnd, "", "", 0, 0, 0, 0, 0, 0, kNoUi},
    {47, 45, kStart, "Taper Path", "", 0, 0, 0, 0, 0, kFold, kNoUi},
    {48, 46, kNoData, "Editor (TP)", "", 0, 0, 0, 0, 0, 0, kEditor},
    {49, 47, kArb, "Opacity (TP)", "", 0, 0, 0, 0, 0, kFold, kCurve},
    {50, 48, kArb, "Size (TP)", "", 0, 0, 0, 0, 0, kFold, kCurve},
    {51, 49, kEnd, "", "", 0, 0, 0, 0, 0, 0, kNoUi},
    {52, 50, kStart, "Taper Segment", "", 0, 0, 0, 0, 0, kFold, kNoUi},
    {53, 51, kNoData, "Editor (TS)", "", 0, 0, 0, 0, 0, 0, kEditor},
    {54, 52, kArb, "Opacity (TS)", "", 0, 0, 0, 0, 0, kFold, kCurve},
    {55, 53, kArb, "Size (TS)", "", 0, 0, 0, 0, 0, kFold, kCurve},
    {56, 54, kEnd, "", "", 0, 0, 0, 0, 0, 0, kNoUi},
    {57, 55, kFloat, "Opacity", "", 0, 100, 0, 100, 100, kFold, kNoUi},
    {58, 56, kPopup, "Transfer Mode", "", 0, 0, 0, 0, 1, kFold | kFixed, kNoUi},
    {59, 57, kStart, "Extras", "", 0, 0, 0, 0, 0, kFold, kNoUi},
    // Enabled on the test host (13.28); MotionBlurLimitIsDisabledOnOldHosts covers the rest.
    {60, 58, kPopup, "Motion Blur Limit", "", 0, 0, 0, 0, 2, 0, kNoUi},
    {61, 62, kCheck, "", "Composite With Original", 0, 0, 0, 0, 0, 0, kNoUi},
    {62, 59, kEnd, "", "", 0, 0, 0, 0, 0, 0, kNoUi},
};
// clang-format on
static_assert(std::size(kExpected) == kParamCount - 1);

TEST_F(ParamsSetupTest, DeclaresEveryParameterInOrder) {
  ASSERT_EQ(RunSetup(), PF_Err_NONE);
  // 62 declarations plus the input layer at index 0, which the host supplies but the count must
  // include.
  EXPECT_EQ(out_.num_params, 63);
  ASSERT_EQ(interact_.declared.size(), 62u);
  // Tracks how many groups are open, since groups are plain start and end entries in one flat
  // list.
  int depth = 0;
  for (PF_ParamIndex i = 1; i < kParamCount; ++i) {
    const Row& want = kExpected[i - 1];
    // The row is fetched by position, so a row inserted in the wrong place must stop the test here
    // before it is blamed on the module.
    ASSERT_EQ(want.index, i) << "the expected table itself is out of order";
    const PF_ParamDef& d = Def(i);
    EXPECT_EQ(d.uu.id, want.id) << "index " << i;
    EXPECT_EQ(d.param_type, want.type) << "index " << i;
    EXPECT_STREQ(d.name, want.name) << "index " << i;
    if (d.param_type == kStart) ++depth;
    if (d.param_type == kEnd) {
      // The post-decrement compares the depth before this end closes a group, so an end with no
      // open group fails at once instead of driving the depth to -1.
      ASSERT_GT(depth--, 0) << "index " << i;
    }
  }
  // Anything above zero means a group was started and never ended, which would swallow all the
  // parameters after it.
  EXPECT_EQ(depth, 0);

  ASSERT_EQ(interact_.ui.size(), 1u);
  PF_CustomUIInfo want{};
  want.events = PF_CustomEFlag_EFFECT;
  // Comparing the whole record also catches any field beyond events that the module fills in.
  EXPECT_EQ(std::memcmp(&interact_.ui[0], &want, sizeof want), 0);
}

TEST_F(ParamsSetupTest, ValuesRangesAndFlags) {
  ASSERT_EQ(RunSetup(), PF_Err_NONE);
  ASSERT_EQ(interact_.declared.size(), 62u);
  for (const Row& want : kExpected) {
    const PF_ParamDef& d = Def(want.index);
    // Check boxes have an empty name, so failure messages fall back to the label to identify them.
    const std::string at =
        "index " + std::to_string(want.index) + " (" + (*want.name ? want.name : want.label) + ")";
    ASSERT_EQ(d.param_type, want.type) << at;
    EXPECT_EQ(d.flags, want.flags) << at;
    EXPECT_EQ(d.ui_flags, want.ui == kNoUi ? 0 : PF_PUI_CONTROL) << at;
    EXPECT_EQ(d.ui_width, want.ui == kNoUi ? 0 : 400) << at;
    // Only rows with a custom control have a size: 80 high for an editor, 120 for a curve, 0 for
    // ordinary controls, which the host lays out itself.
    EXPECT_EQ(d.ui_height, want.ui == kEditor ? 80 : want.ui == kCurve ? 120 : 0) << at;
    switch (want.type) {
      case kFloat: {
        const PF_FloatSliderDef& fs = d.u.fs_d;
        EXPECT_EQ(fs.valid_min, want.valid_min) << at;
        EXPECT_EQ(fs.valid_max, want.valid_max) << at;
        EXPECT_EQ(fs.slider_min, want.slider_min) << at;
        EXPECT_EQ(fs.slider_max, want.slider_max) << at;
        EXPECT_EQ(fs.dephault, want.dephault) << at;
        // The starting value and the default are separate fields. Setting only one would leave a
        // new effect and a reset effect showing different values.
        EXPECT_EQ(fs.value, want.dephault) << at;
        EXPECT_EQ(fs.precision, 1) << at;
        EXPECT_EQ(fs.display_flags, 0) << at;
        EXPECT_EQ(fs.fs_flags, 0) << at;
        // 0.05 has no exact binary form, so this one is compared with a float tolerance; the other
        // numbers in the table are whole and compare exactly.
        EXPECT_FLOAT_EQ(fs.curve_tolerance, 0.05f) << at;
        break;
      }
      case kSlider: {
        const PF_SliderDef& sd = d.u.sd;
        EXPECT_EQ(sd.valid_min, want.valid_min) << at;
        EXPECT_EQ(sd.valid_max, want.valid_max) << at;
        EXPECT_EQ(sd.slider_min, want.slider_min) << at;
        EXPECT_EQ(sd.slider_max, want.slider_max) << at;
        EXPECT_EQ(sd.dephault, want.dephault) << at;
        EXPECT_EQ(sd.value, want.dephault) << at;
        break;
      }
      case kCheck:
        // Uses the text saved by the recorder, not the pointer still held in the copied
        // definition.
        EXPECT_EQ(Text(want.index), want.label) << at;
        EXPECT_EQ(d.u.bd.dephault, want.dephault) << at;
        EXPECT_EQ(d.u.bd.value, want.dephault) << at;
        break;
      case kAngle:
        EXPECT_EQ(d.u.ad.dephault, want.dephault) << at;
        EXPECT_EQ(d.u.ad.value, want.dephault) << at;
        break;
      case kPopup:
        EXPECT_EQ(d.u.pd.dephault, want.dephault) << at;
        EXPECT_EQ(d.u.pd.value, want.dephault) << at;
        break;
      case kPath:
        EXPECT_EQ(d.u.path_d.dephault, want.dephault) << at;
        EXPECT_EQ(d.u.path_d.path_id, 0) << at;
        break;
      case kLayer:
        EXPECT_EQ(d.u.ld.dephault, PF_LayerDefault_NONE) << at;
        break;
      default:  // groups carry no value; the taper rows have tests of their own below
        break;
    }
  }
}

TEST_F(ParamsSetupTest, PopupsDefaultToAnchorPointOverAndMedium) {
  ASSERT_EQ(RunSetup(), PF_Err_NONE);
  struct Case {
    PF_ParamIndex index;
    const char* choices;
    A_short count;
    A_short dephault;
  };
  // The count must equal the number of bars plus one: "Position|Anchor Point" has one bar and 2
  // choices, the transfer modes eleven bars and 12. Defaults count from 1, so 2 selects Anchor
  // Point and Medium, and 1 selects Over.
  for (const Case& c :
       {Case{kParamOffsetMode, "Position|Anchor Point", 2, 2},
        Case{kParamTransferMode,
             "Over|Under|Lighten|Screen|Add|Darken|Multiply|Overlay|Soft Light|Hard "
             "Light|Difference|Alpha Add",
             12, 1},
        Case{kParamMotionBlurLimit, "Low|Medium|High|Extreme|Ridiculous", 5, 2}}) {
    const PF_PopupDef& pd = Def(c.index).u.pd;
    EXPECT_EQ(Text(c.index), c.choices);
    EXPECT_EQ(pd.num_choices, c.count) << c.choices;
    EXPECT_EQ(pd.dephault, c.dephault) << c.choices;
    EXPECT_EQ(pd.value, c.dephault) << c.choices;
  }
}

TEST_F(ParamsSetupTest, TaperCurvesGetTheirOwnDefaultRecords) {
  ASSERT_EQ(RunSetup(), PF_Err_NONE);
  // Collects the default handles; a set drops duplicates, so four entries at the end mean that no
  // two curves share a record.
  std::set<PF_Handle> defaults;
  for (PF_ParamIndex i : {kParamOpacityTP, kParamSizeTP, kParamOpacityTS, kParamSizeTS}) {
    const PF_ParamDef& d = Def(i);
    EXPECT_EQ(d.u.arb_d.id, 555);
    EXPECT_EQ(d.u.arb_d.refconPV, reinterpret_cast<void*>(0x688275));
    // Only the default carries a record at declaration time; the value is left null.
    EXPECT_EQ(d.u.arb_d.value, nullptr);
    EXPECT_EQ(d.flags, PF_ParamFlag_COLLAPSE_TWIRLY);
    EXPECT_EQ(d.ui_flags, PF_PUI_CONTROL);
    EXPECT_EQ(d.ui_width, 400);
    EXPECT_EQ(d.ui_height, 120);
    host::Host::Scope scope(&host_);
    TaperCurve curve(&host_.In());
    // Loading the default through the effect's own curve class checks that the handle holds a
    // readable record, not merely that it is non-null.
    ASSERT_EQ(curve.Load(d.u.arb_d.dephault), PF_Err_NONE) << i;
    EXPECT_EQ(curve.n(), 4);
    defaults.insert(d.u.arb_d.dephault);
  }
  EXPECT_EQ(defaults.size(), 4u);
  // Each pass's curve object is destroyed before this line, so the four live handles are exactly
  // the accepted defaults. Temporary handles made while building them must be gone too.
  EXPECT_EQ(host_.handles().Live(), 4u);
  for (PF_ParamIndex i : {kParamEditorTP, kParamEditorTS}) {
    const PF_ParamDef& d = Def(i);
    EXPECT_EQ(d.ui_flags, PF_PUI_CONTROL);
    EXPECT_EQ(d.ui_width, 400);
    EXPECT_EQ(d.ui_height, 80);
    const PF_ParamDefUnion zero{};
    EXPECT_EQ(std::memcmp(&d.u, &zero, sizeof zero), 0) << "the editor rows carry no value";
  }
}

TEST_F(ParamsSetupTest, MotionBlurLimitIsDisabledOnOldHosts) {
  struct Case {
    A_short major, minor;
    PF_ParamUIFlags ui_flags;
  };
  // The limit lies between 12.12 and 12.13. The 13.0 case catches a check that compares only the
  // minor number, since 0 is less than 13.
  for (Case c : {Case{12, 12, PF_PUI_DISABLED}, Case{12, 13, 0}, Case{13, 0, 0}, Case{13, 28, 0}}) {
    // The recorder appends, so without this Def would keep returning the first pass's
    // declarations, made for 12.12.
    interact_.declared.clear();
    host_.SetVersion(c.major, c.minor);
    ASSERT_EQ(RunSetup(), PF_Err_NONE);
    EXPECT_EQ(Def(kParamMotionBlurLimit).ui_flags, c.ui_flags) << c.major << "." << c.minor;
  }
}

TEST_F(ParamsSetupTest, ARefusedDeclarationEndsTheCommand) {
  // Index 10 is an ordinary group end, so this covers a refusal with no handle involved; the next
  // test covers one that has a handle to give back.
  interact_.refuse_at = 10;
  EXPECT_EQ(RunSetup(), PF_Err_INVALID_INDEX);
  EXPECT_EQ(interact_.declared.size(), 9u);
  EXPECT_EQ(interact_.calls, 10);
  // Neither the count nor the UI registration is reached once a declaration fails.
  EXPECT_EQ(out_.num_params, -7);
  EXPECT_TRUE(interact_.ui.empty());
}

TEST_F(ParamsSetupTest, ARefusedTaperParameterTakesItsDefaultCurveBack) {
  interact_.refuse_at = kParamOpacityTP;
  EXPECT_EQ(RunSetup(), PF_Err_INVALID_INDEX);
  // The refused call is the 49th, which leaves 48 recorded.
  EXPECT_EQ(interact_.declared.size(), 48u);
  // The host takes over a default handle only when it accepts the declaration. After a refusal the
  // module still owns it and must dispose of it, exactly once.
  EXPECT_EQ(host_.handles().Live(), 0u);
  EXPECT_EQ(host_.handles().Misuses(), 0);
}

TEST_F(ParamsSetupTest, ARefusedUIRegistrationIsReportedAfterTheCount) {
  interact_.register_result = PF_Err_INVALID_CALLBACK;
  EXPECT_EQ(RunSetup(), PF_Err_INVALID_CALLBACK);
  // The count is written even though the command returns the registration's error.
  EXPECT_EQ(out_.num_params, 63);
}

// Each of the eight handles (entries and record of four default curves) refused in turn:
// the declarations stop at that curve and nothing but the accepted defaults stays.
TEST_F(ParamsSetupTest, RefusedHandlesStopAtTheirCurve) {
  const PF_ParamIndex curves[] = {kParamOpacityTP, kParamSizeTP, kParamOpacityTS, kParamSizeTS};
  for (int k = 1; k <= 8; ++k) {
    interact_.declared.clear();
    // A new host for each pass starts with no live handles and no earlier faults, so the live
    // count belongs to this k alone. The recorder is shared and has to be cleared by hand.
    host::Host fresh(test::BuiltModule());
    fresh.SetInteract(&interact_);
    fresh.faults().FailNth(host::kind::kHandleNew, k);
    PF_OutData out{};
    EXPECT_EQ(fresh.CallRaw(PF_Cmd_PARAMS_SETUP, &fresh.In(), &out, nullptr, nullptr, nullptr),
              PF_Err_OUT_OF_MEMORY)
        << k;
    // Two handles per curve: k = 1 and 2 give curve 0, k = 3 and 4 give curve 1, k = 8 gives curve
    // 3. For k = 3 the first curve is already accepted, so 49 declarations and 1 live handle are
    // expected.
    const int curve = (k - 1) / 2;
    EXPECT_EQ(interact_.declared.size(), static_cast<size_t>(curves[curve] - 1)) << k;
    EXPECT_EQ(fresh.handles().Live(), static_cast<size_t>(curve)) << k;
    // Still the zero it was initialised with, as the command ended early.
    EXPECT_EQ(out.num_params, 0) << k;
  }
}

TEST_F(ParamsSetupTest, AThrowingAllocatorEndsTheCommandWithOutOfMemory) {
  test::ThrowingNewHandle throwing(host_.In());
  // The third handle, the second curve's entries, exists when the fourth throws. The single live
  // handle checked below therefore shows that it was released while the exception unwound.
  throwing.ThrowAt(4);  // the second curve's record
  EXPECT_EQ(RunSetup(), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(interact_.declared.size(), static_cast<size_t>(kParamSizeTP - 1));
  EXPECT_EQ(host_.handles().Live(), 1u);  // the first curve's default, now the host's
}

// A "PF Param Utils Suite" that applies what it is given to the parameter array, as the
// panel would show it, and can fail for one index.
struct FakeParamUtils {
  struct Update {
    PF_ParamIndex index;
    PF_ParamDef def;
  };
  // The suite's function signature has no place for a test object, so the fake is found through
  // current. A chosen failure returns before recording, so updates lists only accepted calls, in
  // order.
  static PF_Err UpdateParamUI(PF_ProgPtr, PF_ParamIndex index, const PF_ParamDef* def) {
    FakeParamUtils* self = current;
    if (index == self->fail_index) return self->fail_with;
    self->updates.push_back({index, *def});
    if (!self->apply) return PF_Err_NONE;
    // Only the state flags, the fold flag and the name are taken over. The value in the array
    // stays as the test set it.
    PF_ParamDef& shown = self->params->at(index);
    shown.ui_flags = def->ui_flags;
    shown.flags = def->flags;
    std::memcpy(shown.name, def->name, sizeof shown.name);
    return PF_Err_NONE;
  }

  // Must be set before the module calls the suite. It is per thread, so a call from any thread
  // other than the test's would find null.
  static inline thread_local FakeParamUtils* current = nullptr;
  PF_ParamUtilsSuite2 suite{&UpdateParamUI};
  std::vector<PF_ParamDef>* params = nullptr;
  std::vector<Update> updates;
  // When false, updates are recorded but not carried into the array, so any change seen there was
  // made by the module itself.
  bool apply = true;
  // Parameter indices are never negative, so -1 means that no update fails.
  PF_ParamIndex fail_index = -1;
  PF_Err fail_with = PF_Err_INTERNAL_STRUCT_DAMAGED;
};

class ParamsUITest : public ParamsSetupTest {
 protected:
  // Runs a real PARAMS_SETUP first, so each test starts from the declared flags and names. Slot 0,
  // the input layer, stays zeroed.
  void SetUp() override {
    ASSERT_EQ(RunSetup(), PF_Err_NONE);
    values_.resize(kParamCount);
    for (PF_ParamIndex i = 1; i < kParamCount; ++i) values_[i] = Def(i);
    // The pointers are taken after the resize and lead into values_, so values_ must not grow or
    // shrink afterwards.
    for (PF_ParamDef& p : values_) pointers_.push_back(&p);
    fake_.params = &values_;
    FakeParamUtils::current = &fake_;
    host_.suites().Provide(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion2, &fake_.suite);
  }
  // The fake dies with the fixture, so the static pointer must not outlive the test.
  void TearDown() override { FakeParamUtils::current = nullptr; }

  // Sets the two check boxes the module reads, then runs the command. The update list is cleared,
  // but flags, folds and names in values_ carry over from one call to the next, which the fold
  // tests rely on.
  PF_Err Update(bool xy_separate, bool fixed_start) {
    values_[kParamXYSeparate].u.bd.value = xy_separate;
    values_[kParamFixedStartPoint].u.bd.value = fixed_start;
    fake_.updates.clear();
    const PF_Err err = host_.Call(PF_Cmd_UPDATE_PARAMS_UI, pointers_.data());
    // Checked after failing calls too: every suite the module acquired must be released on each
    // way out.
    EXPECT_TRUE(host_.suites().Outstanding().empty());
    return err;
  }
  bool Disabled(PF_ParamIndex i) const { return values_[i].ui_flags & PF_PUI_DISABLED; }
  bool Folded(PF_ParamIndex i) const { return values_[i].flags & PF_ParamFlag_COLLAPSE_TWIRLY; }
  std::vector<PF_ParamIndex> UpdatedIndices() const {
    std::vector<PF_ParamIndex> v;
    for (const auto& u : fake_.updates) v.push_back(u.index);
    return v;
  }

  std::vector<PF_ParamDef> values_;
  std::vector<PF_ParamDef*> pointers_;
  FakeParamUtils fake_;
};

TEST_F(ParamsUITest, XYSeparateNamesAndEnablesTheScaleRandomSliders) {
  ASSERT_EQ(Update(false, false), PF_Err_NONE);
  EXPECT_STREQ(values_[kParamXScaleRandom].name, "Scale Random");
  EXPECT_TRUE(Disabled(kParamYScaleRandom));
  EXPECT_TRUE(Folded(kParamYScaleRandom));

  ASSERT_EQ(Update(true, false), PF_Err_NONE);
  // The name is restored as well, so switching the box off and on again leaves no trace in it.
  EXPECT_STREQ(values_[kParamXScaleRandom].name, "X Scale Random");
  EXPECT_FALSE(Disabled(kParamYScaleRandom));
}

TEST_F(ParamsUITest, FixedStartPointSwapsTheSegmentAndOverlapControls) {
  ASSERT_EQ(Update(true, true), PF_Err_NONE);
  EXPECT_TRUE(Disabled(kParamStartPercent));
  EXPECT_TRUE(Disabled(kParamEndPercent));
  EXPECT_FALSE(Disabled(kParamOverlapAtPercent));
  // The order is part of the expectation: Y Scale Random, X Scale Random, Start %, End %, Overlap
  // At %, Motion Blur Limit. The first two are sent although X & Y Separate still has its declared
  // value, so updates are not limited to changes.
  EXPECT_EQ(UpdatedIndices(), (std::vector<PF_ParamIndex>{21, 20, 4, 5, 9, 60}));

  ASSERT_EQ(Update(true, false), PF_Err_NONE);
  EXPECT_FALSE(Disabled(kParamStartPercent));
  EXPECT_FALSE(Disabled(kParamEndPercent));
  EXPECT_TRUE(Disabled(kParamOverlapAtPercent));
  EXPECT_TRUE(Folded(kParamOverlapAtPercent));
  // Enabling leaves the fold that disabling made (and the declaration's fold) in place.
  EXPECT_TRUE(Folded(kParamStartPercent));
  EXPECT_TRUE(Folded(kParamEndPercent));
}

TEST_F(ParamsUITest, EnablingKeepsAFoldMadeByDisabling) {
  // Declared unfolded, so a fold seen after enabling is the one the disabling made.
  ASSERT_FALSE(Folded(kParamYScaleRandom));
  ASSERT_EQ(Update(false, false), PF_Err_NONE);
  EXPECT_TRUE(Folded(kParamYScaleRandom));
  ASSERT_EQ(Update(true, false), PF_Err_NONE);
  // Enabling clears the disabled flag only; the fold is a separate flag in another field and is
  // left alone.
  EXPECT_FALSE(Disabled(kParamYScaleRandom));
  EXPECT_TRUE(Folded(kParamYScaleRandom));
}

TEST_F(ParamsUITest, StateChangesGoToTheHostButRenamesAreMadeInTheArray) {
  fake_.apply = false;
  ASSERT_EQ(Update(false, true), PF_Err_NONE);
  ASSERT_EQ(fake_.updates.size(), 6u);
  EXPECT_TRUE(fake_.updates[0].def.ui_flags & PF_PUI_DISABLED);
  // The disabled state travelled in the definition handed to the suite; the array the host passed
  // in keeps its old flags until the host applies the update.
  EXPECT_EQ(values_[kParamYScaleRandom].ui_flags, 0);
  EXPECT_EQ(values_[kParamStartPercent].ui_flags, 0);
  // The fake applied nothing, so this new name can only have been written by the module directly
  // into the array.
  EXPECT_STREQ(values_[kParamXScaleRandom].name, "Scale Random");
  EXPECT_STREQ(fake_.updates[1].def.name, "Scale Random");
}

TEST_F(ParamsUITest, MotionBlurLimitFollowsTheHostVersion) {
  struct Case {
    A_short major, minor;
    bool disabled;
  };
  // The order of the cases matters: the first leaves the control disabled in values_, so the
  // second shows that the flag is really cleared and not just absent.
  for (Case c : {Case{12, 12, true}, Case{12, 13, false}, Case{13, 0, false}}) {
    host_.SetVersion(c.major, c.minor);
    ASSERT_EQ(Update(true, false), PF_Err_NONE);
    EXPECT_EQ(Disabled(kParamMotionBlurLimit), c.disabled) << c.major << "." << c.minor;
    EXPECT_FALSE(Folded(kParamMotionBlurLimit)) << "a popup is not folded";
  }
}

TEST_F(ParamsUITest, HostsBefore1211KeepTheSliderName) {
  host_.SetVersion(12, 10);
  ASSERT_EQ(Update(false, false), PF_Err_NONE);
  EXPECT_STREQ(values_[kParamXScaleRandom].name, "X Scale Random");
  // Index 20 is missing because the rename is its only update; the state changes of the other five
  // controls are still sent.
  EXPECT_EQ(UpdatedIndices(), (std::vector<PF_ParamIndex>{21, 4, 5, 9, 60}));
}

TEST_F(ParamsUITest, TheFirstFailureEndsTheSequence) {
  fake_.fail_index = kParamYScaleRandom;
  EXPECT_EQ(Update(false, true), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_TRUE(fake_.updates.empty());
  // Y Scale Random is updated before the rename, so a failure there leaves the name untouched, and
  // the segment controls are never reached.
  EXPECT_STREQ(values_[kParamXScaleRandom].name, "X Scale Random");
  EXPECT_FALSE(Disabled(kParamStartPercent));

  fake_.fail_index = kParamEndPercent;
  EXPECT_EQ(Update(false, true), PF_Err_INTERNAL_STRUCT_DAMAGED);
  // Updates accepted before the failure stay in place; nothing is rolled back, and indices 9 and
  // 60 are not attempted.
  EXPECT_EQ(UpdatedIndices(), (std::vector<PF_ParamIndex>{21, 20, 4}));
}

TEST_F(ParamsUITest, AMissingSuiteIsABadCallback) {
  for (const char* suite : {kPFParamUtilsSuite, kPFANSISuite}) {
    // Removes the previous pass's denial, so that each pass lacks just one suite.
    host_.faults().Clear();
    host_.faults().DenySuite(suite);
    EXPECT_EQ(Update(false, false), PF_Err_BAD_CALLBACK_PARAM) << suite;
  }
  // After a failed acquire the module must not release the suite it never received.
  EXPECT_EQ(host_.suites().UnmatchedReleases(), 0);
}

}  // namespace
}  // namespace tavro
