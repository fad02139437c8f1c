// The frame plan from the host's parameters, the seeded random tables, and the placement of
// instances: culling, opacity, the seam, the motion-blur reduction and the transform.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effect/core/param_index.h"
#include "effect/layout/frame_plan.h"
#include "effect/layout/placement.h"
#include "effect/layout/random_tables.h"
#include "effect/path/path_init.h"
#include "host/core/host.h"
#include "host/masks/mask_server.h"
#include "host/params/param_store.h"
#include "host/session/session.h"
#include "tests/test_module.h"
#include "tests/test_session.h"

namespace tavro {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---- random tables --------------------------------------------------------------------------

TEST(RandomTables, SeedsAndFirstValues) {
  // "Random Seed" 0 and 1, as the plan holds them (+ 1357).
  EXPECT_EQ(RandomTableSeed(0 + 1357), 0x0AB1CBE4u);
  EXPECT_EQ(RandomTableSeed(1 + 1357), 0x0AB1CBE7u);

  RandomPairTable pairs;
  pairs.seed = static_cast<int32_t>(RandomTableSeed(1357));
  pairs.count = 3;
  ASSERT_EQ(FillPairs(pairs), PF_Err_NONE);
  const RandomPair expected[] = {
      {0.252663f, 0.901852f}, {0.355998f, 0.995239f}, {-0.472396f, -0.104953f}};
  ASSERT_EQ(pairs.values.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(pairs.values[i].x, expected[i].x, 1e-6) << i;
    EXPECT_NEAR(pairs.values[i].y, expected[i].y, 1e-6) << i;
  }
  // The same sequence one value per entry.
  RandomValueTable values;
  values.seed = pairs.seed;
  values.count = 3;
  ASSERT_EQ(FillValues(values), PF_Err_NONE);
  // The first two single values are x and y of the first pair, and the third is x of the second
  // pair: both kinds of table draw from one stream in the same order.
  EXPECT_NEAR(values.values[0], 0.252663f, 1e-6);
  EXPECT_NEAR(values.values[1], 0.901852f, 1e-6);
  EXPECT_NEAR(values.values[2], 0.355998f, 1e-6);

  // The neighbouring seed must give a different first pair, which shows that the seed really
  // starts the sequence.
  RandomPairTable seedOne;
  seedOne.seed = static_cast<int32_t>(RandomTableSeed(1 + 1357));
  seedOne.count = 1;
  ASSERT_EQ(FillPairs(seedOne), PF_Err_NONE);
  EXPECT_NEAR(seedOne.values[0].x, -0.664174f, 1e-6);
  EXPECT_NEAR(seedOne.values[0].y, 0.025361f, 1e-6);

  RandomPairTable empty;
  // A table whose count was left at its default is reported as an error and not as an empty
  // success, so a caller has to set the count before filling.
  EXPECT_EQ(FillPairs(empty), PF_Err_OUT_OF_MEMORY);
}

// A range that is not zero at the open time switches its table on; one at the close time does so
// only under motion blur. The flag and the table's size are checked together, because placement
// indexes the table whenever the flag is set.
TEST(RandomTables, BuiltOnlyWhereARangeIsNotZero) {
  struct Case {
    const char* what;
    bool motionBlur;
    std::function<void(FramePlan&)> set;
    bool scale, offset, rotation;
  };
  // The test is for "not equal to 0", not "greater than 0": a rotation range of -10 builds its
  // table, and so does NaN, which compares unequal to everything.
  const Case cases[] = {
      {"all ranges 0", true, [](FramePlan&) {}, false, false, false},
      {"scale at the close time only, no motion blur", false,
       [](FramePlan& p) { p.atClose.scaleRandomX = 0.2f; }, false, false, false},
      {"scale at the close time only, motion blur", true,
       [](FramePlan& p) { p.atClose.scaleRandomX = 0.2f; }, true, false, false},
      {"offset y", false, [](FramePlan& p) { p.atOpen.offsetRandomY = 5; }, false, true, false},
      {"rotation", false, [](FramePlan& p) { p.atOpen.rotationRandom = -10; }, false, false, true},
      {"a NaN range counts", false, [](FramePlan& p) { p.atOpen.offsetRandomX = kNaN; }, false,
       true, false},
  };
  for (const Case& c : cases) {
    FramePlan plan;
    plan.count = 4;
    plan.xySeparate = true;
    plan.motionBlur = c.motionBlur;
    c.set(plan);
    ASSERT_EQ(BuildRandomTables(plan), PF_Err_NONE) << c.what;
    EXPECT_EQ(plan.useRandomScale, c.scale) << c.what;
    EXPECT_EQ(plan.useRandomOffset, c.offset) << c.what;
    EXPECT_EQ(plan.useRandomRotation, c.rotation) << c.what;
    EXPECT_EQ(plan.randomScale.values.size(), c.scale ? 4u : 0u) << c.what;
    EXPECT_EQ(plan.randomOffset.values.size(), c.offset ? 4u : 0u) << c.what;
    EXPECT_EQ(plan.randomRotation.values.size(), c.rotation ? 4u : 0u) << c.what;
  }
  // With no instances a range that is not zero still asks for a table, and the empty table's error
  // comes back from the build.
  FramePlan none;
  none.count = 0;
  none.atOpen.rotationRandom = 1;
  EXPECT_EQ(BuildRandomTables(none), PF_Err_OUT_OF_MEMORY);
}

TEST(RandomTables, LinkedAxesTakeXForBoth) {
  FramePlan separate, linked;
  for (FramePlan* p : {&separate, &linked}) {
    p->count = 6;
    p->scaleSeed = 1357;
    p->atOpen.scaleRandomX = 0.5f;
    p->atOpen.scaleRandomY = 0.25f;
  }
  separate.xySeparate = true;
  linked.xySeparate = false;
  ASSERT_EQ(BuildRandomTables(separate), PF_Err_NONE);
  ASSERT_EQ(BuildRandomTables(linked), PF_Err_NONE);
  // The build writes the linked range into the plan itself, replacing 0.25 with 0.5, so later
  // steps can read the y range without asking whether the axes are linked.
  EXPECT_EQ(linked.atOpen.scaleRandomY, 0.5f);  // "Y Scale Random" plays no part
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(linked.randomScale.values[i].y, linked.randomScale.values[i].x) << i;
    // Two values are still drawn per pair, so x follows the same sequence.
    EXPECT_EQ(linked.randomScale.values[i].x, separate.randomScale.values[i].x) << i;
  }
  // With separate axes the two values of a pair differ. Without this check, a table that happened
  // to hold equal values would let the linked comparison pass for the wrong reason.
  EXPECT_NE(separate.randomScale.values[0].y, separate.randomScale.values[0].x);
}

// Raising the number of repetitions must not reshuffle the instances already there. A table of 8
// therefore begins with the 4 entries that a table of 4 holds for the same seed.
TEST(RandomTables, MoreRepetitionsKeepTheFirstEntries) {
  FramePlan four, eight;
  for (FramePlan* p : {&four, &eight}) {
    p->xySeparate = true;
    p->scaleSeed = 1357 + 3;
    p->offsetSeed = 1357 + 11;
    p->rotationSeed = 1357 + 29999;
    // All three ranges are made nonzero so that all three tables are built; the different seeds
    // keep the tables apart.
    p->atOpen.scaleRandomX = p->atOpen.offsetRandomX = p->atOpen.rotationRandom = 1;
  }
  four.count = 4;
  eight.count = 8;
  ASSERT_EQ(BuildRandomTables(four), PF_Err_NONE);
  ASSERT_EQ(BuildRandomTables(eight), PF_Err_NONE);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(four.randomScale.values[i].x, eight.randomScale.values[i].x) << i;
    EXPECT_EQ(four.randomScale.values[i].y, eight.randomScale.values[i].y) << i;
    EXPECT_EQ(four.randomOffset.values[i].x, eight.randomOffset.values[i].x) << i;
    EXPECT_EQ(four.randomRotation.values[i], eight.randomRotation.values[i]) << i;
  }
  // Entries lie within -1 to 1, both ends allowed, so a range acts as the largest deviation in
  // either direction.
  for (const RandomPair& p : eight.randomScale.values) {
    EXPECT_TRUE(p.x >= -1 && p.x <= 1 && p.y >= -1 && p.y <= 1);
  }
}

