// The host's masks: interpolation between keys, and the path suites' conventions and
// accounting.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/core/module.h"
#include "host/masks/mask_server.h"
#include "tests/test_module.h"

namespace tavro::host {
namespace {

// Checks which vertices a Mask gives at a time, and how the host's path query and path data suites
// serve those vertices to a caller. The suite tests share a fixture that acquires both suites from
// one host, hands masks to the server with SetMasks, checks a path out by its ID, reads it and
// checks it back in. IDs count from 1 in the order the masks were set. A path pointer is good only
// between its checkout and its check-in, and the server's counters show whether the two were
// paired.
MaskVertex On(double x, double y) { return {x, y, x, y, x, y}; }

// Each key carries its own vertex list, so the keys of one mask may differ in count. Masks are
// closed unless a test passes false.
Mask Keyed(std::vector<MaskKey> keys, bool closed = true) {
  Mask m;
  m.closed = closed;
  m.keys = std::move(keys);
  return m;
}

TEST(Mask, AtInterpolatesMatchingKeysAndHoldsAcrossACountChange) {
  // Keys 0 and 1 have two vertices and keys 2 and 3 have three, so the only change of count lies
  // between seconds 1 and 2.
  const Mask m = Keyed({{0, {{0, 0, -1, 0, 1, 0}, On(10, 0)}},
                        {1, {{10, 20, 5, 20, 15, 20}, On(30, 40)}},
                        {2, {On(0, 0), On(1, 1), On(2, 2)}},
                        {3, {On(9, 9), On(9, 9), On(9, 9)}}});
  struct Case {
    double seconds;
    std::vector<MaskVertex> expected;
  };
  // At 0.25 the first vertex has x = 0 + 0.25 * 10 = 2.5 and tangent values -1 + 0.25 * 6 = 0.5
  // and 1 + 0.25 * 14 = 4.5. Tangents are blended as absolute positions, just like the points.
  const Case cases[] = {
      {-5, {{0, 0, -1, 0, 1, 0}, On(10, 0)}},          // before the first key
      {0.25, {{2.5, 5, 0.5, 5, 4.5, 5}, On(15, 10)}},  // every coordinate blended
      {1.5, {{10, 20, 5, 20, 15, 20}, On(30, 40)}},    // 2 vertices to 3: held
      {2, {On(0, 0), On(1, 1), On(2, 2)}},             // until the next key itself
      {2.5, {On(4.5, 4.5), On(5, 5), On(5.5, 5.5)}},
      {9, {On(9, 9), On(9, 9), On(9, 9)}},  // after the last key
  };
  for (const Case& c : cases) {
    const std::vector<MaskVertex> got = m.At(c.seconds);
    // The sizes must agree before the loop, which indexes both lists by the size of got.
    ASSERT_EQ(got.size(), c.expected.size()) << c.seconds;
    for (size_t i = 0; i < got.size(); ++i) {
      const MaskVertex &g = got[i], &e = c.expected[i];
      const std::string at = std::to_string(c.seconds) + " [" + std::to_string(i) + "]";
      EXPECT_DOUBLE_EQ(g.x, e.x) << at;
      EXPECT_DOUBLE_EQ(g.y, e.y) << at;
      EXPECT_DOUBLE_EQ(g.in_x, e.in_x) << at;
      EXPECT_DOUBLE_EQ(g.in_y, e.in_y) << at;
      EXPECT_DOUBLE_EQ(g.out_x, e.out_x) << at;
      EXPECT_DOUBLE_EQ(g.out_y, e.out_y) << at;
    }
  }
  // A mask without keys has no first key to hold, so it must give an empty list.
  EXPECT_TRUE(Mask{}.At(0).empty());
}

// Calls the suites as the module does, through the host's basic suite.
class MaskServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const void* q = nullptr;
    const void* d = nullptr;
    // A fatal failure here keeps the test body from running, so no test calls through a null suite
    // pointer.
    ASSERT_EQ(host_.suites().Acquire(kPFPathQuerySuite, 1, &q), kSPNoError);
    ASSERT_EQ(host_.suites().Acquire(kPFPathDataSuite, 1, &d), kSPNoError);
    query_ = static_cast<const PF_PathQuerySuite1*>(q);
    data_ = static_cast<const PF_PathDataSuite1*>(d);
  }

