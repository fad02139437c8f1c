// The host's parameters: declarations checked as a host checks them, values with keyframes
// as the module checks them out, the panel's suite, and arbitrary data through the module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "effect/core/param_index.h"
#include "host/params/param_codec.h"
#include "host/params/param_store.h"
#include "host/params/params_array.h"
#include "host/project/project_params.h"
#include "host/session/session.h"
#include "tests/flat_curve.h"
#include "tests/test_session.h"

namespace tavro {
namespace {

using host::Keyframe;
using host::Param;
using host::ParamValue;
using test::FlatCurve;

// A failed open is recorded with the session's message and handed back as null. ASSERT_TRUE cannot
// be used here, because it returns without a value, so each caller asserts on the pointer before
// using it.
std::unique_ptr<host::Session> OpenSession() {
  std::string error;
  auto s = tavro::test::OpenSession(&error);
  EXPECT_TRUE(s) << error;
  return s;
}

// Four points at x = 0, 1/3, 2/3, 1 with handles at the ninths, every y equal to y.
std::vector<float> Level(float y) {
  std::vector<float> xy;
  // Ten x, y pairs make 20 floats. j = 0, 3, 6 and 9 are the points and the others the handles, so
  // the first handle's x is at index 2; the blend test below relies on that when it moves the
  // handle.
  for (int j = 0; j < 10; ++j) {
    xy.push_back(static_cast<float>(j) / 9.0f);
    xy.push_back(y);
  }
  return xy;
}

// Unflattens the curve through the store's arb(). The new handle stays live until it is disposed
// of, so the caller has to give it to the store or to a slot of an array; one kept aside would
// upset the comparisons of Live() with OwnedHandles().
PF_Handle Curve(host::ParamStore& store, const Param& p, const std::vector<float>& xy) {
  PF_Handle h = nullptr;
  EXPECT_EQ(store.arb().Unflatten(p.def.u.arb_d, FlatCurve(xy), &h), PF_Err_NONE);
  return h;
}

// Equal curves can sit in different handles, so tests compare these flat bytes with FlatCurve
// instead of comparing handles.
std::vector<uint8_t> Flat(host::ParamStore& store, const Param& p, PF_Handle h) {
  std::vector<uint8_t> flat;
  EXPECT_EQ(store.arb().Flatten(p.def.u.arb_d, h, &flat), PF_Err_NONE);
  return flat;
}

// A declaration the host accepts; each case below breaks one thing about it.
PF_ParamDef ValidSlider(A_long id) {
  // Whatever is not set below is zero, so the valid range runs from 0 to 10 with the default 5
  // inside it.
  PF_ParamDef d{};
  d.uu.id = id;
  d.param_type = PF_Param_SLIDER;
  std::strcpy(d.name, "Amount");
  d.u.sd.valid_max = 10;
  d.u.sd.slider_max = 10;
  d.u.sd.dephault = 5;
  return d;
}

// mutate gets a valid slider with ID 2 and the index -1, which appends, and may change either;
// expected is what AddParam must return afterwards.
struct DeclarationCase {
  const char* what;
  std::function<void(PF_ParamDef&, PF_ParamIndex&)> mutate;
  PF_Err expected;
};

TEST(HostParamDeclarations, RefusesWhatAHostCannotKeep) {
  static const char* const kTwoChoices = "One|Two";
  const DeclarationCase cases[] = {
      {"accepted as is", [](PF_ParamDef&, PF_ParamIndex&) {}, PF_Err_NONE},
      {"32-character name, no terminator",
       [](PF_ParamDef& d, PF_ParamIndex&) { std::memset(d.name, 'a', sizeof d.name); },
       PF_Err_BAD_CALLBACK_PARAM},
      {"unknown type", [](PF_ParamDef& d, PF_ParamIndex&) { d.param_type = 99; },
       PF_Err_UNRECOGNIZED_PARAM_TYPE},
      {"a type with a name that the host does not keep (color)",
       [](PF_ParamDef& d, PF_ParamIndex&) { d.param_type = PF_Param_COLOR; },
       PF_Err_UNRECOGNIZED_PARAM_TYPE},
      {"a type with a name that the host does not keep (fixed slider)",
       [](PF_ParamDef& d, PF_ParamIndex&) { d.param_type = PF_Param_FIX_SLIDER; },
       PF_Err_UNRECOGNIZED_PARAM_TYPE},
      {"insert instead of append", [](PF_ParamDef&, PF_ParamIndex& i) { i = 5; },
       PF_Err_INVALID_INDEX},
      {"group end without a group",
       [](PF_ParamDef& d, PF_ParamIndex&) { d.param_type = PF_Param_GROUP_END; },
       PF_Err_BAD_CALLBACK_PARAM},
      {"default outside the valid range",
       [](PF_ParamDef& d, PF_ParamIndex&) { d.u.sd.dephault = 11; }, PF_Err_BAD_CALLBACK_PARAM},
      {"ID taken", [](PF_ParamDef& d, PF_ParamIndex&) { d.uu.id = 1; }, PF_Err_BAD_CALLBACK_PARAM},
      {"popup with fewer texts than choices",
       [](PF_ParamDef& d, PF_ParamIndex&) {
         d.param_type = PF_Param_POPUP;
         // The popup's fields share storage with the slider's, so they are cleared before use;
         // otherwise the slider's range and default would show through as popup values.
         d.u.pd = PF_PopupDef{};
         d.u.pd.num_choices = 3;
         d.u.pd.dephault = 1;
         d.u.pd.u.namesptr = kTwoChoices;
       },
       PF_Err_BAD_CALLBACK_PARAM},
      {"arbitrary data whose default is no host handle",
       [](PF_ParamDef& d, PF_ParamIndex&) {
         // Static, because AddParam reads the pointer after this lambda has returned. It has the
         // shape of a handle, a pointer to a pointer, but the host did not make it.
         static void* stray = nullptr;
         d.param_type = PF_Param_ARBITRARY_DATA;
         d.u.arb_d = PF_ArbitraryDef{};
         d.u.arb_d.dephault = &stray;
       },
       PF_Err_BAD_CALLBACK_PARAM},
  };
  auto session = OpenSession();
  ASSERT_TRUE(session);
  host::ParamStore& store = session->params();
  for (const DeclarationCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one session, so each starts the declarations over. Without this the sliders
    // of earlier cases would still be counted and ID 1 would be taken.
    store.BeginSetup();
    PF_ParamDef first = ValidSlider(1);
    ASSERT_EQ(store.AddParam(-1, &first), PF_Err_NONE) << store.LastRefusal();
    PF_ParamDef d = ValidSlider(2);
    PF_ParamIndex index = -1;
    c.mutate(d, index);
    EXPECT_EQ(store.AddParam(index, &d), c.expected) << store.LastRefusal();
    // One entry is there before any declaration, so the first slider makes 2 and an accepted
    // second one makes 3. A refused declaration must not be counted.
    EXPECT_EQ(store.Count(), c.expected == PF_Err_NONE ? 3 : 2);
    std::string error;
    // The setup still finishes after a refusal, given the count the store holds: the refused
    // declaration leaves nothing half done, such as an open group.
    EXPECT_EQ(store.FinishSetup(PF_Err_NONE, store.Count(), &error), PF_Err_NONE) << error;
  }
}

TEST(HostParamDeclarations, AGroupLeftOpenFailsTheSetup) {
  auto session = OpenSession();
  ASSERT_TRUE(session);
  host::ParamStore& store = session->params();
  store.BeginSetup();
  PF_ParamDef group = ValidSlider(1);
  group.param_type = PF_Param_GROUP_START;
  ASSERT_EQ(store.AddParam(-1, &group), PF_Err_NONE);
  std::string error;
  // The count passed is the store's own, so the open group is the one thing left for FinishSetup
  // to object to.
  EXPECT_NE(store.FinishSetup(PF_Err_NONE, store.Count(), &error), PF_Err_NONE);
  EXPECT_NE(error.find("group"), std::string::npos) << error;
  // And add_param is refused once the setup is over.
  PF_ParamDef late = ValidSlider(7);
  EXPECT_EQ(store.AddParam(-1, &late), PF_Err_BAD_CALLBACK_PARAM);
}

TEST(HostParamDeclarations, TheTenthRefusedEndsTheModulesSetup) {
  auto session = OpenSession();
  ASSERT_TRUE(session);
  host::Host& host = session->host();
  host::ParamStore& store = session->params();
  // Nine declarations go through and the tenth returns this code, which Setup has to hand on
  // unchanged.
  host.faults().FailNth(host::kind::kAddParam, 10, PF_Err_OUT_OF_MEMORY);
  std::string error;
  EXPECT_EQ(store.Setup(&error), PF_Err_OUT_OF_MEMORY);
  // Less the entry that is there before the module declares anything.
  EXPECT_EQ(store.Count() - 1, 9);
  EXPECT_EQ(host.Out().num_params, 0);  // the module did not get as far as the count
  EXPECT_NE(error.find("parameter 10"), std::string::npos) << error;
  // The handles still live are exactly those the store owns, so a setup broken off half-way has
  // left none astray.
  EXPECT_EQ(host.handles().Live(), store.OwnedHandles());
}

// What the module reads from a definition, and what the store reads back, per type.
TEST(HostParamCodec, NumbersGoIntoADefinitionAsTheModuleReadsThem) {
  struct Case {
    PF_ParamType type;
    double number;  // written
    std::function<double(const PF_ParamDef&)> member;
    double in_member;  // what the module finds
    double back;       // what is read back
  };
  const auto sd = [](const PF_ParamDef& d) { return double(d.u.sd.value); };
  const auto fs = [](const PF_ParamDef& d) { return d.u.fs_d.value; };
  const auto ad = [](const PF_ParamDef& d) { return double(d.u.ad.value); };
  const auto bd = [](const PF_ParamDef& d) { return double(d.u.bd.value); };
  const auto pd = [](const PF_ParamDef& d) { return double(d.u.pd.value); };
  // A slider rounds to a whole number (2.6 becomes 3) and a check box turns any non-zero number
  // into 1. Angles are held in 1/65536 degree, so 45.5 is stored as 2981888 and divides back to
  // 45.5 exactly.
  const Case cases[] = {
      {PF_Param_SLIDER, 2.6, sd, 3, 3},
      {PF_Param_FLOAT_SLIDER, 0.1, fs, 0.1, 0.1},
      {PF_Param_ANGLE, 45.5, ad, 45.5 * 65536, 45.5},
      {PF_Param_ANGLE, -90, ad, -90 * 65536, -90},
      // To the nearest 1/65536 degree: 21845.33 units.
      {PF_Param_ANGLE, 1.0 / 3, ad, 21845, 21845 / 65536.0},
      {PF_Param_CHECKBOX, 5, bd, 1, 1},
      {PF_Param_CHECKBOX, 0, bd, 0, 0},
      {PF_Param_POPUP, 2, pd, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + ", " + std::to_string(c.number));
    PF_ParamDef d{};
    d.param_type = c.type;
    ASSERT_TRUE(host::SetNumber(&d, c.number));
    EXPECT_DOUBLE_EQ(c.member(d), c.in_member);
    ASSERT_TRUE(host::NumberIn(c.type, d).has_value());
    EXPECT_DOUBLE_EQ(*host::NumberIn(c.type, d), c.back);
  }
  // Layers and paths are the user's to choose; groups and arbitrary data hold no number.
  for (PF_ParamType type : {PF_Param_LAYER, PF_Param_PATH, PF_Param_ARBITRARY_DATA,
                            PF_Param_GROUP_START, PF_Param_NO_DATA}) {
    SCOPED_TRACE("type " + std::to_string(type));
    PF_ParamDef d{};
    d.param_type = type;
    // A marker: a refused SetNumber must leave the definition untouched, so the 7 has to be there
    // afterwards.
    d.u.path_d.path_id = 7;
    EXPECT_FALSE(host::SetNumber(&d, 3));
    EXPECT_EQ(d.u.path_d.path_id, 7);
    EXPECT_FALSE(host::NumberIn(type, d).has_value());
  }
}

TEST(HostParamCodec, DefaultsAreNumbersAsTheStoreKeepsThem) {
  struct Case {
    const char* what;
    PF_ParamType type;
    std::function<void(PF_ParamDef&)> declare;
    double expected;
  };
  const Case cases[] = {
      {"angle of 90 degrees", PF_Param_ANGLE, [](PF_ParamDef& d) { d.u.ad.dephault = 90 << 16; },
       90},
      {"check box on", PF_Param_CHECKBOX, [](PF_ParamDef& d) { d.u.bd.dephault = 1; }, 1},
      {"popup choice 3", PF_Param_POPUP, [](PF_ParamDef& d) { d.u.pd.dephault = 3; }, 3},
      {"mask 2", PF_Param_PATH, [](PF_ParamDef& d) { d.u.path_d.dephault = 2; }, 2},
      {"its own layer, the third", PF_Param_LAYER,
       [](PF_ParamDef& d) { d.u.ld.dephault = PF_LayerDefault_MYSELF; }, 3},
      {"no layer", PF_Param_LAYER, [](PF_ParamDef& d) { d.u.ld.dephault = PF_LayerDefault_NONE; },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PF_ParamDef d{};
    d.param_type = c.type;
    c.declare(d);
    // The 3 stands for the effect's own layer, and it decides the result just for the MYSELF case;
    // the popup's 3 comes from its declaration.
    EXPECT_EQ(host::DefaultNumber(d, 3), c.expected);
  }
}

class HostParamValues : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = OpenSession();
    ASSERT_TRUE(session_);
  }
  host::ParamStore& store() { return session_->params(); }
  host::Host& host() { return session_->host(); }
  // The result of store().At is dereferenced unchecked, so the index must be that of a declared
  // parameter.
  Param& At(PF_ParamIndex i) { return *store().At(i); }