// ---- the plan from the host's parameters ----------------------------------------------------

TEST(ShutterInterval, FromAngleAndPhase) {
  struct Case {
    A_long current, step;
    PF_Fixed angle, phase;
    A_long open, close;
    bool motionBlur;
  };
  constexpr PF_Fixed kHalf = 0x8000;  // 180 degrees
  // Fractions are rounded down, also below zero: half of -1001 is -500.5 and becomes -501. The
  // close time is counted from the open time before that is held in range: -2147483338 - 501 +
  // 1001 is -2147482838, although the open time itself is held at INT32_MIN.
  const Case cases[] = {
      {10, 100, 0, 0, 10, 10, false},
      {0, 100, kHalf, 0, 0, 50, true},
      {1000, 100, kHalf, -0x4000, 975, 1025, true},  // phase -90 degrees
      {7, 1, kHalf, 0, 7, 7, false},                 // shorter than one time unit
      // A shutter of no length is at the frame's own time whatever the phase.
      {240, 1, 0, -0x10000, 240, 240, false},
      {240, 1, 0, -0x4000, 240, 240, false},
      {240, 1000, 0, -0x8000, 240, 240, false},
      {5, 0x10000, 0, 0x10000, 5, 5, false},
      // Products beyond 32 bits are exact: 2^32 and 2^31 units, shifted.
      {5, 0x10000, 1, 0x10000, 65541, 65542, true},
      {0, 0x10000, 0x20000, 0, 0, 131072, true},
      {0, 0x8000, 1, 0x10000, 32768, 32768, false},
      // Intervals past either end of the host's times are held within them.
      {INT32_MAX, 100, 0x10000, 0, INT32_MAX, INT32_MAX, false},
      {INT32_MAX - 300, 100, 0x10000, 0, INT32_MAX - 300, INT32_MAX - 200, true},
      // 29.97 fps, frames -2145338 and 2145338: 360 degrees opening half a frame early.
      {-2147483338, 1001, 0x10000, -0x8000, INT32_MIN, -2147482838, true},
      {2147483338, 1001, 0x10000, -0x8000, 2147482837, INT32_MAX, true},
      {INT32_MIN, 1001, 0x20000, -0x10000, INT32_MIN, INT32_MIN + 1001, true},
  };
  for (const Case& c : cases) {
    const ShutterInterval s = ComputeShutterInterval(c.current, c.step, c.angle, c.phase);
    const std::string at = std::to_string(c.current) + " step " + std::to_string(c.step) +
                           " angle " + std::to_string(c.angle) + " phase " +
                           std::to_string(c.phase);
    EXPECT_EQ(s.openTime, c.open) << at;
    EXPECT_EQ(s.closeTime, c.close) << at;
    // Motion blur follows from the two final times being different, not from the angle: a full
    // shutter at INT32_MAX has both ends held at the same time and counts as no blur.
    EXPECT_EQ(s.motionBlur, c.motionBlur) << at;
  }
}

// Flat curve data written here from its entries, independently of the module.
std::vector<uint8_t> FlatCurve(float y) {
  // Ten points of x and y, with x running evenly from 0 to 1 in ninths and y the same throughout,
  // so a lookup gives y wherever it is made.
  std::vector<float> xy;
  for (int j = 0; j < 10; ++j) {
    xy.push_back(static_cast<float>(j) / 9.0f);
    xy.push_back(y);
  }
  const uint32_t header[4] = {0xC2386814, 1, 4, 0};
  // The 16 header bytes are followed directly by 20 floats of 4 bytes, 96 bytes in all, copied in
  // the machine's own byte order.
  std::vector<uint8_t> out(16 + xy.size() * 4);
  std::memcpy(out.data(), header, 16);
  std::memcpy(out.data() + 16, xy.data(), xy.size() * 4);
  return out;
}

// Builds frame plans from a real session's parameters. A test sets parameters by name and the time
// and shutter through In(), then calls Plan() when it expects success or Build() when the error
// itself is of interest.
class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    session_ = tavro::test::OpenSession(&error);
    ASSERT_TRUE(session_) << error;
    // The scope needs the host's address, so it can only be created once the session has been
    // opened.
    scope_.emplace(&session_->host());
    // 30 frames per second in units of 1/3000 s, so a 180 degree shutter lasts 50 units.
    In().time_scale = 3000;
    In().time_step = 100;
    // Time 300 is 0.1 s, the start of frame 3 at 100 units per frame.
    In().current_time = 300;
  }

  PF_InData& In() { return session_->host().In(); }
  host::ParamStore& Params() { return session_->params(); }

  // The value is checked against the parameter's own rules before it is stored, so a misspelt name
  // or a value out of range is reported here. An ASSERT in this helper leaves only the helper; the
  // test itself goes on.
  void Set(const char* name, double value) {
    host::Param* p = Params().Find(name);
    ASSERT_NE(p, nullptr) << name;
    ASSERT_EQ(Params().ProblemWith(*p, value), "") << name;
    Params().SetStatic(*p, host::ParamValue{value, nullptr});
  }
  // Stores the curve as a value that does not change over time; the number beside the handle is a
  // mere filler.
  void SetCurve(const char* name, PF_Handle h) {
    host::Param* p = Params().Find(name);
    ASSERT_NE(p, nullptr) << name;
    Params().SetStatic(*p, host::ParamValue{0, h});
  }
  // Turns flat curve data into a handle through the same arbitrary-data calls the host uses for a
  // project. The named parameter has to exist, as its definition is read to make the call. EXPECT
  // is used because an ASSERT cannot leave a function that returns a value.
  PF_Handle Curve(const char* name, float y) {
    PF_Handle h = nullptr;
    EXPECT_EQ(Params().arb().Unflatten(Params().Find(name)->def.u.arb_d, FlatCurve(y), &h),
              PF_Err_NONE);
    return h;
  }

  // One command's worth: a context, the plan, and the context's suites given back.
  PF_Err Build(std::unique_ptr<FramePlan>* plan) {
    // The context lives only for this call, so what it acquired is given back before the caller
    // looks at the plan or counts what is still outstanding.
    EffectContext ctx(PF_Cmd_SMART_PRE_RENDER, &In(), &session_->host().Out(), nullptr, nullptr);
    return BuildFramePlan(ctx, plan);
  }
  // On failure the pointer comes back null after the error is recorded, which is why callers
  // assert on it before reading the plan.
  std::unique_ptr<FramePlan> Plan() {
    std::unique_ptr<FramePlan> plan;
    EXPECT_EQ(Build(&plan), PF_Err_NONE);
    return plan;
  }

  std::unique_ptr<host::Session> session_;
  // Declared after the session so that it is destroyed first: the scope refers to the session's
  // host and must end while that host still exists.
  std::optional<host::Host::Scope> scope_;
};