  // The path starts out null and a failed call does not stop the test, so callers that depend on
  // the path check it themselves. Each path obtained here must be checked in under the same ID.
  PF_PathOutlinePtr Checkout(PF_PathID id, A_long time = 0, A_u_long scale = 30) {
    PF_PathOutlinePtr path = nullptr;
    EXPECT_EQ(query_->PF_CheckoutPath(ref(), id, time, 1, scale, &path), PF_Err_NONE);
    return path;
  }
  PF_ProgPtr ref() { return host_.In().effect_ref; }

  Host host_{test::BuiltModule()};
  // Built from host_, so it must stay declared after it: members are constructed in declaration
  // order and destroyed in reverse.
  MaskServer server_{host_};
  const PF_PathQuerySuite1* query_ = nullptr;
  const PF_PathDataSuite1* data_ = nullptr;
};

TEST_F(MaskServerTest, ClosedMasksCountTheClosingSegment) {
  const std::vector<MaskVertex> three = {On(0, 0), On(10, 0), On(10, 10)};
  server_.SetMasks(
      {Keyed({{0, three}}, true), Keyed({{0, three}}, false), Keyed({{0, {On(5, 5)}}}, true)});
  struct Case {
    PF_PathID id;
    A_long segments;
    PF_Boolean open;
  };
  for (const Case& c : {Case{1, 3, false}, Case{2, 2, true}, Case{3, 0, false}}) {
    PF_PathOutlinePtr path = Checkout(c.id);
    ASSERT_NE(path, nullptr) << c.id;
    // Both results start at values no case expects, so a call that reports success without writing
    // its result is caught.
    A_long segments = -1;
    PF_Boolean open = 2;
    ASSERT_EQ(data_->PF_PathNumSegments(ref(), path, &segments), PF_Err_NONE);
    ASSERT_EQ(data_->PF_PathIsOpen(ref(), path, &open), PF_Err_NONE);
    EXPECT_EQ(segments, c.segments) << c.id;
    EXPECT_EQ(open, c.open) << c.id;
    PF_PathVertex last{}, first{};
    ASSERT_EQ(data_->PF_PathVertexInfo(ref(), path, 0, &first), PF_Err_NONE);
    ASSERT_EQ(data_->PF_PathVertexInfo(ref(), path, segments, &last), PF_Err_NONE) << c.id;
    // For ID 1, index 3 wraps round to vertex 0. For ID 2, index 2 is the third vertex, (10, 10),
    // expected as 10.5 after the half pixel is added. For ID 3 there is no segment, and index 0 is
    // the only vertex.
    const MaskVertex& expectedLast = c.open ? three[2] : (c.id == 3 ? On(5, 5) : three[0]);
    EXPECT_DOUBLE_EQ(last.x, expectedLast.x + 0.5) << c.id;  // index segmentCount
    EXPECT_DOUBLE_EQ(last.y, expectedLast.y + 0.5) << c.id;
    PF_PathVertex beyond{};
    // The valid indices run from 0 to the segment count inclusive, so the first one refused is a
    // step beyond that.
    EXPECT_EQ(data_->PF_PathVertexInfo(ref(), path, segments + 1, &beyond), PF_Err_INVALID_INDEX);
    EXPECT_EQ(data_->PF_PathVertexInfo(ref(), path, -1, &beyond), PF_Err_INVALID_INDEX);
    EXPECT_EQ(query_->PF_CheckinPath(ref(), c.id, false, path), PF_Err_NONE);
  }
  EXPECT_EQ(server_.OutstandingPaths(), 0);
}

