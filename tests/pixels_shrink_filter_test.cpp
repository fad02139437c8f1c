// The shrink filter: an instance drawn smaller than its source keeps its coverage and colour,
// its pyramid is kept only for the same pixels, and only what shrinks everywhere is filtered.
#include <gtest/gtest.h>

#include "tests/pixels_fixture.h"

namespace tavro::host {
namespace {

// Scale s, turned by deg degrees, then moved by (dx, dy); source to destination.
PF_FloatMatrix Scaled(double sx, double sy, double deg, double dx, double dy) {
  const double r = deg * M_PI / 180, c = std::cos(r), n = std::sin(r);
  PF_FloatMatrix m = Translation(dx, dy);
  m.mat[0][0] = sx * c, m.mat[0][1] = sx * n, m.mat[1][0] = -sy * n, m.mat[1][1] = sy * c;
  return m;
}

struct Drawn {
  double alpha = 0;  // sum of alpha, in pixels
  double red = 0;    // sum of red times alpha
};

Drawn SumOf(const OwnedWorld& w) {
  Drawn d;
  for (int y = 0; y < w.height(); ++y) {
    for (int x = 0; x < w.width(); ++x) {
      const Argb p = Get(w, x, y);
      d.alpha += p.a;
      d.red += p.r * p.a;
    }
  }
  return d;
}

// A small instance keeps the coverage and the colour of its source at any scale, turn and
// sub-pixel position, so a one-pixel move changes nothing; moments of one call may shrink
// by different amounts.
TEST(Shrinking, AnInstanceKeepsItsCoverageAndColourAtAnyScaleAndPosition) {
  const struct {
    double sx, sy, deg;
  } cases[] = {{1 / 2.0, 1 / 2.0, 0},   {1 / 3.0, 1 / 3.0, 0},    {0.04, 0.04, 0},
               {1 / 16.0, 1 / 16.0, 0}, {1 / 64.0, 1 / 64.0, 0},  {1 / 7.0, 1 / 7.0, 30},
               {0.9, 0.3, 0},           {1 / 45.0, 1 / 20.0, 75}, {0.99, 0.99, 10}};
  std::mt19937 rng(18);
  for (Depth depth : {Depth::k8, Depth::k32}) {
    // A disc of random opaque and half-transparent colours: coverage and colour vary.
    OwnedWorld src(64, 48, depth);
    double area = 0, red = 0;
    std::uniform_real_distribution<double> unit(0, 1);
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        const double d = std::hypot(x + 0.5 - 32, (y + 0.5 - 24) * 1.3);
        const double a = d < 20 ? 1 : d < 30 ? 0.5 : 0, r = std::round(unit(rng) * 255) / 255;
        Set(src, x, y, a * Max(depth), r * Max(depth), 0.5 * Max(depth), 0);
        const Argb stored = Get(src, x, y);
        area += stored.a;
        red += stored.r * stored.a;
      }
    }
    for (const auto& c : cases) {
      const double want = area * c.sx * c.sy;
      for (double shift : {0.0, 0.25, 0.5, 0.73}) {
        SCOPED_TRACE(Name(depth) + ", scale " + std::to_string(c.sx) + " x " +
                     std::to_string(c.sy) + ", turned " + std::to_string(c.deg) + ", shifted " +
                     std::to_string(shift));
        Drawn moved[2];
        for (int step = 0; step < 2; ++step) {
          OwnedWorld dst(90, 70, depth);
          const double x = 20 + shift + step, y = 15 + shift * 0.7;
          ASSERT_EQ(Transform(src, dst, {Scaled(c.sx, c.sy, c.deg, x, y)}), PF_Err_NONE);
          moved[step] = SumOf(dst);
        }
        EXPECT_NEAR(moved[0].alpha, want, 0.02 * want + 0.01);
        EXPECT_NEAR(moved[0].red / moved[0].alpha, red / area, 0.01);
        EXPECT_NEAR(moved[1].alpha, moved[0].alpha, 0.02 * want + 0.01);
      }
    }
  }
  // Two moments at scales a step of the pyramid apart weigh half each.
  OwnedWorld src(32, 32, Depth::k32), dst(40, 40, Depth::k32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) Set(src, x, y, 1, 1, 1, 1);
  }
  ASSERT_EQ(Blur(src, dst, {Scaled(0.3, 0.3, 0, 3.2, 4.1), Scaled(0.1, 0.1, 5, 20.6, 21)},
                 pixels::MotionBlur::kMoments),
            PF_Err_NONE);
  EXPECT_NEAR(SumOf(dst).alpha, 1024 * (0.09 + 0.01) / 2, 1e-6);
}