TEST_F(PlanTest, WithoutMotionBlurOneSampleAndEqualSnapshots) {
  Set("Rotation", 30);
  Set("X Offset", 12.5);
  // An angle of 0x100 over a step of 100 is 256 x 100 / 65536, about 0.39 of a unit, which drops
  // to 0. It must behave exactly like a shutter that is off, down to the single sample.
  for (PF_Fixed angle : {0, 0x100}) {  // off, and an interval under one time unit
    In().shutter_angle = angle;
    auto plan = Plan();
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->motionBlur) << angle;
    EXPECT_EQ(plan->openTime, 300) << angle;
    EXPECT_EQ(plan->closeTime, 300) << angle;
    EXPECT_EQ(plan->sampleCount, 1) << angle;
    EXPECT_EQ(plan->matrices.size(), 1u) << angle;
    EXPECT_TRUE(plan->atClose == plan->atOpen) << angle;
    EXPECT_FLOAT_EQ(plan->atOpen.rotation, 30) << angle;
  }
}

// Low quality gives 8 samples even at the highest limit, and an interface before 12.13 gives 2.
// Otherwise the limit decides. Version 13.0 counts as newer than 12.13 although its minor number
// is smaller, so the major number has to be compared first.
TEST_F(PlanTest, SampleCountFollowsLimitQualityAndInterface) {
  struct Case {
    A_long limit;
    A_long quality;
    PF_SpecVersion version;
    int32_t samples;
    float threshold;
  };
  const Case cases[] = {
      {kMotionBlurRidiculous, PF_Quality_LO, {13, 28}, 8, 1.0f / 64},
      {kMotionBlurRidiculous, PF_Quality_HI, {13, 28}, 256, 1.0f / 65536},
      {kMotionBlurLow, PF_Quality_HI, {13, 28}, 16, 1.0f / 256},
      {kMotionBlurMedium, PF_Quality_HI, {13, 28}, 32, 1.0f / 1024},
      {kMotionBlurRidiculous, PF_Quality_HI, {12, 12}, 2, 1.0f / 4},
      {kMotionBlurRidiculous, PF_Quality_HI, {12, 13}, 256, 1.0f / 65536},
      {kMotionBlurRidiculous, PF_Quality_HI, {13, 0}, 256, 1.0f / 65536},
  };
  // Half a frame of shutter gives an interval of 50 units. Without it each case would get one
  // sample and the limit would have no effect.
  In().shutter_angle = 0x8000;
  for (const Case& c : cases) {
    Set("Motion Blur Limit", c.limit);
    In().quality = c.quality;
    In().version = c.version;
    auto plan = Plan();
    ASSERT_TRUE(plan);
    const std::string at = "limit " + std::to_string(c.limit) + " quality " +
                           std::to_string(c.quality) + " version " +
                           std::to_string(c.version.major) + "." + std::to_string(c.version.minor);
    EXPECT_TRUE(plan->motionBlur) << at;
    EXPECT_EQ(plan->sampleCount, c.samples) << at;
    EXPECT_EQ(plan->matrices.size(), static_cast<size_t>(c.samples)) << at;
    // The threshold is 1 over the square of the sample count: 16 samples give 1/256 and 256 give
    // 1/65536. These are powers of two, so exact comparison works.
    EXPECT_EQ(plan->adaptThreshold, c.threshold) << at;
  }
}

TEST_F(PlanTest, OpacityInBothDepths) {
  struct Case {
    double percent;
    A_u_short su;
    A_u_char opacity;
  };
  // The 16-bit opacity is percent / 100 x 32768 cut to a whole number: 0.1 % is 32.77 and becomes
  // 32. In 8 bits 50 % is 127.5 and becomes 128, while 0.1 % becomes 0. An instance can therefore
  // be faintly visible at one depth and absent at another.
  for (const Case& c : {Case{100, 32768, 255}, Case{50, 16384, 128}, Case{0.1, 32, 0}}) {
    Set("Opacity", c.percent);
    auto plan = Plan();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->compositeMode.opacitySu, c.su) << c.percent;
    EXPECT_EQ(plan->compositeMode.opacity, c.opacity) << c.percent;
    EXPECT_FALSE(plan->compositeMode.rgb_only);
  }
}

TEST_F(PlanTest, TransferModes) {
  // Menu choices count from 1 and are not in the order of the host's transfer modes, so each is
  // mapped through a table; entry choice - 1 belongs to a choice.
  const PF_TransferMode expected[] = {2, 1, 11, 6, 4, 10, 5, 7, 8, 9, 12, 22};
  for (A_long choice = 1; choice <= 12; ++choice) {
    Set("Transfer Mode", choice);
    auto plan = Plan();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->compositeMode.xfer, expected[choice - 1]) << choice;
  }
}

