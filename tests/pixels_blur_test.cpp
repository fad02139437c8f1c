// The motion blur: moments averaged, the continuous blur between them and its samples.
#include <gtest/gtest.h>

#include "tests/pixels_fixture.h"

namespace tavro::host {
namespace {

TEST(MotionBlur, ManyEqualSamplesOfAnOpaqueImageAreExactlyTheImage) {
  std::mt19937 rng(15);
  for (Depth depth : {Depth::k8, Depth::k16}) {
    OwnedWorld src(9, 6, depth), dst(12, 9, depth);
    FillRandom(src, rng, /*opaque=*/true);
    ASSERT_EQ(Transform(src, dst, std::vector<PF_FloatMatrix>(256, Translation(2, 3))),
              PF_Err_NONE);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 9; ++x) {
        const Argb a = Get(src, x, y), b = Get(dst, x + 2, y + 3);
        ASSERT_TRUE(a.a == b.a && a.r == b.r && a.g == b.g && a.b == b.b)
            << Name(depth) << " at " << x << "," << y << ": " << a.r << " became " << b.r;
      }
    }
  }
}

TEST(MotionBlur, TwoMomentsAPixelApartAverageTheEdge) {
  for (Depth depth : kDepths) {
    OwnedWorld src(4, 1, depth), dst(8, 3, depth);
    for (int x = 0; x < 4; ++x) Set(src, x, 0, Max(depth), Max(depth), 0, 0);
    ASSERT_EQ(Blur(src, dst, {Translation(2, 1), Translation(3, 1)}, pixels::MotionBlur::kMoments),
              PF_Err_NONE);
    const double want[8] = {0, 0, 0.5, 1, 1, 1, 0.5, 0};
    // Half of 255 lies between two steps: 8 bits may round either way.
    const double tol = depth == Depth::k8 ? 0.5 / 255 + 1e-9 : 0;
    for (int x = 0; x < 8; ++x) {
      EXPECT_NEAR(Get(dst, x, 1).a, want[x], tol) << Name(depth) << " at " << x;
      if (want[x] > 0) {
        EXPECT_EQ(Get(dst, x, 1).r, 1) << Name(depth) << " at " << x;
      }
      EXPECT_EQ(Get(dst, x, 0).a, 0);
    }
  }
}

TEST(MotionBlur, SamplesThatMapNothingStillCountInTheAverage) {
  OwnedWorld src(2, 2, Depth::k16), dst(4, 4, Depth::k16);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) Set(src, x, y, 32768, 32768, 32768, 32768);
  }
  PF_FloatMatrix flat = Translation(1, 1);
  flat.mat[0][0] = 0;  // zero width: this moment shows nothing
  ASSERT_EQ(Blur(src, dst, {Translation(1, 1), flat, flat, Translation(1, 1)},
                 pixels::MotionBlur::kMoments),
            PF_Err_NONE);
  EXPECT_EQ(dst.At<PF_Pixel16>(1, 1).alpha, 16384);
}

// A bar's leading edge swept 15 pixels: the continuous blur ramps it evenly where the
// moments alone leave plateaus and jumps (9 moments 1.875 pixels apart, the steps seen in a
// "Ridiculous" blur). Either way the instance keeps its whole coverage, and the two agree
// whenever the moments are half a pixel apart or closer, and for one moment.
TEST(MotionBlur, TheContinuousBlurRampsAnEdgeEvenlyAndKeepsItsCoverage) {
  const struct {
    const char* what;
    int moments;
    pixels::MotionBlur blur;
    bool even;  // every pixel of the ramp a fifteenth below the one before, near enough
  } cases[] = {
      {"continuous, 9 moments", 9, pixels::MotionBlur::kContinuous, true},
      {"continuous, 2 moments", 2, pixels::MotionBlur::kContinuous, true},
      {"moments alone", 9, pixels::MotionBlur::kMoments, false},
  };
  for (const auto& c : cases) {
    for (Depth depth : {Depth::k8, Depth::k32}) {
      SCOPED_TRACE(std::string(c.what) + ", " + Name(depth));
      OwnedWorld src(20, 2, depth), dst(60, 4, depth);
      for (int x = 0; x < 20; ++x) {
        for (int y = 0; y < 2; ++y) Set(src, x, y, Max(depth), Max(depth), Max(depth), 0);
      }
      ASSERT_EQ(Blur(src, dst, Move(5, 1, 15, 0, c.moments), c.blur), PF_Err_NONE);
      // The leading edge sweeps x = 25 .. 40: alpha falls from full to none there, by
      // 1/15 a pixel if the sweep is even.
      double sum = 0, most = 0, least = 1;
      for (int x = 0; x < 60; ++x) sum += Get(dst, x, 1).a;
      for (int x = 25; x < 39; ++x) {
        const double step = (Get(dst, x, 1).a - Get(dst, x + 1, 1).a) * 15;
        most = std::max(most, step);
        least = std::min(least, step);
      }
      EXPECT_NEAR(sum, 20, 0.05);
      if (c.even) {
        EXPECT_LT(most, 1.1);
        EXPECT_GT(least, 0.9);
      } else {  // plateaus and jumps
        EXPECT_GT(most, 1.3);
        EXPECT_LT(least, 0.5);
      }
    }
  }
  for (const auto& [moments, dx] : {std::pair{1, 0.0}, {5, 2.0}, {2, 0.5}}) {
    OwnedWorld src(3, 3, Depth::k8), continuous(12, 8, Depth::k8), alone(12, 8, Depth::k8);
    std::mt19937 rng(16);
    FillRandom(src, rng);
    const std::vector<PF_FloatMatrix> m = Move(2.3, 1.7, dx / 4, dx / 4, moments);
    ASSERT_EQ(Blur(src, continuous, m, pixels::MotionBlur::kContinuous), PF_Err_NONE);
    ASSERT_EQ(Blur(src, alone, m, pixels::MotionBlur::kMoments), PF_Err_NONE);
    EXPECT_TRUE(test::SamePixels(continuous, alone,
                                 std::to_string(moments) + " moments over " + std::to_string(dx)));
  }
}