// The pyramid a source was filtered through is kept for the next draw of the same pixels
// only: a source drawn into since, in the same memory, is filtered afresh.
TEST(Shrinking, ASourceChangedInPlaceIsFilteredAfresh) {
  OwnedWorld src(64, 64, Depth::k8);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) Set(src, x, y, 255, 255, 0, 0);
  }
  for (int red : {255, 0}) {                                       // the same memory, drawn twice
    for (int x = 0; x < 64; ++x) Set(src, x, 63, 255, red, 0, 0);  // one row changes
    OwnedWorld dst(16, 16, Depth::k8);
    ASSERT_EQ(Transform(src, dst, {Scaled(1 / 16.0, 1 / 16.0, 0, 4, 4)}), PF_Err_NONE);
    const Drawn d = SumOf(dst);
    EXPECT_NEAR(d.alpha, 16, 0.05);
    EXPECT_NEAR(d.red / d.alpha, red == 255 ? 1 : 63 / 64.0, 0.01) << "row of red " << red;
  }
}

// A destination rectangle cuts a filtered instance without changing what it keeps.
TEST(Shrinking, TheDestinationRectangleClipsAndNothingElseChanges) {
  std::mt19937 rng(20);
  OwnedWorld src(90, 70, Depth::k16), whole(50, 40, Depth::k16);
  FillRandom(src, rng);
  const PF_FloatMatrix m = Scaled(0.35, 0.3, 25, 20.4, 3.3);
  ASSERT_EQ(Transform(src, whole, {m}), PF_Err_NONE);
  const PF_Rect rect{12, 9, 31, 27};  // left, top, right, bottom
  OwnedWorld part(50, 40, Depth::k16);
  ASSERT_EQ(Transform(src, part, {m}, Mode(PF_Xfer_IN_FRONT), PF_Quality_HI, &rect), PF_Err_NONE);
  OwnedWorld want(50, 40, Depth::k16);
  for (int y = rect.top; y < rect.bottom; ++y) {
    for (int x = rect.left; x < rect.right; ++x) {
      want.At<PF_Pixel16>(x, y) = whole.At<PF_Pixel16>(x, y);
    }
  }
  EXPECT_TRUE(test::SamePixels(part, want, "clipped"));
}

// At a scale of 1 or more in some direction the instance is sampled bilinearly, as ever,
// and draft quality samples the nearest pixel at every scale.
TEST(Shrinking, OnlyAHighQualityMapThatShrinksEverywhereIsFiltered) {
  const struct {
    double sx, sy, deg;
    A_long quality;
  } cases[] = {{1, 1, 30, PF_Quality_HI},
               {1.5, 1.5, 0, PF_Quality_HI},
               {2, 0.5, 20, PF_Quality_HI},
               {0.25, 0.25, 10, PF_Quality_LO},
               {1, 0.2, 0, PF_Quality_HI}};
  std::mt19937 rng(19);
  OwnedWorld src(12, 10, Depth::k32);
  FillRandom(src, rng, /*opaque=*/true);
  for (const auto& c : cases) {
    SCOPED_TRACE("scale " + std::to_string(c.sx) + " x " + std::to_string(c.sy));
    OwnedWorld dst(40, 40, Depth::k32);
    const PF_FloatMatrix m = Scaled(c.sx, c.sy, c.deg, 17.3, 9.6);
    ASSERT_EQ(Transform(src, dst, {m}, Mode(PF_Xfer_IN_FRONT), c.quality), PF_Err_NONE);
    // The source position of each pixel centre, through the inverse map.
    const double a = m.mat[0][0], b = m.mat[0][1], cc = m.mat[1][0], d = m.mat[1][1];
    const double det = a * d - b * cc;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) {
        const double px = x + 0.5 - m.mat[2][0], py = y + 0.5 - m.mat[2][1];
        const double u = (px * d - py * cc) / det, v = (py * a - px * b) / det;
        double want_a = 0, want_r = 0;
        if (c.quality == PF_Quality_HI) {
          const double tx = u - 0.5, ty = v - 0.5, x0 = std::floor(tx), y0 = std::floor(ty);
          for (int j = 0; j < 2; ++j) {
            for (int i = 0; i < 2; ++i) {
              const int sx = static_cast<int>(x0) + i, sy = static_cast<int>(y0) + j;
              if (sx < 0 || sy < 0 || sx >= 12 || sy >= 10) continue;
              const double w = (i ? tx - x0 : 1 - (tx - x0)) * (j ? ty - y0 : 1 - (ty - y0));
              const Argb p = Get(src, sx, sy);
              want_a += w * p.a;
              want_r += w * p.a * p.r;
            }
          }
        } else if (u >= 0 && v >= 0 && u < 12 && v < 10) {
          const Argb p = Get(src, static_cast<int>(u), static_cast<int>(v));
          want_a = p.a, want_r = p.r;
        }
        const Argb got = Get(dst, x, y);
        ASSERT_NEAR(got.a, want_a, 1e-5) << x << "," << y;
        ASSERT_NEAR(got.r * got.a, c.quality == PF_Quality_HI ? want_r : want_r * want_a, 1e-4)
            << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace tavro::host