// Degrees of phase and percentages become fractions of the path. Phase 90 is 0.25, and a fixed
// start point ignores Start and End, leaving a length of 1. Otherwise phase and start add up: -45
// / 360 + 0.5 = 0.375. The length is end minus start and may be negative: 0.1 - 0.2 = -0.1.
TEST_F(PlanTest, SnapshotConversions) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, double>> values;
    std::function<void(const ParamSnapshot&)> check;
  };
  const Case cases[] = {
      {"Fixed Start Point with Phase 90",
       {{"Fixed Start Point", 1}, {"Phase", 90}, {"Start %", 30}, {"End %", 60}},
       [](const ParamSnapshot& s) {
         EXPECT_EQ(s.segmentStart, 0.25f);
         EXPECT_EQ(s.segmentLength, 1.0f);
       }},
      {"Start % 20 and End % 10 run backwards",
       {{"Start %", 20}, {"End %", 10}},
       [](const ParamSnapshot& s) {
         EXPECT_FLOAT_EQ(s.segmentStart, 0.2f);
         EXPECT_FLOAT_EQ(s.segmentLength, -0.1f);
       }},
      {"Phase adds to Start %",
       {{"Phase", -45}, {"Start %", 50}},
       [](const ParamSnapshot& s) {
         EXPECT_FLOAT_EQ(s.segmentStart, 0.375f);
         EXPECT_FLOAT_EQ(s.segmentLength, 0.5f);
       }},
      {"X Scale Random 50 % of Scale 200 %",
       {{"Scale", 200}, {"X Scale Random", 50}, {"Y Scale Random", 25}},
       [](const ParamSnapshot& s) {
         // Random scale is stored relative to the scale, not as its own percentage: 50 % of 2.0 is
         // 1.0 and 25 % of 2.0 is 0.5.
         EXPECT_EQ(s.scale, 2.0f);
         EXPECT_EQ(s.scaleRandomX, 1.0f);
         EXPECT_EQ(s.scaleRandomY, 0.5f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;  // every value back to its default
    // The cases share one session, so without this reset a value set by one case, such as the
    // phase, would leak into the next.
    ASSERT_EQ(Params().Setup(&why), PF_Err_NONE) << why;
    for (const auto& [name, v] : c.values) Set(name, v);
    auto plan = Plan();
    ASSERT_TRUE(plan);
    c.check(plan->atOpen);
  }
}

// Rotation rises from 0 at time 300 to 90 at time 600. At 450 it is halfway, 45 degrees; at 550 it
// is 250/300 of the way, 75 degrees. Equal values would mean that the close snapshot was read at
// the open time.
TEST_F(PlanTest, MotionBlurReadsTheCloseTime) {
  host::Param* rotation = Params().Find("Rotation");
  Params().SetKeys(*rotation,
                   {host::Keyframe{0.1, {0, nullptr}}, host::Keyframe{0.2, {90, nullptr}}});
  In().current_time = 450;       // 0.15 s
  In().shutter_angle = 0x10000;  // 360 degrees: 100 units
  auto plan = Plan();
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->openTime, 450);
  EXPECT_EQ(plan->closeTime, 550);
  EXPECT_FLOAT_EQ(plan->atOpen.rotation, 45);
  EXPECT_FLOAT_EQ(plan->atClose.rotation, 75);
}

// The curves are read in a fixed order and reading stops at the first bad one. The plan is still
// built: the curve before the bad one keeps its table and the rest stay empty.
TEST_F(PlanTest, UnreadableCurveEmptiesItsTableAndTheLaterOnes) {
  SetCurve("Opacity (TP)", Curve("Opacity (TP)", 0.5f));
  // A handle of 48 identical bytes stands in for a damaged curve: it exists and can be read, but
  // its contents are not a valid one.
  SetCurve("Size (TP)", session_->host().handles().FromBytes(std::vector<uint8_t>(48, 0x7F)));
  SetCurve("Opacity (TS)", Curve("Opacity (TS)", 0.25f));
  auto plan = Plan();
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->opacityAlongPath.empty());
  EXPECT_FLOAT_EQ(plan->opacityAlongPath.Lookup(0.3f), 0.5f);
  EXPECT_TRUE(plan->sizeAlongPath.empty());
  EXPECT_TRUE(plan->opacityAlongSegment.empty());  // readable, but after the unreadable one
  EXPECT_TRUE(plan->sizeAlongSegment.empty());

  // The frame still places, through every step a frame takes.
  host::Mask line;
  line.closed = false;
  line.keys.push_back({0, {{0, 50, 0, 50, 0, 50}, {200, 50, 200, 50, 200, 50}}});
  session_->masks().SetMasks({line});
  Params().SetMaskIds({1});
  // Building the plan used a context of its own that has already ended, so the steps from here on
  // share a new one. They run in the order a frame needs: paths, then tables and layer geometry,
  // then instances.
  EffectContext ctx(PF_Cmd_SMART_PRE_RENDER, &In(), &session_->host().Out(), nullptr, nullptr);
  ASSERT_EQ(InitializePath(*plan, ctx), PF_Err_NONE);
  ASSERT_TRUE(plan->HasPaths());
  ASSERT_EQ(PreparePath(*plan, ctx), PF_Err_NONE);
  ASSERT_EQ(BuildRandomTables(*plan), PF_Err_NONE);
  SetLayerGeometry(*plan, 20, 10, 1, 1, 1);
  std::vector<float> xs;
  ASSERT_EQ(ForEachInstance(*plan, ctx,
                            [&](int32_t) {
                              // The callback is also reached for instances that are not drawn, so
                              // the sample count is checked before the first matrix is read.
                              if (plan->placedSamples > 0)
                                xs.push_back(plan->matrices[0].mat[2][0]);
                              // Half of 32768, as the curve's float samples give it.
                              EXPECT_NEAR(plan->compositeMode.opacitySu, 16384, 1);
                              return PF_Err_NONE;
                            }),
            PF_Err_NONE);
  // Layer centred on 0, 50, 100 and 150 of the line: its corner (0, 0) 10 to the left.
  EXPECT_EQ(xs, (std::vector<float>{-10, 40, 90, 140}));
}

// A first build that succeeds counts the parameter reads. Then each checkout and each checkin is
// made to fail in turn, and the build has to return that error, leave the plan null and hold no
// checkout or handle.
TEST_F(PlanTest, RefusedReadsFailTheConstructionAndGiveEverythingBack) {
  In().shutter_angle = 0x8000;  // both snapshots
  const int64_t before = session_->host().faults().Count(host::kind::kParamCheckout);
  ASSERT_TRUE(Plan());
  const int64_t reads = session_->host().faults().Count(host::kind::kParamCheckout) - before;
  // A guard for the loops below: if the count came back near zero, they would run few or no cases
  // and still pass.
  EXPECT_GT(reads, 40);
  // Taken after the successful build, this is the number of live handles that each failing build
  // has to come back to.
  const size_t handles = session_->host().handles().Live();
  for (const char* kind : {host::kind::kParamCheckout, host::kind::kParamCheckin}) {
    // The successful run pairs each checkout with a checkin, so the same number bounds both kinds.
    // The old rule is cleared first, and k counts from the moment the new one is set.
    for (int64_t k = 1; k <= reads; ++k) {
      const std::string what = std::string(kind) + " #" + std::to_string(k);
      session_->host().faults().Clear();
      session_->host().faults().FailNth(kind, k, PF_Err_INTERNAL_STRUCT_DAMAGED);
      std::unique_ptr<FramePlan> plan;
      EXPECT_EQ(Build(&plan), PF_Err_INTERNAL_STRUCT_DAMAGED) << what;
      EXPECT_EQ(plan, nullptr) << what;
      EXPECT_EQ(Params().OutstandingCheckouts(), 0u) << what;
      EXPECT_EQ(Params().Misuses(), 0) << what;
      EXPECT_EQ(session_->host().handles().Live(), handles) << what;
    }
  }
}

// ---- placement ------------------------------------------------------------------------------

// A straight path through the points (each control point on its vertex), measured and
// with unit directions.
std::unique_ptr<PathGeometry> StraightPath(std::vector<PathPoint> points) {
  auto list = std::make_unique<VertexList>();
  // An open path does not join its last vertex to its first, so its length is that of the line
  // through the points alone.
  list->open = true;
  for (const PathPoint& p : points) list->vertices.push_back({p.x, p.y, p.x, p.y, p.x, p.y});
  auto path = std::make_unique<PathGeometry>(std::move(list));
  // Tessellation produces the points that are then measured and given unit directions. LinePlan
  // reads the length at once, and auto-orient relies on the directions having length 1.
  EXPECT_EQ(path->Tessellate(1, 1, kPathQualityHigh), PF_Err_NONE);
  EXPECT_EQ(path->MeasureLength(), PF_Err_NONE);
  EXPECT_EQ(path->NormaliseTangents(), PF_Err_NONE);
  return path;
}

// count instances over the whole of a path from (0, 0) to (100, 0), scale 1, no motion blur,
// the source's pixel (0, 0) on the path point: an instance's position along the path is its
// first matrix's x translation / 100.
FramePlan LinePlan(int32_t count, int32_t samples = 1) {
  FramePlan plan;
  plan.count = count;
  // The distance between neighbours as a fraction of the segment: four instances are 0.25 apart.
  plan.spacing = 1.0f / static_cast<float>(count);
  plan.atOpen.scale = 1;
  plan.atOpen.segmentLength = 1;
  // This copy is made once. A test that changes the open snapshot later and wants no movement
  // under motion blur has to copy it again.
  plan.atClose = plan.atOpen;
  plan.sampleCount = samples;
  // One matrix for each sample has to exist before placing; the placement writes into this vector
  // and reports an error if it is empty.
  plan.matrices.resize(static_cast<size_t>(samples));
  plan.openPath = StraightPath({{0, 0}, {100, 0}});
  // Both lengths come from the one path because the mask stands still here. A test that swaps the
  // path in must set them again, or positions would be scaled by the old length.
  plan.openLength = plan.closeLength = plan.openPath->Length();
  plan.compositeMode.opacity = 255;
  plan.compositeMode.opacitySu = 32768;
  // The base opacity that the taper curves multiply, on the 0 to 32768 scale; the two fields above
  // hold the same full opacity as the host takes it.
  plan.opacity = 32768;
  return plan;
}