// Between consecutive moments the maps are interpolated so that no corner of the source
// moves more than half a pixel per sample, every moment among the samples, under the cap;
// moments given from the destination make the same samples.
TEST(MotionBlur, ContinuousSamplesAreHalfAPixelApartUnderTheCap) {
  PF_FloatMatrix turn = Translation(30, 10);  // a quarter turn about (30, 10)
  turn.mat[0][0] = turn.mat[1][1] = 0, turn.mat[0][1] = 1, turn.mat[1][0] = -1;
  const struct {
    const char* what;
    std::vector<PF_FloatMatrix> moments;
    size_t samples;  // 0: the moments are drawn as they are
  } cases[] = {
      {"one moment", {Translation(3, 4)}, 0},
      {"half a pixel apart", Move(0, 0, 1.5, 0, 4), 0},
      {"3 moments 2 px apart", Move(0, 0, 4, 0, 3), 9},            // 4 per interval
      {"diagonal", Move(0, 0, 3, 4, 2), 11},                       // 5 px: 10 per interval
      {"a turn", {Translation(30, 10), turn}, 41},                 // corner (10, 10) moves 20 px
      {"far", Move(0, 0, 5000, 0, 2), pixels::kMaxMotionSamples},  // capped
      {"many moments", Move(0, 0, 5000, 0, 200), 0},               // no room under the cap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<PF_FloatMatrix>& m = c.moments;
    for (bool src2dst : {true, false}) {
      std::vector<PF_FloatMatrix> given = m;
      if (!src2dst) {
        for (auto& g : given) {  // the same motion as maps from the destination
          const double a = g.mat[0][0], b = g.mat[0][1], cc = g.mat[1][0], d = g.mat[1][1];
          const double det = a * d - b * cc, e = g.mat[2][0], f = g.mat[2][1];
          g.mat[0][0] = d / det, g.mat[0][1] = -b / det, g.mat[1][0] = -cc / det;
          g.mat[1][1] = a / det;
          g.mat[2][0] = -(e * g.mat[0][0] + f * g.mat[1][0]);
          g.mat[2][1] = -(e * g.mat[0][1] + f * g.mat[1][1]);
        }
      }
      const pixels::DrawMaps dense = pixels::ContinuousMotion(
          pixels::DrawMapsOf(given.data(), static_cast<A_long>(given.size()), src2dst), 10, 10);
      ASSERT_EQ(dense.size(), c.samples) << (src2dst ? "to" : "from") << " the destination";
      if (dense.empty()) continue;
      const double step = pixels::LargestCornerStep(dense, 10, 10);
      if (c.samples < pixels::kMaxMotionSamples) {
        EXPECT_LE(step, 0.5 + 1e-9);
      }
      const size_t k = (dense.size() - 1) / (m.size() - 1);
      for (size_t i = 0; i < m.size(); ++i) {
        ASSERT_TRUE(dense[i * k].has_value()) << "moment " << i;
        const PF_FloatMatrix sample = dense[i * k]->forward.Matrix();
        for (int r = 0; r < 3; ++r) {
          for (int col = 0; col < 2; ++col) {
            EXPECT_NEAR(sample.mat[r][col], m[i].mat[r][col], 1e-9) << "moment " << i;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavro::host
