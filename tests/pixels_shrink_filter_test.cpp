// The shrink filter: an instance drawn smaller than its source keeps its coverage and colour,
// its pyramid is kept only for the same pixels, and only what shrinks everywhere is filtered.
#include <gtest/gtest.h>

#include <cstring>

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
  EXPECT_NEAR(SumOf(dst).alpha, 1024 * (0.09 + 0.01) / 2, 0.01);
}

// The pyramid a source was filtered through is kept for the next draw of the same pixels
// only: a world the host made is known by its generation, which whoever writes it through
// At bumps (the pixel operations do it themselves); a buffer the host did not make is
// compared byte for byte. Either, changed in the same memory, is filtered afresh.
TEST(Shrinking, ASourceChangedInPlaceIsFilteredAfresh) {
  for (bool made_by_host : {true, false}) {
    OwnedWorld src(64, 64, Depth::k8);
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) Set(src, x, y, 255, 255, 0, 0);
    }
    const size_t bytes = static_cast<size_t>(src.world().rowbytes) * 64;
    std::vector<uint8_t> foreign(bytes);
    PF_EffectWorld view = src.world();
    if (!made_by_host) view.data = foreign.data();
    for (int red : {255, 0}) {                                       // the same memory, twice
      for (int x = 0; x < 64; ++x) Set(src, x, 63, 255, red, 0, 0);  // one row changes
      if (made_by_host) {
        WorldWritten(src.world().data);
      } else {
        std::memcpy(foreign.data(), src.world().data, bytes);
      }
      OwnedWorld dst(16, 16, Depth::k8);
      const PF_FloatMatrix m = Scaled(1 / 16.0, 1 / 16.0, 0, 4, 4);
      const PF_CompositeMode over = Mode(PF_Xfer_IN_FRONT);
      ASSERT_EQ(pixels::TransformWorld(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, &view,
                                       &over, nullptr, &m, 1, true, nullptr, dst.get()),
                PF_Err_NONE);
      const Drawn d = SumOf(dst);
      EXPECT_NEAR(d.alpha, 16, 0.05);
      EXPECT_NEAR(d.red / d.alpha, red == 255 ? 1 : 63 / 64.0, 0.01)
          << "row of red " << red << (made_by_host ? ", a host's world" : ", another buffer");
    }
  }
}