TEST_F(MaskServerTest, PathsAreServedAtTheRequestedTimeAndResolution) {
  // Keys in seconds; the module asks in time_scale units (30 per second here).
  server_.SetMasks({Keyed({{0, {On(0, 0), On(100, 0)}}, {1, {On(0, 60), On(100, 60)}}}, false)});
  host_.In().downsample_x = {1, 2};
  host_.In().downsample_y = {1, 4};
  host_.In().pixel_aspect_ratio = {2, 1};  // layer pixels: aspect does not move them
  // Time 15 at 30 units per second is 0.5 seconds, half-way between the keys, so y is 30 in layer
  // pixels. The downsampled results are 100 / 2 + 0.5 = 50.5 and 30 / 4 + 0.5 = 8.
  PF_PathOutlinePtr path = Checkout(1, 15, 30);
  PF_PathVertex v{};
  ASSERT_EQ(data_->PF_PathVertexInfo(ref(), path, 1, &v), PF_Err_NONE);
  EXPECT_DOUBLE_EQ(v.x, 100 * 0.5 + 0.5);
  EXPECT_DOUBLE_EQ(v.y, 30 * 0.25 + 0.5);
  EXPECT_DOUBLE_EQ(v.tan_out_x, v.x);  // tangents absolute, in the same pixels
  EXPECT_EQ(query_->PF_CheckinPath(ref(), 1, false, path), PF_Err_NONE);

  // Starts as a non-null value that is never dereferenced, so finding null afterwards proves that
  // the refused checkout cleared it. A time scale of 0 cannot be turned into seconds.
  PF_PathOutlinePtr none = reinterpret_cast<PF_PathOutlinePtr>(1);
  EXPECT_EQ(query_->PF_CheckoutPath(ref(), 1, 0, 1, 0, &none), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(none, nullptr);
}

TEST_F(MaskServerTest, MisusesAreCountedAndRefused) {
  server_.SetMasks({Keyed({{0, {On(0, 0), On(1, 1)}}}), Keyed({{0, {On(0, 0), On(1, 1)}}})});
  PF_PathOutlinePtr path = Checkout(1);
  EXPECT_EQ(query_->PF_CheckinPath(ref(), 2, false, path), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(server_.Misuses(), 1) << "check-in under another ID";
  // A refused check-in leaves the path outstanding, so it can still be returned under its own ID.
  EXPECT_EQ(server_.OutstandingPaths(), 1);
  EXPECT_EQ(query_->PF_CheckinPath(ref(), 1, false, path), PF_Err_NONE);
  EXPECT_EQ(query_->PF_CheckinPath(ref(), 1, false, path), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(server_.Misuses(), 2) << "second check-in";
  PF_Boolean open = 0;
  EXPECT_EQ(data_->PF_PathIsOpen(ref(), path, &open), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(server_.Misuses(), 3) << "query after check-in: " << server_.LastMisuse();
  // Refused calls raise only the misuse count: of three check-ins tried, one is counted.
  EXPECT_EQ(server_.Checkouts(), 1);
  EXPECT_EQ(server_.Checkins(), 1);
}

TEST_F(MaskServerTest, InjectedFaultsAreCountedAndACheckinFaultStillTakesThePathBack) {
  server_.SetMasks({Keyed({{0, {On(0, 0), On(1, 1)}}})});
  // Only the first checkout is made to fail; the one through Checkout below is the second and must
  // succeed.
  host_.faults().FailNth(kind::kPathCheckout, 1, PF_Err_OUT_OF_MEMORY);
  PF_PathOutlinePtr path = nullptr;
  EXPECT_EQ(query_->PF_CheckoutPath(ref(), 1, 0, 1, 30, &path), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(path, nullptr);
  path = Checkout(1);
  host_.faults().FailNth(kind::kPathCheckin, 1, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(query_->PF_CheckinPath(ref(), 1, false, path), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(server_.OutstandingPaths(), 0);
  // Injected failures count as calls too: one failed and one successful checkout make two.
  EXPECT_EQ(host_.faults().Count(kind::kPathCheckout), 2);
  EXPECT_EQ(host_.faults().Count(kind::kPathCheckin), 1);
}

TEST_F(MaskServerTest, ListsTheLayersMasks) {
  server_.SetMasks({Keyed({{0, {On(0, 0)}}}), Keyed({{0, {On(0, 0)}}}, false)});
  A_long n = 0;
  ASSERT_EQ(query_->PF_NumPaths(ref(), &n), PF_Err_NONE);
  EXPECT_EQ(n, 2);
  PF_PathID id = 0;
  // Indices count from 0 and IDs from 1, so index 1 gives ID 2 and index 2 is already out of
  // range.
  ASSERT_EQ(query_->PF_PathInfo(ref(), 1, &id), PF_Err_NONE);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(query_->PF_PathInfo(ref(), 2, &id), PF_Err_INVALID_INDEX);
  PF_Boolean inverted = 0;
  // This query takes a mask's ID instead of a checked-out path, so it needs no checkout; with two
  // masks, ID 3 does not exist.
  EXPECT_EQ(data_->PF_PathIsInverted(ref(), 3, &inverted), PF_Err_INVALID_INDEX);
}

}  // namespace
}  // namespace tavro::host