// A flat taper curve at y, sampled as the plan samples it.
TaperTable Taper(float y) {
  // Four points of equal height across the whole range, so the lookup gives y for an instance
  // anywhere on the path and a test can choose its position freely.
  std::vector<TaperEntry> e;
  for (int j = 0; j < 4; ++j) e.push_back({static_cast<float>(j) / 3.0f, y});
  TaperTable t;
  t.Build(e.data(), 2, kTaperTableIntervals);
  return t;
}

// A copy of what the plan holds after one placement. The plan reuses its matrices for the next
// instance, so results have to be taken out before going on.
struct Placed {
  int32_t n, index, samples;
  std::vector<PF_FloatMatrix> matrices;
  // The division fits the 100-unit line of LinePlan only. An instance that is not drawn has no
  // matrices, and at() throws for it rather than reading past the end.
  double Position() const { return matrices.at(0).mat[2][0] / 100; }
};

// Places instances from plans filled in by hand, with a bare host instead of a session. Place
// handles a single instance and PlaceAll runs the whole sequence; both hand back copies, so plans
// can be changed and placed again.
class PlacementTest : public ::testing::Test {
 protected:
  EffectContext& Ctx() {
    // The context is made on first use and then kept for the whole test, so a field set on it,
    // such as the pixel format, stays set for later placements.
    if (!ctx_) ctx_.emplace(PF_Cmd_SMART_PRE_RENDER, &host_.In(), &host_.Out(), nullptr, nullptr);
    return *ctx_;
  }
  // Instance n alone.
  Placed Place(FramePlan& plan, int32_t n, PF_Err expect = PF_Err_NONE) {
    // The plan's state is returned even when an error was expected, so a test can check that a
    // failed placement leaves -1 samples.
    EXPECT_EQ(PlaceInstance(plan, Ctx(), n), expect) << "instance " << n;
    return Taken(plan, n);
  }
  // The drawn instances of the whole sequence.
  std::vector<Placed> PlaceAll(FramePlan& plan) {
    std::vector<Placed> out;
    EXPECT_EQ(ForEachInstance(plan, Ctx(),
                              [&](int32_t n) {
                                // Instances that are culled are left out, so the result's size is
                                // the number drawn; each entry keeps its sequence number, which
                                // shows which ones are missing.
                                if (plan.placedSamples > 0) out.push_back(Taken(plan, n));
                                return PF_Err_NONE;
                              }),
              PF_Err_NONE);
    return out;
  }
  static Placed Taken(const FramePlan& plan, int32_t n) {
    Placed p{n, plan.instanceIndex, plan.placedSamples, {}};
    // The vector may hold more matrices than were used, since motion blur can be reduced; only the
    // first placedSamples belong to this instance. With a count of -1 or 0 nothing is copied.
    for (int32_t i = 0; i < plan.placedSamples; ++i) p.matrices.push_back(plan.matrices[i]);
    return p;
  }

  host::Host host_{test::BuiltModule()};
  host::Host::Scope scope_{&host_};
  // Last of the three members, so it is destroyed first and gives back its suites while the scope
  // and the host are still there.
  std::optional<EffectContext> ctx_;
};

// Instance n sits at segment start + n x spacing. With Cycle Path a position outside the path
// wraps round; without it the instance is dropped. The far end counts as outside: at phase 360 the
// first position is exactly 1, and none is drawn.
TEST_F(PlacementTest, PositionsAlongThePath) {
  struct Case {
    const char* what;
    bool cyclePath, fixedStartPoint;
    float segmentStart, overlapAt;
    std::vector<int32_t> numbers;
    std::vector<double> positions;
  };
  // With a fixed start the sequence begins at a later number. Overlap at 0.5 with phase 0.25 makes
  // instance 1 the first, as 0.25 + 1 x 0.25 = 0.5. Instance 3 lands on 1 and wraps to 0; without
  // Cycle Path it is dropped.
  const Case cases[] = {
      {"whole path", false, false, 0, 0, {0, 1, 2, 3}, {0, 0.25, 0.5, 0.75}},
      {"Phase 45, Cycle Path", true, false, 0.125f, 0, {0, 1, 2, 3}, {0.125, 0.375, 0.625, 0.875}},
      {"Phase 45 without Cycle Path",
       false,
       false,
       0.125f,
       0,
       {0, 1, 2, 3},
       {0.125, 0.375, 0.625, 0.875}},
      {"Phase 360, Cycle Path", true, false, 1, 0, {0, 1, 2, 3}, {0, 0.25, 0.5, 0.75}},
      {"Phase 360 without Cycle Path", false, false, 1, 0, {}, {}},
      {"Phase -90 without Cycle Path", false, false, -0.25f, 0, {1, 2, 3}, {0, 0.25, 0.5}},
      // The sequence starts with the instance at "Overlap At %", whatever the phase.
      {"Fixed Start Point, Phase 90, Overlap At 50 %",
       true,
       true,
       0.25f,
       0.5f,
       {1, 2, 3, 4},
       {0.5, 0.75, 0, 0.25}},
      {"the same without Cycle Path", false, true, 0.25f, 0.5f, {1, 2}, {0.5, 0.75}},
  };
  for (const Case& c : cases) {
    FramePlan plan = LinePlan(4);
    plan.cyclePath = c.cyclePath;
    plan.fixedStartPoint = c.fixedStartPoint;
    plan.atOpen.segmentStart = plan.atClose.segmentStart = c.segmentStart;
    plan.overlapAt = c.overlapAt;
    const std::vector<Placed> placed = PlaceAll(plan);
    ASSERT_EQ(placed.size(), c.positions.size()) << c.what;
    for (size_t i = 0; i < placed.size(); ++i) {
      EXPECT_EQ(placed[i].n, c.numbers[i]) << c.what << " [" << i << "]";
      // Sequence numbers can run past the count, here up to 4, while the index that picks random
      // entries and alternation wraps, giving 0 for instance 4.
      EXPECT_EQ(placed[i].index, c.numbers[i] % 4) << c.what << " [" << i << "]";
      EXPECT_NEAR(placed[i].Position(), c.positions[i], 1e-5) << c.what << " [" << i << "]";
    }
  }
}

// Many short edges, each vertex doubled: the cursor runs forward hundreds of intervals over
// an instance's samples and back again for the next instance, and lands on zero-length edges.
TEST_F(PlacementTest, SamplesLongPathsWhereverTheCursorWasLeft) {
  std::vector<PathPoint> points;
  // 501 points one unit apart give 500 edges of length 1, so the distance along the path equals x
  // and the expected position needs no other measurement.
  for (int x = 0; x <= 500; ++x) points.push_back({static_cast<float>(x), 0});
  FramePlan plan = LinePlan(50, 5);
  plan.openPath = StraightPath(points);
  plan.openLength = plan.closeLength = plan.openPath->Length();
  ASSERT_EQ(plan.openLength, 500);
  plan.cyclePath = true;
  plan.pathClosed = true;  // instances crossing the end go on across it
  plan.motionBlur = true;
  plan.atClose.segmentStart = 0.3f;  // 150 units over the shutter
  const std::vector<Placed> placed = PlaceAll(plan);
  ASSERT_EQ(placed.size(), 50u);
  for (const Placed& p : placed) {
    ASSERT_EQ(p.samples, 5) << p.n;
    for (int i = 0; i < 5; ++i) {
      // The expected distance wraps at the end of the path: the last sample of instance 49 is at
      // 0.98 + 0.3 = 1.28, which becomes 0.28, or x = 140.
      double t = p.n / 50.0 + 0.3 * i / 4;
      t -= std::floor(t);
      EXPECT_NEAR(p.matrices[i].mat[2][0], 500 * t, 1e-3) << p.n << " sample " << i;
    }
  }
}