// An opaque layer drawn smaller stays exactly opaque inside, and a flat colour stays flat, at
// every scale, turn, sub-pixel position and depth: the weights of a pixel add up to one.
// Inside means the preimage of the pixel's centre lies 1.5 / s pixels (s the smaller scale)
// from every edge of the source, farther than the footprint and the texels of its level reach.
TEST(Shrinking, AnOpaqueInteriorStaysFullAndAFlatColourFlat) {
  const struct {
    double sx, sy, deg;
  } cases[] = {
      {0.3, 0.3, 0},          {0.45, 0.45, 0},         {0.55, 0.55, 0},
      {0.6, 0.6, 0},          {0.75, 0.75, 0},         {0.9, 0.9, 0},
      {0.99, 0.99, 0},        {0.9, 0.3, 0},           {0.9, 0.9, 20},
      {0.7, 0.55, 65},        {1 / 2.0, 1 / 2.0, 0},   {1 / 4.0, 1 / 4.0, 0},
      {1 / 8.0, 1 / 8.0, 30}, {1 / 16.0, 1 / 16.0, 0}, {1 / 64.0, 1 / 64.0, 0},
      {-0.6, 0.6, 0},                          // mirrored: u falls along a row
      {0.5, -0.35, 40},       {0.6, 0.3, 50},  // turned, the widest window of table weights
      {0.9, 0.2, 25}};                         // turned, wider than that: weights formed per pixel
  // Colours in channel units of each depth, an opaque one and a translucent one.
  const struct { double a, r, g, b; } colours[] = {{1, 0.8, 0.3, 0.1}, {0.6, 0.2, 0.9, 0.5}};
  for (Depth depth : kDepths) {
    for (const auto& c : cases) {
      const double smaller = std::min(std::fabs(c.sx), std::fabs(c.sy));
      // Large enough for an interior of at least a few pixels at the smallest scales.
      const int side = smaller < 0.1 ? 1024 : 64;
      OwnedWorld src(side, side, depth);
      for (const auto& colour : colours) {
        const double max = Max(depth);
        for (int y = 0; y < side; ++y) {
          for (int x = 0; x < side; ++x) {
            Set(src, x, y, colour.a * max, colour.r * max, colour.g * max, colour.b * max);
          }
        }
        WorldWritten(src.world().data);
        const Argb want = Get(src, 0, 0);
        for (double shift : {0.0, 0.25, 0.5, 0.73}) {
          SCOPED_TRACE(Name(depth) + ", alpha " + std::to_string(colour.a) + ", scale " +
                       std::to_string(c.sx) + " x " + std::to_string(c.sy) + ", turned " +
                       std::to_string(c.deg) + ", shifted " + std::to_string(shift));
          const int out =
              static_cast<int>(side * std::max(std::fabs(c.sx), std::fabs(c.sy)) * 1.5) + 8;
          OwnedWorld dst(out, out, depth);
          // The source's centre at the destination's, moved by the shift.
          PF_FloatMatrix m = Scaled(c.sx, c.sy, c.deg, 0, 0);
          m.mat[2][0] = out / 2.0 + shift - side / 2.0 * (m.mat[0][0] + m.mat[1][0]);
          m.mat[2][1] = out / 2.0 + shift * 0.7 - side / 2.0 * (m.mat[0][1] + m.mat[1][1]);
          ASSERT_EQ(Transform(src, dst, {m}), PF_Err_NONE);
          const double a = m.mat[0][0], b = m.mat[0][1], cc = m.mat[1][0], d = m.mat[1][1];
          const double det = a * d - b * cc, margin = 1.5 / smaller;
          int inside = 0, off = 0;
          for (int y = 0; y < out; ++y) {
            for (int x = 0; x < out; ++x) {
              const double px = x + 0.5 - m.mat[2][0], py = y + 0.5 - m.mat[2][1];
              const double u = (px * d - py * cc) / det, v = (py * a - px * b) / det;
              if (u < margin || v < margin || u > side - margin || v > side - margin) continue;
              ++inside;
              const Argb p = Get(dst, x, y);
              const double tolerance = depth == Depth::k32 ? 1e-6 : 0;
              const bool same =
                  std::fabs(p.a - want.a) <= tolerance && std::fabs(p.r - want.r) <= tolerance &&
                  std::fabs(p.g - want.g) <= tolerance && std::fabs(p.b - want.b) <= tolerance;
              if (!same && off++ < 3) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << p.a << " " << p.r << " "
                              << p.g << " " << p.b << ", not " << want.a << " " << want.r << " "
                              << want.g << " " << want.b;
              }
            }
          }
          EXPECT_GT(inside, 4);
          EXPECT_EQ(off, 0) << "of " << inside << " pixels inside";
        }
      }
    }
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

// At a scale of 0.98 or more in some direction the instance is sampled bilinearly (above
// it bilinear is as close to the area average as the filter, and faster), and draft quality
// samples the nearest pixel at every scale.
TEST(Shrinking, OnlyAHighQualityMapThatShrinksEverywhereIsFiltered) {
  const struct {
    double sx, sy, deg;
    A_long quality;
  } cases[] = {{1, 1, 30, PF_Quality_HI},   {1.5, 1.5, 0, PF_Quality_HI},
               {2, 0.5, 20, PF_Quality_HI}, {0.25, 0.25, 10, PF_Quality_LO},
               {1, 0.2, 0, PF_Quality_HI},  {0.985, 0.985, 10, PF_Quality_HI}};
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
