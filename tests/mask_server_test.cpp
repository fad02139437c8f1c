// The host's masks: interpolation between keys, the path suites' conventions and accounting,
// and masks in project files.
#include "host/mask_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/module.h"
#include "host/project_masks.h"
#include "tests/test_module.h"

namespace tavro::host {
namespace {

using nlohmann::json;

// Both tangents lie on the vertex, so neighbouring vertices made this way are joined by straight
// lines.
MaskVertex On(double x, double y) { return {x, y, x, y, x, y}; }

const TimeBase k30fps{30, 1};
// Times are 32-bit counts of 1/30000 second here, and a frame is 1001 of them. Frame 2145338 is
// 2147483338, which still fits below 2147483647; one frame more does not.
const TimeBase kNtsc{30000, 1001};  // 29.97 fps: the module's times reach 2145338 frames

// A mask of n vertices, open or closed.
json MaskOf(size_t n, bool closed) {
  // In nlohmann's initializer lists, pairs that start with a string make an object, whereas {i, 0}
  // starts with a number and makes the array [i, 0]. Both forms are relied on here.
  json m = {{"closed", closed}, {"vertices", json::array()}};
  for (size_t i = 0; i < n; ++i) m["vertices"].push_back({i, 0});
  return json::array({m});
}

// Keys are taken in the order given, so callers list them by time. Masks are closed unless the
// caller says otherwise.
Mask Keyed(std::vector<MaskKey> keys, bool closed = true) {
  Mask m;
  m.closed = closed;
  m.keys = std::move(keys);
  return m;
}

// Two neighbouring keys are blended only if they have equally many vertices, since the vertices
// are paired by index. Otherwise the earlier key holds until the later one's own time.
TEST(Mask, AtInterpolatesMatchingKeysAndHoldsAcrossACountChange) {
  const Mask m = Keyed({{0, {{0, 0, -1, 0, 1, 0}, On(10, 0)}},
                        {1, {{10, 20, 5, 20, 15, 20}, On(30, 40)}},
                        {2, {On(0, 0), On(1, 1), On(2, 2)}},
                        {3, {On(9, 9), On(9, 9), On(9, 9)}}});
  struct Case {
    double seconds;
    std::vector<MaskVertex> expected;
  };
  // At 0.25 the in tangent goes from -1 a quarter of the way to 5, giving 0.5, and the out tangent
  // from 1 towards 15, giving 4.5. At 2.5 the x values 0, 1 and 2 are halfway to 9: 4.5, 5 and
  // 5.5.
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
  // A mask without keys yields no vertices instead of reading a first key that is not there.
  EXPECT_TRUE(Mask{}.At(0).empty());
}

// Calls the suites as the module does, through the host's basic suite.
class MaskServerTest : public ::testing::Test {
 protected:
  // GoogleTest's ASSERT macros return from the function, which a constructor does not allow, so
  // the suites are fetched here. The tests can then use query_ and data_ without checking them.
  void SetUp() override {
    const void* q = nullptr;
    const void* d = nullptr;
    ASSERT_EQ(host_.suites().Acquire(kPFPathQuerySuite, 1, &q), kSPNoError);
    ASSERT_EQ(host_.suites().Acquire(kPFPathDataSuite, 1, &d), kSPNoError);
    query_ = static_cast<const PF_PathQuerySuite1*>(q);
    data_ = static_cast<const PF_PathDataSuite1*>(d);
  }

  // The time in seconds is time / scale, so 15 at scale 30 asks for 0.5 s. A failure is recorded
  // here, but the caller still gets a null path and must give back any other under the same ID.
  PF_PathOutlinePtr Checkout(PF_PathID id, A_long time = 0, A_u_long scale = 30) {
    PF_PathOutlinePtr path = nullptr;
    EXPECT_EQ(query_->PF_CheckoutPath(ref(), id, time, 1, scale, &path), PF_Err_NONE);
    return path;
  }
  PF_ProgPtr ref() { return host_.In().effect_ref; }

