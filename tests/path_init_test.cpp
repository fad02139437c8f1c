// Path initialisation of a frame against the host's masks and parameters: which paths a plan
// keeps, the messages, and that every path and suite comes back whichever host call fails.
#include "effect/path/path_init.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effect/core/host_error.h"
#include "effect/layout/frame_plan.h"
#include "effect/path/path_error.h"
#include "host/core/host.h"
#include "host/masks/mask_server.h"
#include "host/params/param_store.h"
#include "host/session/session.h"
#include "tests/test_session.h"

namespace tavro {
namespace {

using host::Mask;
using host::MaskVertex;

// The close time of the tests' frame: a 180 degree shutter at 30 frames per second.
constexpr double kCloseSeconds = 50.0 / 3000;

// A vertex without handles, so every segment is straight.
MaskVertex P(double x, double y) { return {x, y, x, y, x, y}; }

// A closed mask at the open time (0 s) and, moved or reshaped, at the close time.
Mask Moving(std::vector<MaskVertex> open, std::vector<MaskVertex> close, bool closed = true) {
  // Both keys are written even for a mask that stands still, so a still mask is two equal shapes
  // rather than a single key.
  Mask m;
  m.closed = closed;
  m.keys.push_back({0, std::move(open)});
  m.keys.push_back({kCloseSeconds, std::move(close)});
  return m;
}

// Sides of 100 from (10, 10), so the perimeter is 400, the open length the tests expect; dx and dy
// shift the whole shape and leave that length as it is.
std::vector<MaskVertex> Square(double dx = 0, double dy = 0) {
  return {P(10 + dx, 10 + dy), P(110 + dx, 10 + dy), P(110 + dx, 110 + dy), P(10 + dx, 110 + dy)};
}

// The Info panel texts of "PF AE Adv App Suite", captured.
std::vector<std::string> gInfoTexts;
PF_Err InfoDrawText3Plus(const char* a, const char* b, const char* c, const char* d,
                         const char* e) {
  // A null argument is recorded as "(none)", because building a std::string from null is undefined
  // and an empty text would look the same as an omitted one.
  for (const char* t : {a, b, c, d, e}) gInfoTexts.push_back(t == nullptr ? "(none)" : t);
  return PF_Err_NONE;
}
const PF_AdvAppSuite1 kAdvApp{InfoDrawText3Plus};

// Tests set masks, parameters and In() first, then call Plan(), InitializePath and sometimes
// PreparePath within one command. EndCommand() closes that command, and only after it can
// ExpectAllGivenBack() hold, since the context keeps suites while it lives.
class PathInitTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string error;
    // A fatal failure in SetUp keeps the test body from running, so the tests can use session_
    // without checking it.
    session_ = tavro::test::OpenSession(&error);
    ASSERT_TRUE(session_) << error;
    scope_.emplace(&session_->host());
    // A 180 degree shutter of 50 units at 30 frames per second in units of 1/3000 s.
    In().time_scale = 3000;
    // One frame is 100 / 3000 s, a thirtieth of a second. The angle 0x8000 is half of 0x10000, so
    // the shutter is open for 50 units, which is where kCloseSeconds puts the second mask key.
    In().time_step = 100;
    In().current_time = 0;
    In().shutter_angle = 0x8000;
    Params().SetMaskIds({1});
    // The captured texts are global and outlive the fixture, so texts from an earlier test would
    // otherwise show up in this one.
    gInfoTexts.clear();
  }

