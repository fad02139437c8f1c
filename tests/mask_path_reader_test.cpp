// MaskPathReader and ReportPathError against the host's mask server: direction of travel,
// working units, messages, and that every path and suite is given back on every way out.
#include "effect/path/mask_path_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effect/path/path_error.h"
#include "host/core/host.h"
#include "host/core/module.h"
#include "host/masks/mask_server.h"
#include "tests/test_module.h"

namespace tavro {
namespace {

using host::Mask;
using host::MaskVertex;

// Distinct in and out tangents, so that a swap shows.
MaskVertex V(double x, double y) { return {x, y, x - 1, y - 2, x + 3, y + 4}; }

// The single key sits at 0 seconds, and a mask holds its nearest key outside the keyed range, so
// the shape is the same whatever time the reader asks for.
Mask MaskOf(std::vector<MaskVertex> vertices, bool closed, bool inverted = false) {
  Mask m;
  m.closed = closed;
  m.inverted = inverted;
  m.keys.push_back({0, std::move(vertices)});
  return m;
}

// GoogleTest builds a new fixture for each test, so the host's counts start afresh there but add
// up over the cases of a loop inside one test. The two tests that need fresh counts or a replaced
// suite per case build a host of their own.
class MaskPathTest : public ::testing::Test {
 protected:
  // Each call destroys the previous context and builds a new one on the same In and Out. A
  // reference from an earlier call, or a reader still holding one, must not be used after it; what
  // was written to Out stays.
  EffectContext& Context() {
    ctx_.emplace(PF_Cmd_SMART_PRE_RENDER, &host_.In(), &host_.Out(), nullptr, nullptr);
    return *ctx_;
  }

  // On success step stays empty. A failing Close still leaves list filled, since the vertices were
  // read before it.
  struct Read {
    PF_Err err = PF_Err_NONE;
    const char* step = "";
    std::unique_ptr<VertexList> list;
  };
  // Open, read and close mask pathId as the path initialisation does, stopping at the first
  // error; the reader is gone (released) when this returns.
  Read ReadMask(PF_PathID pathId) {
    Read r;
    MaskPathReader reader(Context(), pathId);
    // The comma expression notes the step and then yields r. It is not a plain local name, so
    // without std::move the return would try to copy r, which its unique_ptr forbids.
    if ((r.err = reader.Open()) != PF_Err_NONE) return r.step = "Open", std::move(r);
    if ((r.err = reader.ReadVertices(&r.list)) != PF_Err_NONE) return r.step = "Read", std::move(r);
    // Close is called here for its error code, which a destructor could not return. On the earlier
    // returns the reader's destructor is what gives everything back.
    if ((r.err = reader.Close()) != PF_Err_NONE) return r.step = "Close", std::move(r);
    return r;
  }

  // Nothing the reader took is still out, and nothing was given back twice.
  void ExpectAllGivenBack(const std::string& what) {
    // A count of paths still out would miss a path returned twice, so check-ins, misuses and
    // unmatched releases are compared as well. Call this only once the reader is gone.
    EXPECT_EQ(server_.OutstandingPaths(), 0) << what;
    EXPECT_EQ(server_.Checkins(), server_.Checkouts()) << what;
    EXPECT_EQ(server_.Misuses(), 0) << what << ": " << server_.LastMisuse();
    EXPECT_TRUE(host_.suites().Outstanding().empty()) << what;
    EXPECT_EQ(host_.suites().UnmatchedReleases(), 0) << what;
  }

