// PathGeometry on plain vertex lists: flattening (also at a call's downsampling), arc length,
// sampling and comparison.
#include "effect/path/path_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "effect/core/effect_context.h"
#include "effect/path/path_error.h"
#include "effect/path/path_init.h"
#include "tests/path_geometry_reference.h"

namespace tavro {
namespace {

using Vertex = VertexList::Vertex;

// A vertex with both control points on it.
Vertex Corner(float x, float y) { return {x, y, x, y, x, y}; }

std::unique_ptr<VertexList> List(std::vector<Vertex> v, bool open = true) {
  auto list = std::make_unique<VertexList>();
  list->vertices = std::move(v);
  list->open = open;
  return list;
}

// P0 (0, 0), P1 (100, 0), P2 and P3 (100, 100): a quarter turn.
std::vector<Vertex> CurvedSegment() {
  return {{0, 0, 0, 0, 100, 0}, {100, 100, 100, 100, 100, 100}};
}

// Two curved segments meeting at (100, 100).
std::vector<Vertex> TwoCurvedSegments() {
  return {{0, 0, 0, 0, 100, 0}, {100, 100, 100, 50, 100, 150}, {200, 200, 150, 200, 200, 200}};
}

PathGeometry Prepared(std::vector<Vertex> v, double ds = 1, int quality = kPathQualityHigh) {
  PathGeometry g(List(std::move(v)));
  EXPECT_EQ(g.Tessellate(ds, ds, quality), PF_Err_NONE);
  EXPECT_EQ(g.MeasureLength(), PF_Err_NONE);
  return g;
}

float Norm(PathPoint v) { return std::hypot(v.x, v.y); }

// The angle between two directions, in degrees.
double AngleDegrees(PathPoint a, PathPoint b) {
  const double cross = static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x;
  const double dot = static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y;
  return std::abs(std::atan2(cross, dot)) * 180 / 3.14159265358979;
}

TEST(PathGeometry, StraightLineSamplesWrapAroundItsLength) {
  PathGeometry g = Prepared({Corner(0, 0), Corner(100, 0)});
  ASSERT_EQ(g.PointCount(), 2);
  EXPECT_FLOAT_EQ(g.Length(), 100);
  // Open paths wrap too: past the end and before the start come back onto the line.
  for (float s : {25.0f, 125.0f, -75.0f}) {
    PathPoint p{}, d{};
    ASSERT_EQ(g.Sample(s, &p, &d, nullptr), PF_Err_NONE) << s;
    EXPECT_FLOAT_EQ(p.x, 25) << s;
    EXPECT_FLOAT_EQ(p.y, 0) << s;
    EXPECT_FLOAT_EQ(d.x, 1) << s;
    EXPECT_FLOAT_EQ(d.y, 0) << s;
  }
}

// A context carrying only what Tessellate reads.
struct DownsampledContext {
  explicit DownsampledContext(PF_RationalScale ds) {
    basic.AcquireSuite = [](const char*, int32_t, const void**) { return kSPSuiteNotFoundError; };
    basic.ReleaseSuite = [](const char*, int32_t) { return kSPNoError; };
    in.pica_basicP = &basic;
    in.downsample_x = in.downsample_y = ds;
    in.pixel_aspect_ratio = {1, 1};
    ctx.emplace(PF_Cmd_SMART_PRE_RENDER, &in, &out, nullptr, nullptr);
  }
  SPBasicSuite basic{};
  PF_InData in{};
  PF_OutData out{};
  std::optional<EffectContext> ctx;
};

TEST(PathGeometry, PointCountFollowsResolutionAndQuality) {
  struct Case {
    PF_RationalScale downsample;
    int quality;
    bool curved;
    int32_t points;
  };
  const Case cases[] = {
      {{1, 1}, kPathQualityHigh, true, 61},  // 60 steps
      {{1, 2}, kPathQualityLow, true, 16},   // (0.5 + 0.5) * 30 / 2 = 15 steps
      {{1, 8}, kPathQualityLow, true, 5},    // 3.75 truncates to 3, raised to 4 steps
      {{4, 1}, kPathQualityHigh, true, 241},
      {{1, 1}, kPathQualityHigh, false, 2},  // straight costs two points at any quality
      {{1, 8}, kPathQualityLow, false, 2},
      // Ratios no host sends count as full resolution, as they do for the mask's coordinates.
      {{0, 1}, kPathQualityHigh, true, 61},
      {{-2, 1}, kPathQualityHigh, true, 61},
      {{1, 0}, kPathQualityHigh, true, 61},
  };
  for (const Case& c : cases) {
    DownsampledContext dc(c.downsample);
    PathGeometry g(List(c.curved ? CurvedSegment() : std::vector{Corner(0, 0), Corner(9, 9)}));
    ASSERT_EQ(Tessellate(g, *dc.ctx, c.quality), PF_Err_NONE);
    EXPECT_EQ(g.PointCount(), c.points)
        << c.downsample.num << "/" << c.downsample.den << " quality " << c.quality;
  }
  EXPECT_EQ(PathGeometry::StepsPerSegment(100, 100, kPathQualityHigh), 999);
  EXPECT_EQ(PathGeometry::StepsPerSegment(std::numeric_limits<double>::infinity(), 1, 60), 999);
  EXPECT_EQ(PathGeometry::StepsPerSegment(std::nan(""), 1, 60), 4);
}

TEST(PathGeometry, CurvedPointsLieOnTheBezierAndLengthMatchesIt) {
  PathGeometry g = Prepared(CurvedSegment());
  ASSERT_EQ(g.PointCount(), 61);
  // Reference: the same cubic in double precision, and its length by a fine polyline.
  const auto bx = [](double t) {
    return 300 * t * (1 - t) * (1 - t) + 300 * t * t * (1 - t) + 100 * t * t * t;
  };
  const auto by = [](double t) { return 300 * t * t * (1 - t) + 100 * t * t * t; };
  for (int j = 0; j <= 60; ++j) {
    EXPECT_NEAR(g.Positions()[j].x, bx(j / 60.0), 1e-3) << j;
    EXPECT_NEAR(g.Positions()[j].y, by(j / 60.0), 1e-3) << j;
  }
  double chord = 0;
  for (int j = 1; j <= 60; ++j) {
    chord += std::hypot(bx(j / 60.0) - bx((j - 1) / 60.0), by(j / 60.0) - by((j - 1) / 60.0));
  }
  EXPECT_NEAR(g.Length(), chord, 1e-3);
}

TEST(PathGeometry, MiddleVertexOccursTwiceAndIsFoundFromEitherSide) {
  PathGeometry g = Prepared(TwoCurvedSegments());
  ASSERT_EQ(g.PointCount(), 122);
  const ArcEntry& middle = g.ArcTable()[61];
  EXPECT_EQ(g.ArcTable()[60].edge, 0);  // the join: an edge of length 0
  for (int32_t start : {0, 121}) {
    int32_t cursor = start;
    PathPoint p{};
    ASSERT_EQ(g.Sample(middle.cumulative, &p, nullptr, &cursor), PF_Err_NONE);
    EXPECT_NEAR(p.x, 100, 1e-3) << "cursor from " << start;
    EXPECT_NEAR(p.y, 100, 1e-3) << "cursor from " << start;
  }
}

TEST(PathGeometry, CursorWalkAgreesWithFreshSearch) {
  PathGeometry g = Prepared(TwoCurvedSegments());
  int32_t cursor = 0;
  for (int i = 0; i <= 400; ++i) {
    const float s = g.Length() * (i % 200) / 200.0f;  // twice around: the cursor must walk back
    PathPoint walked{}, fresh{}, d{};
    ASSERT_EQ(g.Sample(s, &walked, &d, &cursor), PF_Err_NONE);
    ASSERT_EQ(g.Sample(s, &fresh, nullptr, nullptr), PF_Err_NONE);
    EXPECT_NEAR(walked.x, fresh.x, 1e-3) << s;
    EXPECT_NEAR(walked.y, fresh.y, 1e-3) << s;
    EXPECT_NEAR(Norm(d), 1, 1e-5) << s;
  }
}

TEST(PathGeometry, ZeroTangentsTakeTheNextDirectionAndTheLastThePrevious) {
  struct Case {
    const char* what;
    std::vector<PathPoint> in, out;
  };
  const Case cases[] = {
      {"first zero", {{0, 0}, {3, 4}, {0, 2}}, {{0.6f, 0.8f}, {0.6f, 0.8f}, {0, 1}}},
      {"last zero", {{0, 2}, {3, 4}, {0, 0}}, {{0, 1}, {0.6f, 0.8f}, {0.6f, 0.8f}}},
      {"run of zeros", {{2, 0}, {0, 0}, {0, 0}, {0, -5}}, {{1, 0}, {0, -1}, {0, -1}, {0, -1}}},
      {"no direction at all", {{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<PathPoint> t = c.in;
    PathGeometry::NormaliseDirections(&t);
    ASSERT_EQ(t.size(), c.out.size());
    for (size_t i = 0; i < t.size(); ++i) {
      EXPECT_FLOAT_EQ(t[i].x, c.out[i].x) << c.what << " [" << i << "]";
      EXPECT_FLOAT_EQ(t[i].y, c.out[i].y) << c.what << " [" << i << "]";
    }
  }
}

TEST(PathGeometry, TangentsFollowTheCurveEvenWithRetractedHandles) {
  // Two segments, each with one handle retracted onto its vertex: the first leaves P0 towards
  // P2 and arrives along P3 - P2, the second leaves along P1 - P0 and arrives towards P3 from
  // P1. Where a handle is retracted the end chords are only about 3e^2 of the segment long,
  // under the rounding of the coordinates at any position; and a few thousand pixels out even
  // the inner chords between absolute positions would round to zero or point backwards.
  struct Case {
    float c;     // where the path starts
    float size;  // its scale
  };
  struct Ends {
    PathPoint start, end;
  };
  const Ends ends[] = {{{100, 50}, {0, 50}}, {{50, 0}, {50, 100}}};
  // A chord e = 0.0001 along the curve bends off the tangent by about 0.01 degrees here.
  constexpr double kDegrees = 0.05;
  for (const Case& k :
       {Case{0, 1}, Case{0, 30}, Case{1000, 1}, Case{4000, 1}, Case{1e5f, 1}, Case{2000, 10}}) {
    const auto at = [&](float v) { return k.c + k.size * v; };
    PathGeometry g(List({{at(0), at(0), at(0), at(0), at(0), at(0)},
                         {at(100), at(100), at(100), at(50), at(150), at(100)},
                         {at(200), at(200), at(200), at(200), at(200), at(200)}}));
    ASSERT_EQ(g.Tessellate(1, 1, kPathQualityHigh), PF_Err_NONE);
    ASSERT_EQ(g.NormaliseTangents(), PF_Err_NONE);
    ASSERT_EQ(g.PointCount(), 122);
    const PathPoint* p = g.Positions();
    const std::vector<PathPoint>& t = g.Tangents();
    for (int32_t i = 0; i < g.PointCount(); ++i) {
      // The edge leaving the point, or at a join or the end the edge arriving at it.
      PathPoint edge{0, 0};
      if (i + 1 < g.PointCount()) edge = {p[i + 1].x - p[i].x, p[i + 1].y - p[i].y};
      if (edge.x == 0 && edge.y == 0) edge = {p[i].x - p[i - 1].x, p[i].y - p[i - 1].y};
      const PathPoint& ti = t[static_cast<size_t>(i)];
      EXPECT_NEAR(Norm(ti), 1, 1e-5) << k.c << " x" << k.size << " point " << i;
      EXPECT_GT(ti.x * edge.x + ti.y * edge.y, 0) << k.c << " x" << k.size << " point " << i;
    }
    for (size_t seg = 0; seg < 2; ++seg) {
      EXPECT_LT(AngleDegrees(t[seg * 61], ends[seg].start), kDegrees)
          << k.c << " x" << k.size << " start of segment " << seg;
      EXPECT_LT(AngleDegrees(t[seg * 61 + 60], ends[seg].end), kDegrees)
          << k.c << " x" << k.size << " end of segment " << seg;
    }
  }
}

TEST(PathGeometry, DirectionWherePathTurnsBackIsTheNearerTangent) {
  // x(t) = 300 t (1 - t)^2 along the x axis: out to x = 44.4 and back. At 4 steps the turn
  // (t = 1/3) falls between the points at t = 0.25 (x = 42.1875, heading +x) and t = 0.5
  // (x = 37.5, heading -x); halfway between them the blended tangent is exactly zero.
  PathGeometry g = Prepared({{0, 0, 0, 0, 100, 0}, Corner(0, 0)}, 0.125, kPathQualityLow);
  ASSERT_EQ(g.PointCount(), 5);
  ASSERT_EQ(g.Positions()[1].x, 42.1875f);
  ASSERT_EQ(g.Positions()[2].x, 37.5f);
  const ArcEntry& edge = g.ArcTable()[1];
  struct Case {
    float t;
    PathPoint expected;
  };
  for (const Case& c : {Case{0.25f, {1, 0}}, Case{0.5f, {-1, 0}}, Case{0.75f, {-1, 0}}}) {
    PathPoint d{};
    ASSERT_EQ(g.Sample(edge.cumulative + edge.edge * c.t, nullptr, &d, nullptr), PF_Err_NONE);
    EXPECT_EQ(d.x, c.expected.x) << "t " << c.t;
    EXPECT_EQ(d.y, c.expected.y) << "t " << c.t;
  }
}

TEST(PathGeometry, DiffersFromComparesPointsWithinTolerance) {
  const PathGeometry g = Prepared(TwoCurvedSegments());
  struct Case {
    float dx, dy;
    bool differs;
  };
  for (const Case& c : {Case{0, 0, false}, Case{1, 0.5f, false}, Case{2, 0.5f, true}}) {
    PathGeometry shifted = Prepared(TwoCurvedSegments());
    for (int32_t k = 0; k < shifted.PointCount(); ++k) {
      shifted.Positions()[k].x += c.dx;
      shifted.Positions()[k].y += c.dy;
    }
    EXPECT_EQ(shifted.DiffersFrom(&g, 2.0f), c.differs) << c.dx << ", " << c.dy;
  }
  EXPECT_TRUE(g.DiffersFrom(nullptr, 2.0f));
  const PathGeometry fewer = Prepared(CurvedSegment());
  EXPECT_TRUE(g.DiffersFrom(&fewer, 1e9f));
}

TEST(PathGeometry, DegenerateInputsGiveTheirCodes) {
  PathGeometry none(nullptr);
  EXPECT_EQ(none.Tessellate(1, 1, kPathQualityHigh), PathErr_NoPath);
  PathGeometry single(List({Corner(1, 1)}));
  EXPECT_EQ(single.Tessellate(1, 1, kPathQualityHigh), PathErr_Degenerate);
  PathGeometry tooMany(List(std::vector<Vertex>(10000, Corner(1, 1))));
  EXPECT_EQ(tooMany.Tessellate(1, 1, kPathQualityHigh), PathErr_Degenerate);

  // Every vertex and control point in one place: nothing to draw along.
  PathGeometry coincident(List({Corner(5, 5), Corner(5, 5), Corner(5, 5)}, false));
  ASSERT_EQ(coincident.Tessellate(1, 1, kPathQualityHigh), PF_Err_NONE);
  EXPECT_EQ(coincident.PointCount(), 0);
  EXPECT_EQ(coincident.Positions(), nullptr);
  EXPECT_EQ(coincident.MeasureLength(), PathErr_NotPrepared);
  EXPECT_EQ(coincident.NormaliseTangents(), PathErr_NotPrepared);
  PathPoint p{};
  EXPECT_EQ(coincident.Sample(0, &p, nullptr, nullptr), PathErr_NotPrepared);

  // A handle the smallest float away from its vertex: a curved segment whose points all
  // round onto the vertex, so it has points but no length.
  const float off = std::numeric_limits<float>::denorm_min();
  PathGeometry still(List({Corner(0, 0), {0, 0, off, 0, 0, 0}}));
  ASSERT_EQ(still.Tessellate(1, 1, kPathQualityHigh), PF_Err_NONE);
  EXPECT_GT(still.PointCount(), 0);
  EXPECT_EQ(still.MeasureLength(), PathErr_Degenerate);
}

TEST(PathGeometry, SamplingNeverGivesNaN) {
  // Not yet measured: refused rather than read from a missing table.
  PathGeometry unmeasured(List({Corner(0, 0), Corner(100, 0)}));
  ASSERT_EQ(unmeasured.Tessellate(1, 1, kPathQualityHigh), PF_Err_NONE);
  PathPoint p{}, d{};
  EXPECT_EQ(unmeasured.Sample(10, &p, &d, nullptr), PathErr_NotPrepared);

  // Coordinates beyond single precision have no usable length.
  const float huge = std::numeric_limits<float>::max();
  PathGeometry overflow(List({Corner(-huge, 0), Corner(huge, 0)}));
  ASSERT_EQ(overflow.Tessellate(1, 1, kPathQualityHigh), PF_Err_NONE);
  EXPECT_EQ(overflow.MeasureLength(), PathErr_Degenerate);

  PathGeometry g = Prepared({Corner(0, 0), Corner(100, 0)});
  const float inf = std::numeric_limits<float>::infinity();
  for (float s : {std::nanf(""), inf, -inf, 1e30f, -1e30f}) {
    ASSERT_EQ(g.Sample(s, &p, &d, nullptr), PF_Err_NONE) << s;
    EXPECT_TRUE(p.x >= 0 && p.x <= 100 && p.y == 0) << s << " gave " << p.x;
    EXPECT_FLOAT_EQ(Norm(d), 1) << s;
  }
}

TEST(PathGeometry, RetessellatingDiscardsTheOldMeasurement) {
  PathGeometry g = Prepared(CurvedSegment());
  ASSERT_EQ(g.NormaliseTangents(), PF_Err_NONE);
  ASSERT_EQ(g.Tessellate(0.5, 0.5, kPathQualityLow), PF_Err_NONE);
  EXPECT_FALSE(g.TangentsNormalised());
  PathPoint p{};
  EXPECT_EQ(g.Sample(1, &p, nullptr, nullptr), PathErr_NotPrepared);
  ASSERT_EQ(g.MeasureLength(), PF_Err_NONE);
  EXPECT_EQ(g.Sample(1, &p, nullptr, nullptr), PF_Err_NONE);
}

// The vectorised geometry against the scalar code it replaced: every output bit, on random
// masks of every kind the reader hands over.

// Where two arrays of floats first differ in any bit (-0 does not match +0). Any NaN matches
// any NaN: which operand's sign and payload a sum of two NaNs keeps follows the order in
// which the compiler happened to place the operands of the scalar code, not its source.
template <typename T>
::testing::AssertionResult SameBits(const T* a, const T* b, size_t n) {
  if (n == 0 || std::memcmp(a, b, n * sizeof(T)) == 0) return ::testing::AssertionSuccess();
  const size_t floats = n * sizeof(T) / sizeof(float);
  for (size_t i = 0; i < floats; ++i) {
    float x, y;
    std::memcpy(&x, reinterpret_cast<const char*>(a) + i * sizeof(float), sizeof x);
    std::memcpy(&y, reinterpret_cast<const char*>(b) + i * sizeof(float), sizeof y);
    if (std::memcmp(&x, &y, sizeof x) != 0 && !(std::isnan(x) && std::isnan(y))) {
      return ::testing::AssertionFailure()
             << "float " << i << " of " << floats << ": " << x << " against the reference's " << y;
    }
  }
  return ::testing::AssertionSuccess();
}

template <typename T>
::testing::AssertionResult SameBits(const T& a, const T& b) {
  return SameBits(&a, &b, 1);
}

struct MaskKind {
  const char* what;
  float offset;     // how far from the origin the mask lies
  float scale;      // its size
  float retracted;  // the chance of a handle on its vertex
  float repeated;   // the chance of a vertex repeating the one before it
  float nonFinite;  // the chance of a coordinate that is NaN or infinite
};

// The kinds the comparison covers; each runs as open and closed masks.
const MaskKind kMaskKinds[] = {
    {"curved", 0, 500, 0, 0, 0},
    {"straight", 0, 500, 1, 0, 0},
    {"mixed, with zero-length segments", 0, 2000, 0.4f, 0.2f, 0},
    {"far from the origin", 1e5f, 100, 0.2f, 0.05f, 0},
    {"coincident", 7, 0, 0.5f, 0, 0},
    {"huge", 0, 1e30f, 0.2f, 0.1f, 0},
    {"beyond single precision", 0, 3e38f, 0.2f, 0, 0},
    {"tiny", 0, 1e-30f, 0.2f, 0.1f, 0},
    {"subnormal", 0, 1e-40f, 0.2f, 0.1f, 0},
    {"not finite now and then", 0, 500, 0.2f, 0.1f, 0.03f},
};

std::unique_ptr<VertexList> RandomMask(std::mt19937& rng, const MaskKind& kind, bool open) {
  std::uniform_real_distribution<float> unit(-1, 1), chance(0, 1);
  const float notFinite[] = {std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};
  const auto coordinate = [&](float base, float spread) {
    if (chance(rng) < kind.nonFinite) return notFinite[rng() % 3];
    return base + spread * unit(rng);
  };
  auto list = std::make_unique<VertexList>();
  list->open = open;
  const int count = 2 + static_cast<int>(rng() % 24);
  for (int i = 0; i < count; ++i) {
    if (i > 0 && chance(rng) < kind.repeated) {
      list->vertices.push_back(list->vertices.back());
      continue;
    }
    Vertex v{};
    v.x = coordinate(kind.offset, kind.scale);
    v.y = coordinate(kind.offset, kind.scale);
    const auto handle = [&](float* hx, float* hy) {
      const bool onVertex = chance(rng) < kind.retracted;
      *hx = onVertex ? v.x : coordinate(v.x, 0.4f * kind.scale);
      *hy = onVertex ? v.y : coordinate(v.y, 0.4f * kind.scale);
    };
    handle(&v.inX, &v.inY);
    handle(&v.outX, &v.outY);
    list->vertices.push_back(v);
  }
  if (!open) list->vertices.push_back(list->vertices.front());
  return list;
}

TEST(PathGeometryBits, PreparingAndSamplingMatchTheScalarCodeBitForBit) {
  std::mt19937 rng(1729);
  std::uniform_real_distribution<double> downsample(0.05, 20);
  std::uniform_real_distribution<float> along(-2, 3);
  for (const MaskKind& kind : kMaskKinds) {
    for (int trial = 0; trial < 40; ++trial) {
      const bool open = trial % 2 == 0;
      const std::unique_ptr<VertexList> mask = RandomMask(rng, kind, open);
      // Steps from 4 to 999, odd and even.
      const double dx = downsample(rng), dy = downsample(rng);
      const int quality = trial % 3 == 0 ? kPathQualityLow : kPathQualityHigh;
      SCOPED_TRACE(::testing::Message()
                   << kind.what << ", trial " << trial << ", " << mask->Count() << " vertices, "
                   << PathGeometry::StepsPerSegment(dx, dy, quality) << " steps");
      PathGeometry g(std::make_unique<VertexList>(*mask));
      reference::ScalarGeometry r(std::make_unique<VertexList>(*mask));
      // Flattened and measured once at other settings first, so that the storage reused for
      // the compared results holds stale values.
      (void)g.Tessellate(dy, dx, kPathQualityHigh + kPathQualityLow - quality);
      (void)g.MeasureLength();

      ASSERT_EQ(g.Tessellate(dx, dy, quality), r.Tessellate(dx, dy, quality));
      ASSERT_EQ(g.PointCount(), r.PointCount());
      const size_t n = static_cast<size_t>(r.PointCount());
      ASSERT_EQ(g.Tangents().size(), n);
      EXPECT_TRUE(SameBits(g.Positions(), r.Positions().data(), n)) << "positions";
      EXPECT_TRUE(SameBits(g.Tangents().data(), r.Tangents().data(), n)) << "tangent chords";

      const PF_Err measured = r.MeasureLength();
      ASSERT_EQ(g.MeasureLength(), measured);
      ASSERT_EQ(g.MeasureLength(), measured);  // measured again into the same table
      ASSERT_EQ(g.ArcTable().size(), r.ArcTable().size());
      EXPECT_TRUE(SameBits(g.ArcTable().data(), r.ArcTable().data(), r.ArcTable().size()))
          << "arc table";
      EXPECT_TRUE(SameBits(g.Length(), r.Length())) << "length";
      if (trial % 4 == 1) {  // else normalised lazily by the first sample
        ASSERT_EQ(g.NormaliseTangents(), r.NormaliseTangents());
        EXPECT_TRUE(SameBits(g.Tangents().data(), r.Tangents().data(), n)) << "unit tangents";
      }

      // In order, as instances are placed, then anywhere; lengths past both ends, exactly on
      // the table's entries, and not finite.
      std::vector<float> lengths;
      const float length = r.Length();
      for (int i = 0; i <= 64; ++i) lengths.push_back(length * static_cast<float>(i) / 64);
      for (int i = 0; i < 64; ++i) lengths.push_back(length * along(rng));
      for (const ArcEntry& arc : r.ArcTable()) {
        if (rng() % 8 == 0) lengths.push_back(arc.cumulative);
      }
      for (float s : {-0.0f, std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity(), -1e30f}) {
        lengths.push_back(s);
      }
      int32_t gCursor = 0, rCursor = 0;
      for (size_t i = 0; i < lengths.size(); ++i) {
        const float s = lengths[i];
        if (i % 16 == 0) gCursor = rCursor = static_cast<int32_t>(rng() % (n + 8)) - 4;
        PathPoint gp{}, gd{}, rp{}, rd{};
        const bool withCursor = i % 5 != 0, withDirection = i % 7 != 3;
        // A head start from Seek must leave Sample where the reference's walk ends.
        if (withCursor && i % 3 == 0) g.Seek(s, &gCursor);
        ASSERT_EQ(g.Sample(s, &gp, withDirection ? &gd : nullptr, withCursor ? &gCursor : nullptr),
                  r.Sample(s, &rp, withDirection ? &rd : nullptr, withCursor ? &rCursor : nullptr))
            << "s " << s;
        ASSERT_TRUE(SameBits(gp, rp)) << "position at " << s;
        ASSERT_TRUE(SameBits(gd, rd)) << "direction at " << s;
        ASSERT_EQ(gCursor, rCursor) << "cursor at " << s;
      }
      EXPECT_TRUE(SameBits(g.Tangents().data(), r.Tangents().data(), n)) << "unit tangents";
    }
  }
}

TEST(PathGeometryBits, SamplingInRunsMatchesSamplingOneByOne) {
  // Runs of every length around the four-wide interpolation and the 64-sample chunks, from
  // cursors anywhere, with and without directions: the same bits and the same cursors as
  // SeekAndSample one call at a time, on every kind of mask (zero-length edges, directions
  // that vanish, lengths past both ends and not finite).
  std::mt19937 rng(4104);
  std::uniform_real_distribution<float> along(-0.5f, 1.5f);
  const float specials[] = {-0.0f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -1e30f};
  for (const MaskKind& kind : kMaskKinds) {
    for (int trial = 0; trial < 12; ++trial) {
      const std::unique_ptr<VertexList> mask = RandomMask(rng, kind, trial % 2 == 0);
      PathGeometry run(std::make_unique<VertexList>(*mask));
      PathGeometry one(std::make_unique<VertexList>(*mask));
      const double ds = trial % 3 == 0 ? 0.2 : 1.0;
      for (PathGeometry* g : {&run, &one}) {
        ASSERT_EQ(g->Tessellate(ds, ds, kPathQualityLow), PF_Err_NONE);
      }
      if (one.MeasureLength() != PF_Err_NONE) {
        // Not measured: the run fails as one call would, and moves nothing.
        int32_t cursor = 3;
        const float s[] = {1, 2};
        PathPoint p[2]{}, d[2]{};
        EXPECT_EQ(run.SeekAndSampleRun(s, 2, p, d, &cursor, nullptr),
                  one.SeekAndSample(s[0], p, d, &cursor));
        EXPECT_EQ(cursor, 3);
        continue;
      }
      ASSERT_EQ(run.MeasureLength(), PF_Err_NONE);
      const float length = one.Length();
      const int32_t n = one.PointCount();
      for (int32_t count : {1, 3, 4, 5, 8, 63, 64, 65, 130}) {
        const bool withDirection = count % 2 == 1 || trial % 4 == 0;
        SCOPED_TRACE(::testing::Message()
                     << kind.what << ", trial " << trial << ", run of " << count
                     << (withDirection ? " with" : " without") << " directions");
        std::vector<float> s;
        float at = length * along(rng);
        for (int32_t i = 0; i < count; ++i) {
          if (rng() % 16 == 0) {
            s.push_back(specials[rng() % 4]);
          } else if (rng() % 8 == 0) {
            s.push_back(one.ArcTable()[rng() % static_cast<size_t>(n)].cumulative);
          } else {
            s.push_back(at);
          }
          at += length * (rng() % 4 == 0 ? along(rng) : 0.013f);
        }
        const int32_t start = static_cast<int32_t>(rng() % static_cast<uint32_t>(n + 8)) - 4;
        int32_t runCursor = start, oneCursor = start;
        std::vector<PathPoint> runP(s.size()), runD(s.size()), oneP(s.size()), oneD(s.size());
        std::vector<int32_t> cursors(s.size());
        ASSERT_EQ(
            run.SeekAndSampleRun(s.data(), count, runP.data(),
                                 withDirection ? runD.data() : nullptr, &runCursor, cursors.data()),
            PF_Err_NONE);
        for (size_t i = 0; i < s.size(); ++i) {
          ASSERT_EQ(
              one.SeekAndSample(s[i], &oneP[i], withDirection ? &oneD[i] : nullptr, &oneCursor),
              PF_Err_NONE);
          ASSERT_EQ(cursors[i], oneCursor) << "sample " << i << " at " << s[i];
          ASSERT_TRUE(SameBits(runP[i], oneP[i])) << "position " << i << " at " << s[i];
          ASSERT_TRUE(SameBits(runD[i], oneD[i])) << "direction " << i << " at " << s[i];
        }
        EXPECT_EQ(runCursor, oneCursor);
      }
    }
  }
}

TEST(PathGeometryBits, NormalisingDirectionsMatchesTheScalarCodeBitForBit) {
  // Zero vectors alone, in runs and at either end; vectors whose squares underflow to zero or
  // overflow; NaN and infinite components: lists of every length around the vector width.
  const float inf = std::numeric_limits<float>::infinity();
  const PathPoint kinds[] = {{0, 0},      {-0.0f, 0},  {3, 4},          {1e-30f, 2e-30f},
                             {1e-45f, 0}, {1e30f, 0},  {3e38f, -3e38f}, {std::nanf(""), 1},
                             {inf, 0},    {-inf, inf}, {1e-20f, 5},     {-0.25f, 1e-8f}};
  std::mt19937 rng(5);
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<PathPoint> t(static_cast<size_t>(trial % 11));
    // Mostly zeros in some lists, mostly directions in others.
    const unsigned zeros = rng() % 4;
    for (PathPoint& v : t) v = rng() % 4 < zeros ? PathPoint{0, 0} : kinds[rng() % 12];
    std::vector<PathPoint> expected = t;
    reference::NormaliseDirections(&expected);
    PathGeometry::NormaliseDirections(&t);
    EXPECT_TRUE(SameBits(t.data(), expected.data(), t.size())) << "trial " << trial;
  }
}

}  // namespace
}  // namespace tavro