  PF_InData& In() { return session_->host().In(); }
  host::ParamStore& Params() { return session_->params(); }
  host::MaskServer& Masks() { return session_->masks(); }
  host::Host& Host() { return session_->host(); }
  std::string Message() { return Host().Out().return_msg; }
  bool Shown() { return (Host().Out().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0; }

  void Set(const char* name, double value) {
    host::Param* p = Params().Find(name);
    // An ASSERT here leaves only Set, not the calling test: with an unknown name the test is
    // marked failed but runs on with the parameter unchanged.
    ASSERT_NE(p, nullptr) << name;
    Params().SetStatic(*p, host::ParamValue{value, nullptr});
  }

  // A command's context; its suites are given back when it goes.
  EffectContext& Ctx() {
    // The context is made on first use and shared by later calls until EndCommand(). The output is
    // cleared only when a new one is made, so Message() and Shown() still tell of the last command
    // after it has ended, and no text carries over into the next.
    if (!ctx_) {
      Host().Out() = PF_OutData{};
      ctx_.emplace(PF_Cmd_SMART_PRE_RENDER, &In(), &Host().Out(), nullptr, nullptr);
    }
    return *ctx_;
  }
  void EndCommand() { ctx_.reset(); }

  std::unique_ptr<FramePlan> Plan() {
    std::unique_ptr<FramePlan> plan;
    // EXPECT rather than ASSERT, because gtest's fatal checks need a function returning void.
    // Callers therefore test the returned pointer themselves before using it.
    EXPECT_EQ(BuildFramePlan(Ctx(), &plan), PF_Err_NONE);
    return plan;
  }

  // Every path and suite the readers took is back, once.
  void ExpectAllGivenBack(const std::string& what) {
    EXPECT_EQ(Masks().OutstandingPaths(), 0) << what;
    EXPECT_EQ(Masks().Checkins(), Masks().Checkouts()) << what;
    EXPECT_EQ(Masks().Misuses(), 0) << what << ": " << Masks().LastMisuse();
    EXPECT_EQ(Params().OutstandingCheckouts(), 0u) << what;
    EXPECT_TRUE(Host().suites().Outstanding().empty()) << what;
    EXPECT_EQ(Host().suites().UnmatchedReleases(), 0) << what;
  }

  // Members are destroyed in reverse order: the context, which points into the host's In() and
  // Out(), goes first, then the scope on the host, and the session that owns the host last.
  // Reordering them would leave dangling pointers during teardown.
  std::unique_ptr<host::Session> session_;
  std::optional<host::Host::Scope> scope_;
  std::optional<EffectContext> ctx_;
};

// The shift of (1, 0.5) counts as still and the shift of 3 as moving. With motion blur off even
// the shift of 3 keeps no close-time path.
TEST_F(PathInitTest, KeepsTheCloseTimePathOnlyWhenTheMaskMoves) {
  struct Case {
    const char* what;
    Mask mask;
    bool motionBlur;
    bool animates;
  };
  // The corners move by only 0.1, less than in the case that counts as still, so it is the fifth
  // vertex that makes this mask animate. It goes in at index 2, between the two right-hand
  // corners.
  std::vector<MaskVertex> gained = Square(0.1, 0);
  gained.insert(gained.begin() + 2, P(110, 60));
  const Case cases[] = {
      {"still", Moving(Square(), Square()), true, false},
      {"moved by (1, 0.5)", Moving(Square(), Square(1, 0.5)), true, false},
      {"moved by 3", Moving(Square(), Square(3, 0)), true, true},
      {"a vertex gained", Moving(Square(), gained), true, true},
      {"moved by 3, no motion blur", Moving(Square(), Square(3, 0)), false, false},
  };
  for (const Case& c : cases) {
    Masks().SetMasks({c.mask});
    // A shutter angle of 0 is what turns motion blur off in the plan, so it has to be set before
    // Plan().
    In().shutter_angle = c.motionBlur ? 0x8000 : 0;
    auto plan = Plan();
    ASSERT_TRUE(plan) << c.what;
    ASSERT_EQ(plan->motionBlur, c.motionBlur) << c.what;
    ASSERT_EQ(InitializePath(*plan, Ctx()), PF_Err_NONE) << c.what;
    EXPECT_TRUE(plan->HasPaths()) << c.what;
    EXPECT_EQ(plan->pathAnimates, c.animates) << c.what;
    EXPECT_EQ(plan->closePath != nullptr, c.animates) << c.what;
    ASSERT_EQ(PreparePath(*plan, Ctx()), PF_Err_NONE) << c.what;
    EXPECT_TRUE(plan->pathClosed) << c.what;
    EXPECT_FLOAT_EQ(plan->openLength, 400) << c.what;
    if (!c.animates) {
      // With no close-time path the close length is expected to be the open one itself, hence the
      // exact comparison instead of a tolerant one.
      EXPECT_EQ(plan->closeLength, plan->openLength) << c.what;
    }
    EndCommand();
    ExpectAllGivenBack(c.what);
  }
}

// An open line whose far end moves from x = 100 to x = 130, so the two lengths differ and a mix-up
// of the open and close paths would show.
TEST_F(PathInitTest, PreparesLengthsAndDirections) {
  Masks().SetMasks({Moving({P(0, 0), P(100, 0)}, {P(0, 0), P(130, 0)}, false)});
  for (bool orient : {true, false}) {
    Set("Auto-Orient", orient ? 1 : 0);
    auto plan = Plan();
    ASSERT_TRUE(plan);
    ASSERT_EQ(InitializePath(*plan, Ctx()), PF_Err_NONE);
    ASSERT_EQ(PreparePath(*plan, Ctx()), PF_Err_NONE);
    EXPECT_FALSE(plan->pathClosed);
    EXPECT_FLOAT_EQ(plan->openLength, 100);
    EXPECT_FLOAT_EQ(plan->closeLength, 130);
    // Without "Auto-Orient" the directions stay chords until a direction is asked for.
    EXPECT_EQ(plan->openPath->TangentsNormalised(), orient);
    EXPECT_EQ(plan->closePath->TangentsNormalised(), orient);
    EndCommand();
  }
}

// The curve runs from (0, 0) to (100, 0) with handles at (30, 40) and (70, 40), given as positions
// and not as offsets. The expected counts fit 60 steps at high quality, 30 at low and 15 at low
// with half resolution, plus one for the end point: 61, 31 and 16.
TEST_F(PathInitTest, TessellatesAtTheRenderQuality) {
  // One curved segment.
  Masks().SetMasks({Moving({{0, 0, 0, 0, 30, 40}, {100, 0, 70, 40, 100, 0}},
                           {{0, 0, 0, 0, 30, 40}, {100, 0, 70, 40, 100, 0}}, false)});
  struct Case {
    A_long quality;
    PF_RationalScale downsample;
    int32_t points;
  };
  for (const Case& c : {Case{PF_Quality_HI, {1, 1}, 61}, Case{PF_Quality_LO, {1, 1}, 31},
                        Case{PF_Quality_LO, {1, 2}, 16}}) {
    In().quality = c.quality;
    In().downsample_x = In().downsample_y = c.downsample;
    auto plan = Plan();
    ASSERT_TRUE(plan);
    ASSERT_EQ(InitializePath(*plan, Ctx()), PF_Err_NONE);
    EXPECT_EQ(plan->openPath->PointCount(), c.points) << c.quality << " " << c.downsample.den;
    EndCommand();
  }
}

TEST_F(PathInitTest, NothingToDrawIsNoError) {
  struct Case {
    const char* what;
    std::function<void(PathInitTest&)> set;
    const char* message;  // shown to the user; null: none
  };
  const Case cases[] = {
      {"no mask chosen", [](PathInitTest& t) { t.Set("Mask Path", 0); }, nullptr},
      {"one vertex", [](PathInitTest& t) { t.Masks().SetMasks({Moving({P(5, 5)}, {P(5, 5)})}); },
       nullptr},
      {"a mask that is gone",  // the layer's mask list no longer has path ID 7
       [](PathInitTest& t) { t.Params().SetMaskIds({7}); }, "\rNo Path"},
  };
  for (const Case& c : cases) {
    // The cases change the session itself, so a valid mask, choice and ID list are restored first;
    // otherwise the second case would still have no mask chosen.
    Set("Mask Path", 1);
    Params().SetMaskIds({1});
    Masks().SetMasks({Moving(Square(), Square(5, 0))});
    c.set(*this);
    auto plan = Plan();
    ASSERT_TRUE(plan) << c.what;
    EXPECT_EQ(InitializePath(*plan, Ctx()), PF_Err_NONE) << c.what;
    EXPECT_FALSE(plan->openPath) << c.what;
    EXPECT_FALSE(plan->closePath) << c.what;
    EXPECT_FALSE(plan->HasPaths()) << c.what;
    // The output was cleared when this command's context was made, so an empty text means that
    // this run wrote nothing.
    EXPECT_EQ(Message(), c.message == nullptr ? "" : c.message) << c.what;
    EXPECT_EQ(Shown(), c.message != nullptr) << c.what;
    EndCommand();
    ExpectAllGivenBack(c.what);
  }
}

TEST_F(PathInitTest, NoRepetitionsReadsNoParameter) {
  Masks().SetMasks({Moving(Square(), Square(5, 0))});
  Set("Repetitions", 0);
  auto plan = Plan();
  ASSERT_TRUE(plan);
  // Counted after Plan(), so that any parameters read while planning are not charged to the
  // initialisation.
  const int64_t reads = Host().faults().Count(host::kind::kParamCheckout);
  EXPECT_EQ(InitializePath(*plan, Ctx()), PF_Err_NONE);
  EXPECT_EQ(Host().faults().Count(host::kind::kParamCheckout), reads);
  EXPECT_EQ(Masks().Checkouts(), 0);
  EXPECT_FALSE(plan->HasPaths());
}

TEST_F(PathInitTest, ASecondInitializationIsRefused) {
  Masks().SetMasks({Moving(Square(), Square(5, 0))});
  Host().suites().Provide(kPFAdvAppSuite, kPFAdvAppSuiteVersion1, &kAdvApp);
  auto plan = Plan();
  ASSERT_TRUE(plan);
  ASSERT_EQ(InitializePath(*plan, Ctx()), PF_Err_NONE);
  // Kept as a bare address to show that the refused call leaves the very same path object in the
  // plan, not an equal new one.
  const PathGeometry* open = plan->openPath.get();
  const int64_t checkouts = Masks().Checkouts();
  EXPECT_EQ(InitializePath(*plan, Ctx()), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(gInfoTexts, (std::vector<std::string>{"VRD Tavro", "(none)", "Duplicate init!",
                                                  "(none)", "(none)"}));
  EXPECT_EQ(plan->openPath.get(), open);
  // An unchanged count shows that the refusal comes before any mask is read again.
  EXPECT_EQ(Masks().Checkouts(), checkouts);
  EndCommand();
  ExpectAllGivenBack("after the notice");

  // A host without the suite: the missing-suite error.
  Host().suites().Withdraw(kPFAdvAppSuite, kPFAdvAppSuiteVersion1);
  try {
    // The plan still holds its paths from the first command, so this is again a duplicate. The
    // error is expected to leave InitializePath as an exception here, whereas a suite refused
    // during a first initialisation comes back as a return code.
    static_cast<void>(InitializePath(*plan, Ctx()));
    ADD_FAILURE() << "no missing-suite error";
  } catch (const HostError& e) {
    EXPECT_EQ(e.code, PF_Err_BAD_CALLBACK_PARAM);
  }
  EndCommand();
  ExpectAllGivenBack("without the suite");
}

TEST_F(PathInitTest, EveryFailingHostCallGivesEverythingBack) {
  Masks().SetMasks({Moving(Square(), Square(5, 0))});
  const char* const kinds[] = {
      host::kind::kParamCheckout,   host::kind::kParamCheckin,   host::kind::kSuiteAcquire,
      host::kind::kPathCheckout,    host::kind::kPathIsOpen,     host::kind::kPathIsInverted,
      host::kind::kPathNumSegments, host::kind::kPathVertexInfo, host::kind::kPathCheckin,
  };
  // How often a successful initialisation makes each call: every one of them fails in turn.
  std::map<std::string, int64_t> calls;
  {
    auto plan = Plan();
    ASSERT_TRUE(plan);
    // Planning may make calls of the same kinds, so its counts are subtracted. The map is not
    // const because operator[] adds a zero for a kind that has not been counted yet.
    std::map<std::string, int64_t> before = Host().faults().Counts();
    ASSERT_EQ(InitializePath(*plan, Ctx()), PF_Err_NONE);
    ASSERT_TRUE(plan->pathAnimates);  // both readers at work
    for (const char* kind : kinds) calls[kind] = Host().faults().Count(kind) - before[kind];
    EndCommand();
  }
  // These totals guard the loop below, which would run no rounds and pass silently for a kind
  // counted as zero. Ten vertex reads are 5 for the closed square at each of the two times.
  EXPECT_EQ(calls[host::kind::kSuiteAcquire], 4);
  EXPECT_EQ(calls[host::kind::kPathVertexInfo], 10);

  // Differs from PF_Err_BAD_CALLBACK_PARAM, so a refused suite can be told apart from a code that
  // is merely passed on.
  const PF_Err code = PF_Err_INTERNAL_STRUCT_DAMAGED;
  for (const char* kind : kinds) {
    for (int64_t k = 1; k <= calls[kind]; ++k) {
      const std::string what = std::string(kind) + " #" + std::to_string(k);
      auto plan = Plan();
      ASSERT_TRUE(plan) << what;
      // The fault is armed only once the plan exists, so that k counts the initialisation's own
      // calls, as the totals above do.
      Host().faults().Clear();
      Host().faults().FailNth(kind, k, code);
      const PF_Err err = InitializePath(*plan, Ctx());
      // A refused suite is reported as the missing suite it is; every other call's code
      // comes back as the host gave it.
      EXPECT_EQ(err,
                kind == std::string(host::kind::kSuiteAcquire) ? PF_Err_BAD_CALLBACK_PARAM : code)
          << what;
      EXPECT_FALSE(plan->openPath) << what;
      EXPECT_FALSE(plan->closePath) << what;
      EndCommand();
      // Cleared after the context has gone, so the fault stays set through the teardown but cannot
      // reach the next round's Plan().
      Host().faults().Clear();
      ExpectAllGivenBack(what);
    }
  }
}

TEST_F(PathInitTest, APathErrorIsShownWithTheStepsPrefix) {
  // A closed square reads 5 vertices at each time; the close-time reader's calls come after
  // the open-time reader's.
  Masks().SetMasks({Moving(Square(), Square(5, 0))});
  // With the suite at hand, a stray Info panel text would be captured, which gives the check for
  // an empty list below its meaning.
  Host().suites().Provide(kPFAdvAppSuite, kPFAdvAppSuiteVersion1, &kAdvApp);
  struct Case {
    const char* kind;
    int64_t nth;
    const char* prefix;
  };
  const Case cases[] = {
      {host::kind::kPathCheckout, 1, ""},
      {host::kind::kPathVertexInfo, 3, "VRD Tavro : Path initializer (1)\r"},
      {host::kind::kPathCheckin, 1, "VRD Tavro : Path initializer (2)\r"},
      {host::kind::kPathCheckout, 2, "VRD Tavro : Path initializer (MB1)\r"},
      {host::kind::kPathVertexInfo, 6, "VRD Tavro : Path initializer (MB1)\r"},
      {host::kind::kPathCheckin, 2, "VRD Tavro : Path initializer (MB2)\r"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.kind) + " #" + std::to_string(c.nth);
    auto plan = Plan();
    ASSERT_TRUE(plan) << what;
    // The MB cases need the close-time reader, which does not run without motion blur. Vertex read
    // 6, for example, is that reader's first, after the 5 of the open-time one.
    ASSERT_TRUE(plan->motionBlur) << what;
    Host().faults().Clear();
    Host().faults().FailNth(c.kind, c.nth, PathErr_OutOfBounds);
    // A path error is turned into a message and the call still succeeds, unlike the general host
    // code in the test above, which is returned.
    EXPECT_EQ(InitializePath(*plan, Ctx()), PF_Err_NONE) << what;
    EXPECT_EQ(Message(), std::string(c.prefix) + "\rSampling outside path bounds") << what;
    EXPECT_TRUE(Shown()) << what;
    EXPECT_TRUE(gInfoTexts.empty()) << what;  // the Info panel is for the duplicate notice only
    // In the MB cases the open path had already been read, yet it is dropped too: a failure at
    // either time leaves the plan with no path at all.
    EXPECT_FALSE(plan->openPath) << what;
    EXPECT_FALSE(plan->closePath) << what;
    EndCommand();
    Host().faults().Clear();
    ExpectAllGivenBack(what);
  }
}

TEST_F(PathInitTest, PreparePathMessages) {
  // A mask whose vertices all lie in one place tessellates to no points.
  const std::vector<MaskVertex> dot = {P(50, 50), P(50, 50), P(50, 50)};
  struct Case {
    const char* what;
    Mask mask;
    std::function<void(FramePlan&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"no path", Moving(Square(), Square()), [](FramePlan& p) { p.openPath.reset(); },
       "VRD TavroPreparePath called without path"},
      {"no length", Moving(dot, dot), [](FramePlan&) {},
       "VRD TavroCould not calculate path length"},
      {"no close-time path", Moving(Square(), Square(5, 0)),
       [](FramePlan& p) { p.closePath.reset(); }, "VRD TavroPreparePath called without path (MB)"},
      {"no close-time length", Moving(Square(), dot), [](FramePlan&) {},
       "VRD TavroCould not calculate path length (MB)"},
  };
  for (const Case& c : cases) {
    Masks().SetMasks({c.mask});
    auto plan = Plan();
    ASSERT_TRUE(plan) << c.what;
    ASSERT_EQ(InitializePath(*plan, Ctx()), PF_Err_NONE) << c.what;
    // The plan is altered between the two calls because InitializePath itself fills in the paths
    // whose absence PreparePath is to report.
    c.change(*plan);
    EXPECT_EQ(PreparePath(*plan, Ctx()), PF_Err_OUT_OF_MEMORY) << c.what;
    EXPECT_EQ(Message(), c.message) << c.what;
    // Here the text is set without the display flag and the error code is returned, the reverse of
    // a path error during initialisation, which sets the flag and returns no error.
    EXPECT_FALSE(Shown()) << c.what;
    EndCommand();
  }
}

}  // namespace
}  // namespace tavro