// In C++ -1 % 4 is -1, which would index in front of the table, so the remainder has to be brought
// into 0 to 3. Instance -1 then uses entry 3 and counts as odd.
TEST_F(PlacementTest, NegativeInstanceNumberWrapsItsIndex) {
  FramePlan plan = LinePlan(4);
  plan.cyclePath = true;
  plan.opposeAlternate = true;
  plan.useRandomScale = true;
  plan.randomScale.count = 4;
  // Only entry 3 differs from zero, so reading another entry would leave the scale at 1. It gives
  // 1 + 0.5 across and 1 - 0.5 down.
  plan.randomScale.values = {{0, 0}, {0, 0}, {0, 0}, {0.5f, -0.5f}};
  plan.atOpen.scaleRandomX = plan.atOpen.scaleRandomY = 1;
  plan.atClose = plan.atOpen;
  const Placed p = Place(plan, -1);
  EXPECT_EQ(p.index, 3);
  ASSERT_EQ(p.samples, 1);
  EXPECT_DOUBLE_EQ(p.matrices[0].mat[0][0], -1.5);  // entry 3, and odd: mirrored
  EXPECT_DOUBLE_EQ(p.matrices[0].mat[1][1], 0.5);
  EXPECT_NEAR(p.Position(), 0.75, 1e-5);  // -1/4 of the path, wrapped
}

// The mirroring turns only the x axis round. It goes by odd and even numbers, so with three
// instances the first and the last both stay unmirrored.
TEST_F(PlacementTest, OpposeAlternateMirrorsOddInstances) {
  FramePlan plan = LinePlan(3);
  plan.opposeAlternate = true;
  const std::vector<Placed> placed = PlaceAll(plan);
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0].matrices[0].mat[0][0], 1);
  EXPECT_EQ(placed[1].matrices[0].mat[0][0], -1);
  EXPECT_EQ(placed[2].matrices[0].mat[0][0], 1);
}

TEST_F(PlacementTest, OpacityTaperCullsBy8BitOpacityOnlyAt8Bits) {
  struct Case {
    float taper;
    PF_PixelFormat format;
    bool drawn;
    A_u_short su;
    A_u_char opacity;
  };
  // A taper of 0.001 leaves 32.77 of 32768, held as 32, which is 0 in 8 bits. Only an 8-bit frame
  // may drop that instance; deeper formats would still show it. An unknown format has to count as
  // deep, or a visible instance could be lost.
  const Case cases[] = {
      {0.5f, PF_PixelFormat_ARGB32, true, 16384, 128},
      {0.001f, PF_PixelFormat_ARGB32, false, 32, 0},
      {0.001f, PF_PixelFormat_ARGB64, true, 32, 0},
      {0.001f, PF_PixelFormat_ARGB128, true, 32, 0},
      {0.001f, PF_PixelFormat_INVALID, true, 32, 0},  // the smart pre-render knows no depth
      {0.0f, PF_PixelFormat_ARGB64, false, 0, 0},
  };
  for (bool alongPath : {true, false}) {
    for (const Case& c : cases) {
      const std::string what = std::string(alongPath ? "path" : "segment") + " taper " +
                               std::to_string(c.taper) + " format " + std::to_string(c.format);
      FramePlan plan = LinePlan(4);
      (alongPath ? plan.opacityAlongPath : plan.opacityAlongSegment) = Taper(c.taper);
      Ctx().pixel_format = c.format;
      const Placed p = Place(plan, 1);
      // The opacity fields are checked for instances that are not drawn too: they are worked out
      // first, and the decision to drop the instance follows from them.
      EXPECT_EQ(p.samples > 0, c.drawn) << what;
      EXPECT_EQ(plan.compositeMode.opacitySu, c.su) << what;
      EXPECT_EQ(plan.compositeMode.opacity, c.opacity) << what;
    }
  }
}

TEST_F(PlacementTest, SeamUnderMotionBlur) {
  // One instance from 80 % at the open time to 10 % at the close time: across the end.
  struct Case {
    const char* what;
    bool cyclePath, pathClosed;
    std::vector<double> positions;  // at five evenly spaced times; empty: not drawn
  };
  // On a closed path 0.8 to 0.1 is taken as 0.8 to 1.1, in steps of 0.075, and wrapped. On an open
  // one the end is held at 0.9999 instead, giving steps of 0.049975, so the blur does not sweep
  // back along the whole path. Without Cycle Path the instance is dropped.
  const Case cases[] = {
      {"closed: the short way across the seam", true, true, {0.8, 0.875, 0.95, 0.025, 0.1}},
      {"open: pinned to the end", true, false, {0.8, 0.849975, 0.89995, 0.949925, 0.9999}},
      {"closed without Cycle Path", false, true, {}},
      {"open without Cycle Path", false, false, {}},
  };
  for (const Case& c : cases) {
    FramePlan plan = LinePlan(1, 5);
    plan.motionBlur = true;
    plan.cyclePath = c.cyclePath;
    plan.pathClosed = c.pathClosed;
    plan.atOpen.segmentStart = 0.8f;
    plan.atClose.segmentStart = 0.1f;
    const Placed p = Place(plan, 0);
    ASSERT_EQ(p.matrices.size(), c.positions.size()) << c.what;
    for (size_t i = 0; i < c.positions.size(); ++i) {
      EXPECT_NEAR(p.matrices[i].mat[2][0] / 100, c.positions[i], 1e-5) << c.what << " " << i;
    }
  }
}

// While the samples lie close together fewer are used. A move of 7.5 over 16 samples is 7.5 / 15 =
// 0.5 per step, then 7.5 / 7 = 1.07 with 8, then 7.5 / 5 = 1.5 with 6, which is kept. A move below
// the threshold collapses to one sample.
TEST_F(PlacementTest, MotionBlurReductionFollowsTheMove) {
  struct Case {
    float move;  // output pixels over the shutter
    int32_t samples, placed;
  };
  const Case cases[] = {
      {0, 6, 1},       // still: one sample
      {0, 5, 5},       // five or fewer are never reduced
      {0.01f, 16, 1},  // under 1/16 pixel per step
      {1.5f, 8, 4},    // 0.21 pixels per step: halved, then too few to reduce again
      {7.5f, 16, 6},   // 0.5 per step: halved to 8, 1.07: cut by a quarter to 6, 1.5: kept
      {100, 16, 16},   // moves
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.move) + " px, " + std::to_string(c.samples);
    FramePlan plan = LinePlan(1, c.samples);
    plan.motionBlur = true;
    // The same rule as the plan's: 1 over the samples squared, to be compared with a squared
    // distance. For 16 samples it is 1/256, that is 1/16 pixel.
    plan.adaptThreshold = 1.0f / static_cast<float>(c.samples * c.samples);
    plan.atOpen.segmentStart = plan.atClose.segmentStart = 0.5f;
    plan.atClose.offsetX = c.move;
    // The reduction measures how far the layer's corners move, so the layer needs a size. Being 10
    // wide and centred, its corner lies 5 to the left of the path point at 50.
    SetLayerGeometry(plan, 10, 10, 1, 1, 1);
    const Placed p = Place(plan, 0);
    ASSERT_EQ(p.samples, c.placed) << what;
    // The first sample at the open time and the last at the close time, evenly between.
    EXPECT_NEAR(p.matrices.front().mat[2][0], 50 - 5, 1e-4) << what;
    // The remaining samples are spread over the whole shutter again, not simply cut off, so the
    // last one still shows the close time. A single sample has no interval to divide by.
    if (c.placed > 1) {
      for (int32_t i = 0; i < c.placed; ++i) {
        EXPECT_NEAR(p.matrices[i].mat[2][0], 45 + c.move * i / (c.placed - 1), 1e-3)
            << what << " sample " << i;
      }
    }
  }
}