  // server_ is built on host_ and so must be declared after it; it is also destroyed first.
  Host host_{test::BuiltModule()};
  MaskServer server_{host_};
  const PF_PathQuerySuite1* query_ = nullptr;
  const PF_PathDataSuite1* data_ = nullptr;
};

// Three vertices make 3 segments when closed and 2 when open. A single vertex makes none even when
// closed, as there is nothing to close to.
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
    // Starting values that no correct answer has, so an output the suite left unwritten cannot
    // pass for a result.
    A_long segments = -1;
    PF_Boolean open = 2;
    ASSERT_EQ(data_->PF_PathNumSegments(ref(), path, &segments), PF_Err_NONE);
    ASSERT_EQ(data_->PF_PathIsOpen(ref(), path, &open), PF_Err_NONE);
    EXPECT_EQ(segments, c.segments) << c.id;
    EXPECT_EQ(open, c.open) << c.id;
    PF_PathVertex last{}, first{};
    // Index 0 is valid even for the mask with no segments, whose only vertex is both first and
    // last.
    ASSERT_EQ(data_->PF_PathVertexInfo(ref(), path, 0, &first), PF_Err_NONE);
    ASSERT_EQ(data_->PF_PathVertexInfo(ref(), path, segments, &last), PF_Err_NONE) << c.id;
    // Index segments is the end of the last segment: vertex 0 again for the closed triangle, so
    // (0.5, 0.5) is served, and vertex 2 for the open one, so (10.5, 10.5).
    const MaskVertex& expectedLast = c.open ? three[2] : (c.id == 3 ? On(5, 5) : three[0]);
    EXPECT_DOUBLE_EQ(last.x, expectedLast.x + 0.5) << c.id;  // index segmentCount
    EXPECT_DOUBLE_EQ(last.y, expectedLast.y + 0.5) << c.id;
    PF_PathVertex beyond{};
    // Valid indices run from 0 to segments inclusive, so one past that and -1 are both refused.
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
  // 15 of 30 units is 0.5 s, halfway between the keys, so y has moved from 0 to 30.
  PF_PathOutlinePtr path = Checkout(1, 15, 30);
  PF_PathVertex v{};
  ASSERT_EQ(data_->PF_PathVertexInfo(ref(), path, 1, &v), PF_Err_NONE);
  // Gives 50.5 and, below, 30 * 0.25 + 0.5 = 8. The different factors expose a swap of the axes,
  // and the aspect of 2 would show if it were wrongly applied to x.
  EXPECT_DOUBLE_EQ(v.x, 100 * 0.5 + 0.5);
  EXPECT_DOUBLE_EQ(v.y, 30 * 0.25 + 0.5);
  EXPECT_DOUBLE_EQ(v.tan_out_x, v.x);  // tangents absolute, in the same pixels
  EXPECT_EQ(query_->PF_CheckinPath(ref(), 1, false, path), PF_Err_NONE);