  std::string Message() { return host_.Out().return_msg; }
  bool Shown() { return (host_.Out().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0; }

  // Declaration order matters: server_ and scope_ are built from host_, and members are destroyed
  // in reverse, so the context, the scope and the server all go before the host.
  host::Host host_{test::BuiltModule()};
  host::MaskServer server_{host_};
  host::Host::Scope scope_{&host_};
  std::optional<EffectContext> ctx_;
};

// The path is reversed exactly when closed and inverted differ. A closed mask also repeats its
// first vertex at the end, so 4 vertices give 5 entries, while an open mask of 3 gives 3.
TEST_F(MaskPathTest, DirectionOfTravelFollowsClosedAndInverted) {
  const std::vector<MaskVertex> abcd = {V(10, 10), V(90, 10), V(90, 90), V(10, 90)};
  struct Case {
    const char* what;
    size_t vertices;
    bool closed, inverted;
    std::vector<int> order;  // host vertex of each list entry
    bool swapped;            // in and out tangents exchanged
  };
  const Case cases[] = {
      {"closed", 4, true, false, {0, 3, 2, 1, 0}, true},
      {"closed inverted", 4, true, true, {0, 1, 2, 3, 0}, false},
      {"open", 3, false, false, {0, 1, 2}, false},
      {"open inverted", 3, false, true, {2, 1, 0}, true},
  };
  for (const Case& c : cases) {
    std::vector<MaskVertex> vs(abcd.begin(), abcd.begin() + c.vertices);
    server_.SetMasks({MaskOf(vs, c.closed, c.inverted)});
    Read r = ReadMask(1);
    ASSERT_EQ(r.err, PF_Err_NONE) << c.what << " at " << r.step;
    // The count is asserted before the loop, which indexes the list by the length of the expected
    // order.
    ASSERT_EQ(r.list->Count(), static_cast<int32_t>(c.order.size())) << c.what;
    EXPECT_EQ(r.list->open, !c.closed) << c.what;
    for (size_t i = 0; i < c.order.size(); ++i) {
      const MaskVertex& h = vs[c.order[i]];
      const VertexList::Vertex& v = r.list->vertices[i];
      const std::string at = std::string(c.what) + " [" + std::to_string(i) + "]";
      EXPECT_FLOAT_EQ(v.x, h.x) << at;
      EXPECT_FLOAT_EQ(v.y, h.y) << at;
      // Walking a path backwards turns the tangent that left a vertex into the one that arrives.
      // V(10, 10) has in (9, 8) and out (13, 14), so reversed it must read in (13, 14) and out (9,
      // 8).
      EXPECT_FLOAT_EQ(v.inX, c.swapped ? h.out_x : h.in_x) << at;
      EXPECT_FLOAT_EQ(v.inY, c.swapped ? h.out_y : h.in_y) << at;
      EXPECT_FLOAT_EQ(v.outX, c.swapped ? h.in_x : h.out_x) << at;
      EXPECT_FLOAT_EQ(v.outY, c.swapped ? h.in_y : h.out_y) << at;
    }
  }
  ExpectAllGivenBack("after all reads");
}

// Working units are full-resolution square pixels: a project vertex at layer pixel (X, Y)
// reads as (X * pixel aspect, Y) at any downsampling, which is what centres an instance on
// (X, Y) once the render scales back to output pixels.
TEST_F(MaskPathTest, WorkingUnitsAreFullResolutionSquarePixels) {
  struct Case {
    PF_RationalScale dx, dy, aspect;
  };
  // The cases vary the two downsampling factors separately and together with the aspect, so a
  // mix-up of x and y, or an aspect applied to y, shows in at least one of them.
  const Case cases[] = {
      {{1, 1}, {1, 1}, {1, 1}}, {{1, 2}, {1, 2}, {1, 1}},  {{1, 2}, {1, 4}, {1, 1}},
      {{1, 1}, {1, 1}, {2, 1}}, {{1, 3}, {1, 3}, {9, 10}}, {{3, 8}, {1, 1}, {4, 3}},
  };
  server_.SetMasks({MaskOf({V(20, 40), V(333.25, 17.5)}, false)});
  for (const Case& c : cases) {
    // Set before ReadMask, which builds its context on this In, so that the read runs at the
    // case's scales.
    host_.In().downsample_x = c.dx;
    host_.In().downsample_y = c.dy;
    host_.In().pixel_aspect_ratio = c.aspect;
    Read r = ReadMask(1);
    ASSERT_EQ(r.err, PF_Err_NONE) << r.step;
    const double a = static_cast<double>(c.aspect.num) / c.aspect.den;
    const std::string at = std::to_string(c.dx.num) + "/" + std::to_string(c.dx.den) + " x " +
                           std::to_string(c.dy.num) + "/" + std::to_string(c.dy.den) + ", aspect " +
                           std::to_string(a);
    const VertexList::Vertex& v = r.list->vertices[1];
    EXPECT_NEAR(r.list->vertices[0].x, 20 * a, 1e-4) << at;
    EXPECT_NEAR(r.list->vertices[0].y, 40, 1e-4) << at;
    // With aspect 9/10 this expects 333.25 * 0.9 = 299.925, and 336.25 * 0.9 = 302.625 for the out
    // tangent. Scales such as 1/3 are not exact in binary, hence the tolerances.
    EXPECT_NEAR(v.x, 333.25 * a, 1e-3) << at;
    EXPECT_NEAR(v.y, 17.5, 1e-3) << at;
    EXPECT_NEAR(v.outX, (333.25 + 3) * a, 1e-3) << at;
    EXPECT_NEAR(v.inY, 17.5 - 2, 1e-3) << at;
  }
  // The host's own figures for that first vertex at half resolution: (10.5, 20.5).
  const PF_PathVertex served = host::ServedVertex(V(20, 40), 0.5, 0.5);
  // The host scales and then adds half a pixel: 20 * 0.5 + 0.5 = 10.5. To get back to 20 the half
  // must come off before the division: (10.5 - 0.5) / 0.5.
  EXPECT_DOUBLE_EQ(served.x, 10.5);
  EXPECT_DOUBLE_EQ(served.y, 20.5);
}

TEST_F(MaskPathTest, DegenerateMasksAreSwallowedWithoutMessage) {
  server_.SetMasks({MaskOf({V(5, 5)}, true), MaskOf({V(5, 5)}, false)});
  // IDs count the masks from 1: first the closed mask of one vertex, then the open one. Open
  // accepts both, and it is reading the vertices that refuses them, leaving the list null.
  for (PF_PathID id : {1, 2}) {
    Read r = ReadMask(id);
    EXPECT_EQ(r.err, PathErr_Degenerate) << id;
    EXPECT_STREQ(r.step, "Read") << id;
    EXPECT_EQ(r.list, nullptr) << id;
    // Uses the context that ReadMask left in ctx_. The degenerate code is turned into success, so
    // the effect goes on without a path and without a word to the user.
    EXPECT_EQ(ReportPathError(*ctx_, r.err, ""), PF_Err_NONE) << id;
  }
  EXPECT_EQ(Message(), "");
  EXPECT_FALSE(Shown());
  ExpectAllGivenBack("degenerate");
}

TEST_F(MaskPathTest, NoMaskIsNoPath) {
  server_.SetMasks({MaskOf({V(0, 0), V(9, 9)}, false)});
  // ID 0 stands for no mask chosen, and the reader can tell that without asking the host. A
  // deleted mask's ID looks like any other, so only the host can refuse it.
  Read none = ReadMask(0);
  EXPECT_EQ(none.err, PathErr_NoPath);
  EXPECT_EQ(host_.suites().Acquired(kPFPathQuerySuite, 1), 0);  // stops before the host
  Read deleted = ReadMask(7);                                   // an ID naming no mask of the layer
  EXPECT_EQ(deleted.err, PathErr_NoPath);
  EXPECT_STREQ(deleted.step, "Open");
  ExpectAllGivenBack("no mask");
}

TEST_F(MaskPathTest, ReportPathErrorShowsPathErrorsAndPassesOthersOn) {
  struct Case {
    PF_Err code;
    const char* prefix;
    PF_Err returns;
    const char* message;  // null: nothing written
  };
  // Three of the path codes give prefix, carriage return and text, with the return kept even when
  // the prefix is empty. The last two rows are host errors: they come back unchanged and leave Out
  // untouched.
  const Case cases[] = {
      {PathErr_NoPath, "VRD Tavro", PF_Err_NONE, "VRD Tavro\rNo Path"},
      {PathErr_NotPrepared, "", PF_Err_NONE, "\rPath not prepared"},
      {PathErr_Degenerate, "VRD Tavro", PF_Err_NONE, nullptr},
      {PathErr_OutOfBounds, "VRD Tavro", PF_Err_NONE, "VRD Tavro\rSampling outside path bounds"},
      {PF_Err_OUT_OF_MEMORY, "VRD Tavro", PF_Err_OUT_OF_MEMORY, nullptr},
      {PF_Err_BAD_CALLBACK_PARAM, "VRD Tavro", PF_Err_BAD_CALLBACK_PARAM, nullptr},
  };
  for (const Case& c : cases) {
    // Message and flag stay in Out until it is cleared, so without this a silent case would see
    // the text of the case before it.
    host_.Out() = PF_OutData{};
    EXPECT_EQ(ReportPathError(Context(), c.code, c.prefix), c.returns) << c.code;
    EXPECT_EQ(Message(), c.message == nullptr ? "" : c.message) << c.code;
    EXPECT_EQ(Shown(), c.message != nullptr) << c.code;
  }
  // A prefix too long for the message is cut, not the error's own text.
  host_.Out() = PF_OutData{};
  const std::string longPrefix(400, 'p');
  EXPECT_EQ(ReportPathError(Context(), PathErr_NoPath, longPrefix.c_str()), PF_Err_NONE);
  const std::string m = Message();
  EXPECT_LE(m.size(), static_cast<size_t>(PF_MAX_EFFECT_MSG_LEN));
  // The last 8 characters are the carriage return and the 7 of "No Path"; the p's in front have
  // been shortened to make room.
  EXPECT_EQ(m.substr(m.size() - 8), "\rNo Path");
}

TEST_F(MaskPathTest, MissingSuiteIsShownAndGives516) {
  server_.SetMasks({MaskOf({V(0, 0), V(9, 9)}, false)});
  for (const char* suite : {kPFPathQuerySuite, kPFPathDataSuite}) {
    host_.Out() = PF_OutData{};
    // Lifts the denial of the previous pass. Otherwise the second pass would still stop at the
    // query suite and not reach the data suite.
    host_.faults().Clear();
    host_.faults().DenySuite(suite);
    // ReadMask does not call ReportPathError, so the message checked below is written by the
    // reader itself. In the second pass the query suite is already held when the data suite is
    // refused, and must go back.
    Read r = ReadMask(1);
    EXPECT_EQ(r.err, PF_Err_BAD_CALLBACK_PARAM) << suite;
    const std::string expected = suite == kPFPathQuerySuite ? "Could not acquire path query suite"
                                                            : "Could not acquire path data suite";
    EXPECT_EQ(Message(), expected);
    EXPECT_TRUE(Shown()) << suite;
  }
  ExpectAllGivenBack("missing suites");
}

// A host that reports success but hands back no suite has counted the acquisition all the same.
TEST_F(MaskPathTest, SuiteServedWithoutATableIsGivenBackAndGives516) {
  for (const char* suite : {kPFPathQuerySuite, kPFPathDataSuite}) {
    host::Host h(test::BuiltModule());
    host::MaskServer server(h, {MaskOf({V(0, 0), V(9, 9)}, false)});
    host::Host::Scope scope(&h);
    h.suites().Provide(suite, 1, nullptr);
    {
      // The inner block ends the reader's life before the releases are counted below.
      EffectContext ctx(PF_Cmd_SMART_PRE_RENDER, &h.In(), &h.Out(), nullptr, nullptr);
      MaskPathReader reader(ctx, 1);
      EXPECT_EQ(reader.Open(), PF_Err_BAD_CALLBACK_PARAM) << suite;
    }
    const std::string expected = suite == kPFPathQuerySuite ? "Could not acquire path query suite"
                                                            : "Could not acquire path data suite";
    EXPECT_EQ(std::string(h.Out().return_msg), expected);
    // The null table still counts as one acquisition, so the reader owes one release for it
    // although it has no suite to call.
    EXPECT_EQ(h.suites().Acquired(suite, 1), 1) << suite;
    EXPECT_EQ(h.suites().Released(suite, 1), 1) << suite;
    EXPECT_TRUE(h.suites().Outstanding().empty()) << suite;
    EXPECT_EQ(h.suites().UnmatchedReleases(), 0) << suite;
    // Both suites must be in hand before a path is taken, so neither failure leaves a checkout
    // behind.
    EXPECT_EQ(server.Checkouts(), 0) << suite;
  }
}

TEST_F(MaskPathTest, SecondOpenIsRefusedWithoutTakingMore) {
  server_.SetMasks({MaskOf({V(0, 0), V(9, 9)}, false)});
  {
    MaskPathReader reader(Context(), 1);
    ASSERT_EQ(reader.Open(), PF_Err_NONE);
    // The refusal must leave the first path and suites in place: taking new ones would lose the
    // old handles. The counts stay at 1, and the destructor returns what the first Open took.
    EXPECT_EQ(reader.Open(), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(server_.Checkouts(), 1);
    EXPECT_EQ(host_.suites().Acquired(kPFPathQuerySuite, 1), 1);
    EXPECT_EQ(host_.suites().Acquired(kPFPathDataSuite, 1), 1);
  }
  ExpectAllGivenBack("second open");
}

TEST_F(MaskPathTest, EveryFailingStepGivesEverythingBackOnce) {
  // A code the reader does not raise itself in these cases, so that seeing it come out shows the
  // host's error was passed on. A failed suite acquisition is the exception and becomes
  // PF_Err_BAD_CALLBACK_PARAM.
  const PF_Err code = PF_Err_INTERNAL_STRUCT_DAMAGED;
  struct Case {
    const char* kind;
    // Counted per kind of call. The closed mask below has 3 vertices and so 4 entries, which makes
    // the 4th vertex query the closing one.
    int nth;
    const char* step;
    PF_Err err;
  };
  const Case cases[] = {
      {host::kind::kSuiteAcquire, 1, "Open", PF_Err_BAD_CALLBACK_PARAM},  // query suite
      {host::kind::kSuiteAcquire, 2, "Open", PF_Err_BAD_CALLBACK_PARAM},  // data suite
      {host::kind::kPathCheckout, 1, "Open", code},
      {host::kind::kPathIsOpen, 1, "Open", code},
      {host::kind::kPathIsInverted, 1, "Open", code},
      {host::kind::kPathNumSegments, 1, "Open", code},
      {host::kind::kPathVertexInfo, 1, "Read", code},
      {host::kind::kPathVertexInfo, 4, "Read", code},  // the closing vertex
      {host::kind::kPathCheckin, 1, "Close", code},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.kind) + " #" + std::to_string(c.nth);
    // A new host per case, because nth counts from the host's first call of that kind.
    host::Host h(test::BuiltModule());
    host::MaskServer server(h, {MaskOf({V(0, 0), V(50, 0), V(50, 50)}, true)});
    host::Host::Scope scope(&h);
    h.faults().FailNth(c.kind, c.nth, code);
    PF_Err err = PF_Err_NONE;
    std::string step;
    {
      EffectContext ctx(PF_Cmd_SMART_PRE_RENDER, &h.In(), &h.Out(), nullptr, nullptr);
      MaskPathReader reader(ctx, 1);
      std::unique_ptr<VertexList> list;
      if ((err = reader.Open()) != PF_Err_NONE) {
        step = "Open";
      } else if ((err = reader.ReadVertices(&list)) != PF_Err_NONE) {
        step = "Read";
        EXPECT_EQ(list, nullptr) << what;
      } else if ((err = reader.Close()) != PF_Err_NONE) {
        step = "Close";
      }
    }
    // Each case names a step, so a fault that did not fire would leave step empty and fail here.
    EXPECT_EQ(step, c.step) << what;
    EXPECT_EQ(err, c.err) << what;
    EXPECT_EQ(server.OutstandingPaths(), 0) << what;
    // A failed check-in still counts as one, because the host takes the path back all the same.
    // The destructor must therefore not try again after a failing Close, which would show as a
    // misuse.
    EXPECT_EQ(server.Checkins(), server.Checkouts()) << what;
    // At most one rather than exactly one: the cases that fail on a suite stop before any
    // checkout.
    EXPECT_LE(server.Checkouts(), 1) << what;
    EXPECT_EQ(server.Misuses(), 0) << what << ": " << server.LastMisuse();
    EXPECT_TRUE(h.suites().Outstanding().empty()) << what;
    EXPECT_EQ(h.suites().UnmatchedReleases(), 0) << what;
    for (const char* suite : {kPFPathQuerySuite, kPFPathDataSuite}) {
      EXPECT_LE(h.suites().Acquired(suite, 1), 1) << what << ": " << suite;
    }
  }
}

TEST_F(MaskPathTest, ExceptionThroughTheReaderStillGivesEverythingBack) {
  server_.SetMasks({MaskOf({V(0, 0), V(9, 9)}, false)});
  try {
    MaskPathReader reader(Context(), 1);
    ASSERT_EQ(reader.Open(), PF_Err_NONE);
    // Close is skipped here, so it is stack unwinding through the reader's destructor that must
    // return the path and both suites.
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
  }
  ExpectAllGivenBack("exception");
}

}  // namespace
}  // namespace tavro