TEST_F(PlacementTest, ACornerBeyondFloatRangeForbidsTheReduction) {
  // A still instance whose first corner lands beyond the float range (so its move is not a
  // number) while the other three stay within it: 9e38 - 6e38 - 6e38 is -3e38.
  FramePlan plan = LinePlan(1, 6);
  plan.motionBlur = true;
  plan.adaptThreshold = 1.0f / 36;
  // On this unit square the x values come out as 9e38, 3e38, -3e38 and 3e38. Only the first
  // exceeds a float's largest value of about 3.4e38.
  plan.layerCorners = {PathPoint{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  plan.baseMatrix.mat[0][0] = plan.baseMatrix.mat[1][0] = -6e38;
  plan.baseMatrix.mat[2][0] = 9e38;
  // A still instance with 6 samples would normally drop to 1. All 6 are kept because a move that
  // is not a number cannot show that the instance stands still.
  EXPECT_EQ(Place(plan, 0).samples, 6);
}

// The path runs in the direction (-1, 0), which is a half turn: both axes of the layer are
// reversed. A mirror image would turn only one of them round.
TEST_F(PlacementTest, AutoOrientFollowsTheDirectionOfTravel) {
  FramePlan plan = LinePlan(2);
  plan.autoOrient = true;
  plan.openPath = StraightPath({{100, 0}, {0, 0}});  // right to left
  for (const Placed& p : PlaceAll(plan)) {
    const PF_FloatMatrix& m = p.matrices[0];
    EXPECT_NEAR(m.mat[0][0], -1, 1e-6);
    EXPECT_NEAR(m.mat[0][1], 0, 1e-6);
    EXPECT_NEAR(m.mat[1][0], 0, 1e-6);
    EXPECT_NEAR(m.mat[1][1], -1, 1e-6);
  }
}

TEST_F(PlacementTest, AMovingMaskBlendsPointsAndDirections) {
  // A quarter along a line of 100 along x at the open time and, at the close time, along a
  // line of 200 from (0, 40) at (0.8, 0.6): the middle sample lies halfway between the two.
  FramePlan plan = LinePlan(1, 3);
  plan.motionBlur = true;
  plan.autoOrient = true;
  // Marks the mask as moving, so that samples are blended between the open path and the close path
  // set next.
  plan.pathAnimates = true;
  plan.closePath = StraightPath({{0, 40}, {160, 160}});
  plan.closeLength = plan.closePath->Length();
  ASSERT_FLOAT_EQ(plan.closeLength, 200);
  // The same fraction at both times, so all the movement comes from the mask and none from
  // travelling along it.
  plan.atOpen.segmentStart = plan.atClose.segmentStart = 0.25f;
  const Placed p = Place(plan, 0);
  ASSERT_EQ(p.samples, 3);
  struct Expected {
    double x, y, dx, dy;
  };
  // Averaging the directions (1, 0) and (0.8, 0.6) gives (0.9, 0.3), which is shorter than 1. It
  // has to be divided by its length, about 0.949, or the layer would shrink in the middle of the
  // blur.
  const double blend = std::sqrt(0.9 * 0.9 + 0.3 * 0.3);
  const Expected expected[] = {
      {25, 0, 1, 0}, {32.5, 35, 0.9 / blend, 0.3 / blend}, {40, 70, 0.8, 0.6}};
  for (size_t i = 0; i < 3; ++i) {
    const PF_FloatMatrix& m = p.matrices[i];
    EXPECT_NEAR(m.mat[2][0], expected[i].x, 1e-4) << "sample " << i;
    EXPECT_NEAR(m.mat[2][1], expected[i].y, 1e-4) << "sample " << i;
    // The layer's x axis along the direction, its y axis at right angles.
    EXPECT_NEAR(m.mat[0][0], expected[i].dx, 1e-6) << "sample " << i;
    EXPECT_NEAR(m.mat[0][1], expected[i].dy, 1e-6) << "sample " << i;
    EXPECT_NEAR(m.mat[1][0], -expected[i].dy, 1e-6) << "sample " << i;
    EXPECT_NEAR(m.mat[1][1], expected[i].dx, 1e-6) << "sample " << i;
  }
}

TEST_F(PlacementTest, RandomOffsetAndRotationOfTheInstancesEntry) {
  // Instance 1 of 2 at (50, 0): "Rotation" 30 plus 40 x its entry 0.75 makes 60 degrees;
  // the offset (10, 0) plus (8, 6) x its entry (0.5, -0.5) makes (14, -3). Entry 0 would
  // give other values.
  const double rad = 0.017453292519943295;
  const double c60 = std::cos(60 * rad), s60 = std::sin(60 * rad), c30 = std::cos(30 * rad);
  struct Case {
    const char* what;
    bool anchor, flip;
    double m[3][2];
  };
  // The offset (14, -3) is either added after the rotation, giving (50 + 14, -3), or turned by 60
  // degrees first, giving (14 cos 60 + 3 sin 60, 14 sin 60 - 3 cos 60) from the path point.
  const Case cases[] = {
      {"Position: offset after the rotation", false, false, {{c60, s60}, {-s60, c60}, {64, -3}}},
      {"Anchor Point: the offset turns with the instance",
       true,
       false,
       {{c60, s60}, {-s60, c60}, {50 + 14 * c60 + 3 * s60, 14 * s60 - 3 * c60}}},
      // The flip follows "Rotation" alone: cos 30, not cos 60.
      {"Flip Y On Rotation", false, true, {{c60, s60}, {-s60 * c30, c60 * c30}, {64, -3}}},
  };
  for (const Case& c : cases) {
    FramePlan plan = LinePlan(2);
    plan.offsetAtAnchor = c.anchor;
    plan.flipYOnRotation = c.flip;
    plan.atOpen.rotation = 30;
    plan.atOpen.rotationRandom = 40;
    plan.atOpen.offsetX = 10;
    plan.atOpen.offsetRandomX = 8;
    plan.atOpen.offsetRandomY = 6;
    plan.atClose = plan.atOpen;
    plan.useRandomOffset = plan.useRandomRotation = true;
    plan.randomOffset.count = plan.randomRotation.count = 2;
    plan.randomOffset.values = {{-1, 1}, {0.5f, -0.5f}};
    plan.randomRotation.values = {-0.25f, 0.75f};
    const Placed p = Place(plan, 1);
    ASSERT_EQ(p.samples, 1) << c.what;
    const PF_FloatMatrix& m = p.matrices[0];
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 2; ++col) {
        EXPECT_DOUBLE_EQ(m.mat[row][col], c.m[row][col])
            << c.what << " [" << row << "][" << col << "]";
      }
      // The third column stays 0, 0, 1, so the matrix remains a plain 2D transform without
      // perspective.
      EXPECT_EQ(m.mat[row][2], row == 2 ? 1 : 0) << c.what << " row " << row;
    }
  }
}