  // Checks index out as the module does, at seconds in thousandths, and copies the
  // definition before checking it in again.
  PF_ParamDef CheckedOut(PF_ParamIndex index, double seconds) {
    PF_InData& in = host().In();
    PF_ParamDef def{};
    // Rounded, not cut off: if 1.999 * 1000 came out a hair below 1999, truncation would ask for
    // 1998.
    const A_long when = static_cast<A_long>(std::lround(seconds * 1000));
    EXPECT_EQ(in.inter.checkout_param(in.effect_ref, index, when, 1, 1000, &def), PF_Err_NONE);
    // Checking in can dispose of what the definition points to, as the curve test below shows, so
    // the copy serves for reading numbers and not for following an arbitrary data handle.
    const PF_ParamDef copy = def;
    EXPECT_EQ(in.inter.checkin_param(in.effect_ref, &def), PF_Err_NONE);
    return copy;
  }

  std::unique_ptr<host::Session> session_;
};

TEST_F(HostParamValues, NumbersBlendAndSwitchesHold) {
  struct Case {
    PF_ParamIndex index;
    double a, b;  // values at 0 s and 2 s
    double at;    // seconds
    std::function<double(const PF_ParamDef&)> read;
    double expected;
  };
  const auto fs = [](const PF_ParamDef& d) { return d.u.fs_d.value; };
  const auto sd = [](const PF_ParamDef& d) { return double(d.u.sd.value); };
  const auto ad = [](const PF_ParamDef& d) { return d.u.ad.value / 65536.0; };
  const auto bd = [](const PF_ParamDef& d) { return double(d.u.bd.value); };
  const auto pd = [](const PF_ParamDef& d) { return double(d.u.pd.value); };
  const auto path = [](const PF_ParamDef& d) { return double(d.u.path_d.path_id); };
  // The keyframes lie at 0 s and 2 s, so Scale at 0.5 s is 50 + 100 * 0.25 = 75. Check boxes,
  // popups and paths keep the earlier key's value until the next key is reached: at 1.999 s the
  // box is still 1, at 2.0 s it is 0.
  const Case cases[] = {
      {kParamScale, 50, 150, 1.0, fs, 100},      {kParamScale, 50, 150, 0.5, fs, 75},
      {kParamScale, 50, 150, -1.0, fs, 50},  // before the first keyframe
      {kParamScale, 50, 150, 9.0, fs, 150},  // after the last
      {kParamRepetitions, 4, 10, 1.0, sd, 7},    {kParamRotation, 0, 90, 1.0, ad, 45},
      {kParamCyclePath, 1, 0, 1.999, bd, 1},     {kParamCyclePath, 1, 0, 2.0, bd, 0},
      {kParamMotionBlurLimit, 1, 5, 1.0, pd, 1}, {kParamMaskPath, 1, 2, 1.0, path, 11},
      {kParamMaskPath, 1, 2, 2.0, path, 12},
  };
  // Path values 1 and 2 are positions in this list, so the module is expected to find the IDs 11
  // and 12.
  store().SetMaskIds({11, 12});
  for (const Case& c : cases) {
    SCOPED_TRACE("parameter " + std::to_string(c.index) + " at " + std::to_string(c.at) + " s");
    store().SetKeys(At(c.index), {Keyframe{0, {c.a, nullptr}}, Keyframe{2, {c.b, nullptr}}});
    EXPECT_DOUBLE_EQ(c.read(CheckedOut(c.index, c.at)), c.expected);
  }
  EXPECT_EQ(store().OutstandingCheckouts(), 0u);
}

TEST_F(HostParamValues, CheckoutsAreCountedAndCanFail) {
  PF_InData& in = host().In();
  PF_ParamDef def{};
  // The second checkout from here on fails; the first and the later ones take their normal course.
  host().faults().FailNth(host::kind::kParamCheckout, 2, PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(in.inter.checkout_param(in.effect_ref, kParamScale, 0, 1, 30, &def), PF_Err_NONE);
  EXPECT_EQ(in.inter.checkin_param(in.effect_ref, &def), PF_Err_NONE);
  EXPECT_EQ(in.inter.checkout_param(in.effect_ref, kParamScale, 0, 1, 30, &def),
            PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(in.inter.checkout_param(in.effect_ref, kParamCount, 0, 1, 30, &def),
            PF_Err_INVALID_INDEX);
  EXPECT_EQ(in.inter.checkout_param(in.effect_ref, kParamScale, 0, 1, 0, &def),
            PF_Err_BAD_CALLBACK_PARAM);  // no time base
  // Nothing is checked out any more, since the failed checkouts gave nothing to return. This
  // checkin is refused, and it is the one misuse counted below.
  EXPECT_EQ(in.inter.checkin_param(in.effect_ref, &def), PF_Err_BAD_CALLBACK_PARAM);
  // Failed attempts count too: one success, the injected failure, the bad index and the missing
  // time base make 4.
  EXPECT_EQ(host().faults().Count(host::kind::kParamCheckout), 4);
  EXPECT_EQ(host().faults().Count(host::kind::kParamCheckin), 2);
  EXPECT_EQ(store().Misuses(), 1);
}

TEST_F(HostParamValues, AKeyframedCurveHalfWayIsTheModulesBlend) {
  Param& p = At(kParamOpacityTP);
  const std::vector<float> left = Level(1.0f);
  std::vector<float> right = Level(0.0f);
  right[2] = 0.25f;  // the first handle moved right: x blends as well as y
  store().SetKeys(
      p, {Keyframe{0, {0, Curve(store(), p, left)}}, Keyframe{1, {0, Curve(store(), p, right)}}});
  std::vector<float> half(left.size());
  // The result is compared byte for byte, so the order of operations matters: the same blend
  // arranged differently could round to another float.
  for (size_t i = 0; i < half.size(); ++i) half[i] = (right[i] - left[i]) * 0.5f + left[i];

  // Taken after the keyframes own their two curves, so that any difference below comes from the
  // checkout alone.
  const size_t live = host().handles().Live();
  PF_InData& in = host().In();
  PF_ParamDef def{};
  // Time 15 at 30 units a second is 0.5 s, half-way between the keyframes.
  ASSERT_EQ(in.inter.checkout_param(in.effect_ref, kParamOpacityTP, 15, 1, 30, &def), PF_Err_NONE);
  EXPECT_EQ(host().handles().Live(), live + 1);  // the blend, owned by the host
  EXPECT_EQ(Flat(store(), p, def.u.arb_d.value), FlatCurve(half));
  ASSERT_EQ(in.inter.checkin_param(in.effect_ref, &def), PF_Err_NONE);
  EXPECT_EQ(host().handles().Live(), live);  // disposed at checkin

  // At a keyframe the module reads the keyframe's own value; nothing is made.
  ASSERT_EQ(in.inter.checkout_param(in.effect_ref, kParamOpacityTP, 30, 1, 30, &def), PF_Err_NONE);
  EXPECT_EQ(host().handles().Live(), live);
  EXPECT_EQ(Flat(store(), p, def.u.arb_d.value), FlatCurve(right));
  ASSERT_EQ(in.inter.checkin_param(in.effect_ref, &def), PF_Err_NONE);
}

TEST_F(HostParamValues, AValueTheModuleChangedInTheArrayIsTakenOver) {
  struct Case {
    const char* what;
    std::vector<float> replacement;
    bool changed;
  };
  const Case cases[] = {{"a new curve", Level(0.5f), true},
                        {"marked changed but equal", Level(1.0f), false}};
  Param& p = At(kParamSizeTP);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store().SetStatic(p, ParamValue{0, Curve(store(), p, Level(1.0f))});
    std::vector<PF_ParamIndex> changed;
    {
      // The array lives in a block of its own, so it is gone before the handles are counted.
      host::ParamsArray array(store(), 0);
      PF_ParamDef& d = array[kParamSizeTP];
      // What the module's Store does: a new record in the slot, the old one disposed.
      PF_Handle replacement = Curve(store(), p, c.replacement);
      host().handles().Dispose(d.u.arb_d.value);
      d.u.arb_d.value = replacement;
      // Both cases set the flag. What decides whether the change is reported is the comparison of
      // the curves, so the equal one must come back as unchanged.
      d.uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
      changed = array.TakeChanges();
    }
    EXPECT_EQ(changed.size(), c.changed ? 1u : 0u);
    EXPECT_EQ(Flat(store(), p, p.value.arb), FlatCurve(c.changed ? c.replacement : Level(1.0f)));
    // Whichever curve the store keeps, the other must have been disposed of exactly once: a leak
    // would show in Live(), a second disposal in Misuses().
    EXPECT_EQ(host().handles().Live(), store().OwnedHandles());
    EXPECT_EQ(host().handles().Misuses(), 0);
  }
}

TEST_F(HostParamValues, ThePanelFollowsTheSwitchesAndAFailingUpdateStopsIt) {
  std::string error;
  store().SetStatic(At(kParamXYSeparate), ParamValue{0, nullptr});
  // The suffix narrows the fault to the updates of parameter 21, and just the first of these
  // fails.
  host().faults().FailNth(std::string(host::kind::kUpdateParamUI) + ":21", 1, PF_Err_INVALID_INDEX);
  EXPECT_EQ(session_->OpenPanel(&error), PF_Err_INVALID_INDEX);
  EXPECT_EQ(At(kParamXScaleRandom).panel.name, "X Scale Random");  // the rename came later

  // The injected failure is used up, so opening again runs to the end and applies the rename that
  // the first attempt did not reach.
  EXPECT_EQ(session_->OpenPanel(&error), PF_Err_NONE) << error;
  EXPECT_EQ(At(kParamXScaleRandom).panel.name, "Scale Random");
  EXPECT_FALSE(At(kParamYScaleRandom).panel.enabled);
  EXPECT_TRUE(At(kParamYScaleRandom).panel.folded);

  // The user switches it back on: supervised, so the module is told and the panel follows.
  EXPECT_EQ(session_->UserChange(At(kParamXYSeparate), ParamValue{1, nullptr}, &error), PF_Err_NONE)
      << error;
  EXPECT_EQ(At(kParamXScaleRandom).panel.name, "X Scale Random");
  EXPECT_TRUE(At(kParamYScaleRandom).panel.enabled);
  EXPECT_GE(host().faults().Count("update_param_ui:21"), 3);
  EXPECT_EQ(host().handles().Live(), store().OwnedHandles());
  EXPECT_TRUE(host().suites().Outstanding().empty());
}

TEST(HostParamLifetime, EveryHandleGoesBackThroughTheModule) {
  std::string error;
  auto module = host::Module::Load(TAVRO_MODULE_PATH, &error);
  ASSERT_TRUE(module) << error;
  // The pieces are put together by hand here, without a session, so that the host outlives the
  // store and its handles can be counted after the store is gone.
  host::Host host(*module);
  ASSERT_EQ(host.Call(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
  host::ArbCounts counts;
  {
    host::ParamStore store(host);
    ASSERT_EQ(store.Setup(&error), PF_Err_NONE) << error;
    host::Project project;
    project.layers.resize(1);
    // Two curves are written as hex and one as Base64, so both spellings pass through ApplyParams.
    const std::string one = host::HexEncode(FlatCurve(Level(1)));
    const std::string none = host::HexEncode(FlatCurve(Level(0)));
    const std::string half = host::Base64Encode(FlatCurve(Level(0.5f)));
    project.params = host::ProjectJson::parse(
        R"j({"Opacity (TP)": {"keyframes": [{"frame": 0, "value": {"hex": ")j" + one +
        R"j("}}, {"frame": 30, "value": {"hex": ")j" + none + R"j("}}]},
            "Size (TS)": {"base64": ")j" +
        half + R"j("}})j");
    ASSERT_TRUE(host::ApplyParams(project, store, &error)) << error;
    // A project that fails half-way leaves nothing behind either.
    project.params["Scale"] = "large";
    EXPECT_FALSE(host::ApplyParams(project, store, &error));
    {
      host::ParamsArray array(store, 0.5);
      ASSERT_EQ(array.status(), PF_Err_NONE) << array.error();
      EXPECT_EQ(host.Call(PF_Cmd_UPDATE_PARAMS_UI, array.data()), PF_Err_NONE);
      array.TakeChanges();
    }
    EXPECT_EQ(host.handles().Live(), store.OwnedHandles());
    // Copied while the store exists, because the counts are reached through it. Disposals made by
    // the store's destructor are therefore not included.
    counts = store.arb().counts();
  }
  // The store has been destroyed at the end of the block, so not even its own handles may remain.
  EXPECT_EQ(host.handles().Live(), 0u);
  EXPECT_EQ(host.handles().Misuses(), 0);
  EXPECT_TRUE(host.suites().Outstanding().empty());
  EXPECT_GT(counts.interps, 0);
  EXPECT_GT(counts.disposes, 0);
}

}  // namespace
}  // namespace tavro