  // Starts as a non-null value so that the check below shows the failing call itself cleared it. A
  // time scale of 0 gives no time in seconds and is refused.
  PF_PathOutlinePtr none = reinterpret_cast<PF_PathOutlinePtr>(1);
  EXPECT_EQ(query_->PF_CheckoutPath(ref(), 1, 0, 1, 0, &none), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(none, nullptr);
}

TEST_F(MaskServerTest, MisusesAreCountedAndRefused) {
  server_.SetMasks({Keyed({{0, {On(0, 0), On(1, 1)}}}), Keyed({{0, {On(0, 0), On(1, 1)}}})});
  PF_PathOutlinePtr path = Checkout(1);
  // The path was checked out under ID 1. The refusal counts as a misuse and leaves the path out,
  // so the correct check-in after it still succeeds.
  EXPECT_EQ(query_->PF_CheckinPath(ref(), 2, false, path), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(server_.Misuses(), 1) << "check-in under another ID";
  EXPECT_EQ(server_.OutstandingPaths(), 1);
  EXPECT_EQ(query_->PF_CheckinPath(ref(), 1, false, path), PF_Err_NONE);
  EXPECT_EQ(query_->PF_CheckinPath(ref(), 1, false, path), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(server_.Misuses(), 2) << "second check-in";
  PF_Boolean open = 0;
  // The path has gone back by now, so even a harmless question about it is a misuse.
  EXPECT_EQ(data_->PF_PathIsOpen(ref(), path, &open), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(server_.Misuses(), 3) << "query after check-in: " << server_.LastMisuse();
  EXPECT_EQ(server_.Checkouts(), 1);
  // Only the accepted check-in counts, so Checkins can be compared with Checkouts while refused
  // calls show up under Misuses.
  EXPECT_EQ(server_.Checkins(), 1);
}

TEST_F(MaskServerTest, InjectedFaultsAreCountedAndACheckinFaultStillTakesThePathBack) {
  server_.SetMasks({Keyed({{0, {On(0, 0), On(1, 1)}}})});
  // Only the first checkout fails, and it hands out no path; the next one, through Checkout, goes
  // through normally.
  host_.faults().FailNth(kind::kPathCheckout, 1, PF_Err_OUT_OF_MEMORY);
  PF_PathOutlinePtr path = nullptr;
  EXPECT_EQ(query_->PF_CheckoutPath(ref(), 1, 0, 1, 30, &path), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(path, nullptr);
  path = Checkout(1);
  host_.faults().FailNth(kind::kPathCheckin, 1, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(query_->PF_CheckinPath(ref(), 1, false, path), PF_Err_INTERNAL_STRUCT_DAMAGED);
  // The error is reported but the path is no longer out, so a caller must not repeat a check-in
  // that failed this way.
  EXPECT_EQ(server_.OutstandingPaths(), 0);
  // The failed call is counted along with the good one. This is why FailNth can address a call by
  // its number.
  EXPECT_EQ(host_.faults().Count(kind::kPathCheckout), 2);
  EXPECT_EQ(host_.faults().Count(kind::kPathCheckin), 1);
}

TEST_F(MaskServerTest, ListsTheLayersMasks) {
  server_.SetMasks({Keyed({{0, {On(0, 0)}}}), Keyed({{0, {On(0, 0)}}}, false)});
  A_long n = 0;
  ASSERT_EQ(query_->PF_NumPaths(ref(), &n), PF_Err_NONE);
  EXPECT_EQ(n, 2);
  PF_PathID id = 0;
  // PF_PathInfo takes an index from 0 and returns an ID from 1: index 1 is mask 2, and index 2 is
  // past the end of two masks.
  ASSERT_EQ(query_->PF_PathInfo(ref(), 1, &id), PF_Err_NONE);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(query_->PF_PathInfo(ref(), 2, &id), PF_Err_INVALID_INDEX);
  PF_Boolean inverted = 0;
  // This call takes an ID, not a path or an index, so 3 is the first one that names no mask here.
  EXPECT_EQ(data_->PF_PathIsInverted(ref(), 3, &inverted), PF_Err_INVALID_INDEX);
}

TEST(ProjectMasks, ReadsTangentsKeyframesAndDefaultsAndWritesThemBack) {
  // The first mask mixes the three ways to write a vertex: with tangents, as a bare pair, and as
  // an object without tangents. The second lists its keyframes backwards and leaves out the name
  // and both flags.
  const json in = json::parse(R"([
    {"name": "Outline", "closed": false, "inverted": true,
     "vertices": [{"x": 10, "y": 20, "in": [5, 20], "out": [15, 25]}, [30, 40], {"x": 1, "y": 2}]},
    {"keyframes": [{"frame": 45, "vertices": [[0, 0], [9, 9]]},
                   {"frame": 15, "vertices": [[1, 1], [8, 8]]}]}
  ])");
  std::vector<Mask> masks;
  std::string error;
  ASSERT_TRUE(MasksFromJson(in, k30fps, "layers[0].masks", &masks, &error)) << error;
  ASSERT_EQ(masks.size(), 2u);
  const Mask& a = masks[0];
  EXPECT_EQ(a.name, "Outline");
  EXPECT_FALSE(a.closed);
  EXPECT_TRUE(a.inverted);
  ASSERT_EQ(a.keys.size(), 1u);
  const MaskVertex& v = a.keys[0].vertices[0];
  EXPECT_EQ(std::vector<double>({v.x, v.y, v.in_x, v.in_y, v.out_x, v.out_y}),
            std::vector<double>({10, 20, 5, 20, 15, 25}));
  const MaskVertex& w = a.keys[0].vertices[1];  // no tangents: on the vertex
  EXPECT_EQ(std::vector<double>({w.in_x, w.in_y, w.out_x, w.out_y}),
            std::vector<double>({30, 40, 30, 40}));
  const Mask& b = masks[1];
  // A missing name is made from the mask's position, counted from 1.
  EXPECT_EQ(b.name, "Mask 2");
  EXPECT_TRUE(b.closed);
  EXPECT_FALSE(b.inverted);
  ASSERT_EQ(b.keys.size(), 2u);  // sorted by time, frames in seconds
  // Frame 15 at 30 fps is 0.5 s and frame 45 is 1.5 s. The vertex checked below shows that sorting
  // moved the vertices along with their times.
  EXPECT_DOUBLE_EQ(b.keys[0].seconds, 0.5);
  EXPECT_DOUBLE_EQ(b.keys[1].seconds, 1.5);
  EXPECT_EQ(b.keys[0].vertices[0].x, 1);

  const json out = MasksToJson(masks, k30fps);
  EXPECT_EQ(out[1]["keyframes"][0]["frame"], 15);
  // Tangents that lie on the vertex are left out when writing, since reading puts them back there
  // by default.
  EXPECT_FALSE(out[0]["vertices"][1].contains("in"));
  std::vector<Mask> again;
  ASSERT_TRUE(MasksFromJson(out, k30fps, "masks", &again, &error)) << error << "\n" << out.dump();
  // Comparing the written forms covers names, flags, keys and tangents at once, without an
  // equality operator for Mask.
  EXPECT_EQ(MasksToJson(again, k30fps), out);
}

TEST(ProjectMasks, BadMasksGetOneMessageNamingThePlace) {
  struct Case {
    json masks;
    // Per case, because the frame rate decides which keyframes are allowed: without a positive
    // rate a frame has no time in seconds, and the furthest frame depends on the rate.
    TimeBase time;
    const char* message;
  };
  // Each case expects a single message that starts with the caller's prefix and leads down to the
  // faulty value by key and index. The vertex limit is on entries after closing: 9998 closed make
  // 9999, and 9999 closed would make 10000.
  const Case cases[] = {
      {json::parse(R"({"vertices": []})"), k30fps,
       "L.masks: expected an array of masks, got object"},
      {json::parse("[3]"), k30fps, "L.masks[0]: expected a mask object, got number"},
      {json::parse(R"([{"name": "m"}])"), k30fps,
       "L.masks[0]: has no vertices (give \"vertices\" or \"keyframes\")"},
      {json::parse(R"([{"vertices": []}])"), k30fps,
       "L.masks[0].vertices: a mask needs at least one vertex"},
      {MaskOf(10000, false), k30fps,
       "L.masks[0].vertices: 10000 vertices; an open mask has at most 9999"},
      {MaskOf(9999, true), k30fps,
       "L.masks[0].vertices: 9999 vertices; a closed mask has at most 9998 (closing it takes "
       "one vertex more)"},
      {json::parse(R"([{"vertices": [[0, 0], {"x": "1", "y": 2}]}])"), k30fps,
       "L.masks[0].vertices[1].x: expected a number, got string"},
      {json::parse(R"([{"vertices": [{"x": 1, "y": 2, "in": [1, 2, 3]}]}])"), k30fps,
       "L.masks[0].vertices[0].in: expected [x, y], got 3 values"},
      {json::parse(R"([{"vertices": [[0, null]]}])"), k30fps,
       "L.masks[0].vertices[0][1]: expected a number, got null"},
      {json::parse(R"([{"vertices": [{"x": 1}]}])"), k30fps,
       "L.masks[0].vertices[0]: needs \"x\" and \"y\""},
      {json::parse(R"([{"closed": "yes", "vertices": [[0, 0]]}])"), k30fps,
       "L.masks[0].closed: expected true or false, got string"},
      {json::parse(R"([{"name": 7, "vertices": [[0, 0]]}])"), k30fps,
       "L.masks[0].name: expected a text, got number"},
      {json::parse(R"([{"inverse": true, "vertices": [[0, 0]]}])"), k30fps,
       "L.masks[0]: unknown key \"inverse\" (expected name, closed, inverted, vertices, "
       "keyframes)"},
      {json::parse(R"([{"vertices": [[0, 0]], "keyframes": []}])"), k30fps,
       "L.masks[0]: give either \"vertices\" or \"keyframes\", not both"},
      {json::parse(R"([{"keyframes": [{"vertices": [[0, 0]]}]}])"), k30fps,
       "L.masks[0].keyframes[0]: needs \"frame\""},
      {json::parse(R"([{"keyframes": [{"frame": 1, "vertices": [[0, 0]]},
                                      {"frame": 1, "vertices": [[1, 1]]}]}])"),
       k30fps, "L.masks[0].keyframes: two keyframes at frame 1"},
      {json::parse(R"([{"keyframes": [{"frame": 1, "vertices": [[0, 0]]}]}])"), TimeBase{0, 1},
       "L.masks[0].keyframes: keyframes need a positive composition frame rate"},
      {json::parse(R"([{"keyframes": [{"frame": 0, "vertices": [[0, 0]]},
                                      {"frame": -2145339, "vertices": [[0, 0]]}]}])"),
       kNtsc,
       "L.masks[0].keyframes[1].frame: frame -2145339 is beyond the times the module can be "
       "asked for (frames -2145338 to 2145338 at this frame rate)"},
  };
  for (const Case& c : cases) {
    // Starts with one mask in the list, so that the check below proves a failed read empties it
    // and leaves no earlier or half-read masks behind.
    std::vector<Mask> masks = {Mask{}};
    std::string error;
    EXPECT_FALSE(MasksFromJson(c.masks, c.time, "L.masks", &masks, &error)) << c.message;
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(masks.empty()) << c.message;
  }
  // The limits themselves are allowed.
  std::vector<Mask> masks;
  std::string error;
  // Each limit is tried from both sides: 9999 open, 9998 closed and frame 2145338 pass here, while
  // one more of each is refused in the table above.
  EXPECT_TRUE(MasksFromJson(MaskOf(9999, false), k30fps, "L.masks", &masks, &error)) << error;
  EXPECT_TRUE(MasksFromJson(MaskOf(9998, true), k30fps, "L.masks", &masks, &error)) << error;
  EXPECT_TRUE(
      MasksFromJson(json::parse(R"([{"keyframes": [{"frame": 2145338, "vertices": [[0, 0]]}]}])"),
                    kNtsc, "L.masks", &masks, &error))
      << error;
}

}  // namespace
}  // namespace tavro::host