TEST_F(PlacementTest, OffsetModesWithRotation) {
  struct Case {
    bool anchor;
    double dx, dy;  // the layer's centre from the path point
  };
  // An offset of 100 along x with a rotation of 90 degrees: at the anchor point it turns with the
  // layer and ends up at (0, 100); as a position it stays (100, 0).
  for (const Case& c : {Case{true, 0, 100}, Case{false, 100, 0}}) {
    FramePlan plan = LinePlan(1);
    plan.offsetAtAnchor = c.anchor;
    plan.atOpen.rotation = 90;
    plan.atOpen.offsetX = 100;
    plan.atClose = plan.atOpen;
    SetLayerGeometry(plan, 200, 100, 1, 1, 1);
    const PF_FloatMatrix m = Place(plan, 0).matrices.at(0);
    // The centre (100, 50) of the 200 by 100 layer is sent through the matrix as a row vector. The
    // path point is (0, 0), so the result is the offset alone.
    const double cx = 100 * m.mat[0][0] + 50 * m.mat[1][0] + m.mat[2][0];
    const double cy = 100 * m.mat[0][1] + 50 * m.mat[1][1] + m.mat[2][1];
    EXPECT_NEAR(cx, c.dx, 1e-9) << (c.anchor ? "anchor point" : "position");
    EXPECT_NEAR(cy, c.dy, 1e-9) << (c.anchor ? "anchor point" : "position");
  }
}

// Every step of the transform at once, against the same transform written out as a
// sequence of point operations.
TEST_F(PlacementTest, ComposesTheWholeTransform) {
  // The settings are chosen so that no step is neutral by itself: direction, rotation, twist,
  // flip, offset, taper, pixel aspect and resolution all change the result, and a step left out or
  // done in the wrong order moves the points.
  FramePlan plan = LinePlan(4);
  plan.openPath = StraightPath({{0, 0}, {60, 80}});  // length 100, at 53.13 degrees
  plan.openLength = plan.closeLength = plan.openPath->Length();
  plan.autoOrient = true;
  plan.atOpen.scale = 2;
  plan.atOpen.rotation = 20;
  plan.atOpen.twistStart = 0;
  plan.atOpen.twistEnd = 40;  // 10 more at a quarter of the path
  plan.atOpen.offsetX = 10;
  plan.atOpen.offsetY = 5;
  plan.atClose = plan.atOpen;
  plan.flipYOnRotation = true;
  plan.sizeAlongPath = Taper(0.5f);
  // Half resolution, pixel aspect 2: working units are output * (2, 2) / (aspect, 1).
  const double aspect = 2, ds = 0.5;
  plan.outScaleX = ds / aspect;
  plan.outScaleY = ds;
  SetLayerGeometry(plan, 40, 20, aspect, ds, ds);
  const PF_FloatMatrix m = Place(plan, 1).matrices.at(0);

  const double pi = std::acos(-1.0);
  // The turn is the rotation of 20 plus a quarter of the twist of 40. The path's direction is kept
  // apart because it is applied later, after the offset.
  const double turn = 30 * pi / 180, path = std::atan2(80.0, 60.0);
  const double px = 15, py = 20;  // a quarter along the path
  // Three points that are not on one line determine a 2D affine transform completely, so agreement
  // here means that the whole matrix agrees.
  for (const auto& [x, y] : {std::pair{0.0, 0.0}, {40.0, 0.0}, {13.0, 7.0}}) {
    double wx = (x - 20) * aspect / ds, wy = (y - 10) / ds;  // centred working units
    wx *= 2 * 0.5;                                           // scale and taper size
    // The flip uses the cosine of the rotation with the twist included; the random part of the
    // rotation, tested earlier, does not enter into it.
    wy *= 2 * 0.5 * std::cos(turn);                          // flipped by the rotation
    const double rx = wx * std::cos(turn) - wy * std::sin(turn) + 10;
    const double ry = wx * std::sin(turn) + wy * std::cos(turn) + 5;
    // The path's direction turns the offset as well, since the offset was added before this step;
    // the path point comes last.
    const double ox = rx * std::cos(path) - ry * std::sin(path) + px;
    const double oy = rx * std::sin(path) + ry * std::cos(path) + py;
    const double gotX = x * m.mat[0][0] + y * m.mat[1][0] + m.mat[2][0];
    const double gotY = x * m.mat[0][1] + y * m.mat[1][1] + m.mat[2][1];
    // Working units go back to output pixels: half resolution halves both axes, and the aspect of
    // 2 halves x once more.
    EXPECT_NEAR(gotX, ox * ds / aspect, 1e-4) << x << ", " << y;
    EXPECT_NEAR(gotY, oy * ds, 1e-4) << x << ", " << y;
  }
}

// A value that is NaN or infinite, wherever it enters, makes the instance undrawn and is not an
// error: Place still expects PF_Err_NONE, so one bad instance does not end the frame.
TEST_F(PlacementTest, NonNumbersAreNotDrawn) {
  struct Case {
    const char* what;
    std::function<void(FramePlan&)> set;
  };
  const Case cases[] = {
      {"position", [](FramePlan& p) { p.atOpen.segmentStart = kNaN; }},
      {"infinite position", [](FramePlan& p) { p.atOpen.segmentStart = kInf; }},
      {"close-time position",
       [](FramePlan& p) {
         p.motionBlur = true;
         p.atClose.segmentLength = kNaN;
       }},
      {"offset", [](FramePlan& p) { p.atOpen.offsetX = kNaN; }},
      {"scale", [](FramePlan& p) { p.atOpen.scale = kInf; }},
      {"rotation", [](FramePlan& p) { p.atOpen.rotation = kNaN; }},
      {"opacity",
       [](FramePlan& p) {
         p.opacity = kNaN;
         // The taper makes the placement work the opacity out from the base value, so the NaN
         // reaches the result instead of the full opacity already stored.
         p.opacityAlongPath = Taper(0.5f);
       }},
      {"close-time offset under motion blur",
       [](FramePlan& p) {
         // The close snapshot matters only under motion blur, so the flag is needed for the NaN in
         // it to have an effect.
         p.motionBlur = true;
         p.atClose.offsetY = kNaN;
       }},
  };
  for (const Case& c : cases) {
    FramePlan plan = LinePlan(4, 3);
    // Wrapping is switched on so that a bad position is not simply dropped as lying off the path;
    // it has to be recognised for what it is.
    plan.cyclePath = true;
    c.set(plan);
    const Placed p = Place(plan, 1);
    EXPECT_LE(p.samples, 0) << c.what;
  }
}

TEST_F(PlacementTest, PlacementErrors) {
  FramePlan noRoom = LinePlan(4);
  noRoom.matrices.clear();
  // With no room for even one matrix the placement reports an error, and the sample count is -1,
  // not one left over from earlier.
  EXPECT_EQ(Place(noRoom, 0, PF_Err_OUT_OF_MEMORY).samples, -1);

  // The sampler's error ends the sequence at once.
  FramePlan noPath = LinePlan(4);
  // Without a path there is no point to sample. The error has to come out of the sequence
  // unchanged, before the callback has been called once.
  noPath.openPath.reset();
  int visited = 0;
  EXPECT_EQ(ForEachInstance(noPath, Ctx(),
                            [&](int32_t) {
                              ++visited;
                              return PF_Err_NONE;
                            }),
            1026);
  EXPECT_EQ(visited, 0);

  // So does the caller's.
  FramePlan line = LinePlan(4);
  // The callback fails at instance 1 of 4, and its own error code becomes the result of the whole
  // sequence.
  EXPECT_EQ(ForEachInstance(line, Ctx(),
                            [&](int32_t n) { return n == 1 ? PF_Err_INTERNAL_STRUCT_DAMAGED : 0; }),
            PF_Err_INTERNAL_STRUCT_DAMAGED);

  FramePlan none = LinePlan(4);
  none.count = 0;
  // A count of 0 is no error for a single placement: it ends with -1 samples, before the index is
  // worked out, as a remainder by zero is undefined.
  EXPECT_EQ(Place(none, 3).samples, -1);  // no instances: nothing to take a remainder by
}

}  // namespace
}  // namespace tavro
