// Where transform_world puts a source: one pixel, whole-pixel moves, right angles, half-pixel
// edges, the destination rectangle, padded rows, maps from the destination, a source that
// is its own destination.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "tests/pixels_fixture.h"

namespace tavro::host {
namespace {

// Both qualities must give alpha of exactly 1 at (1, 2) and exactly 0 at the other 15 pixels, so a
// filter that spreads the source's edge by even a little fails here. Set takes channels in the
// units of the depth and Get returns fractions of full, which is why 1 is expected at all depths.
TEST(TransformWorld, AOnePixelSourceUnderTheIdentityCoversOnePixel) {
  for (A_long quality : {PF_Quality_HI, PF_Quality_LO}) {
    for (Depth depth : kDepths) {
      OwnedWorld src(1, 1, depth), dst(4, 4, depth);
      Set(src, 0, 0, Max(depth), Max(depth), 0, 0);
      ASSERT_EQ(Transform(src, dst, {Translation(1, 2)}, Mode(PF_Xfer_IN_FRONT), quality),
                PF_Err_NONE);
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
          EXPECT_EQ(Get(dst, x, y).a, x == 1 && y == 2 ? 1 : 0)
              << Name(depth) << " quality " << quality << " at " << x << "," << y;
        }
      }
    }
  }
}

// The move by (5, -2) pushes source rows 0 and 1 off the top, so rows 2 to 6 land on rows 0 to 4
// and columns 0 to 12 on columns 5 to 17. The expected world is built by copying bytes, which
// keeps any rounding of a conversion out of the comparison.
TEST(TransformWorld, WholePixelTranslationsCopyExactlyAtEveryDepth) {
  std::mt19937 rng(8);
  for (Depth depth : kDepths) {
    for (A_long quality : {PF_Quality_HI, PF_Quality_LO}) {
      OwnedWorld src(13, 7, depth), dst(20, 12, depth);
      FillRandom(src, rng);
      ASSERT_EQ(Transform(src, dst, {Translation(5, -2)}, Mode(PF_Xfer_IN_FRONT), quality),
                PF_Err_NONE);
      OwnedWorld expected(20, 12, depth);
      for (int y = 2; y < 7; ++y) {
        for (int x = 0; x < 13; ++x) {
          const int bytes = BytesPerPixel(depth);
          // Both offsets step by the world's own rowbytes, not by width times pixel size, because
          // rows carry padding.
          std::memcpy(
              static_cast<uint8_t*>(expected.world().data) + expected.world().rowbytes * (y - 2) +
                  (x + 5) * bytes,
              static_cast<const uint8_t*>(src.world().data) + src.world().rowbytes * y + x * bytes,
              bytes);
        }
      }
      ExpectSame(dst, expected, Name(depth) + " quality " + std::to_string(quality));
    }
  }
}

TEST(TransformWorld, ARightAngleAboutAPixelCentreMapsTheGridOntoItself) {
  std::mt19937 rng(9);
  const double c = std::cos(M_PI / 2), s = std::sin(M_PI / 2);  // c is 6e-17, not 0
  // Rotate about the centre of pixel (2, 1), (2.5, 1.5), then move by (10, 10): pixel (i, j)
  // lands on (13 - j, 9 + i).
  PF_FloatMatrix m{};
  m.mat[0][0] = c, m.mat[0][1] = s, m.mat[1][0] = -s, m.mat[1][1] = c, m.mat[2][2] = 1;
  // Points are row vectors, x' = x m00 + y m10 + m20, so the third row holds the move: the centre,
  // less its rotated image, plus 10. With c = 0 and s = 1 that gives 14 and 9, and the centre
  // (0.5, 0.5) of pixel (0, 0) goes to (13.5, 9.5), inside pixel (13, 9).
  m.mat[2][0] = 2.5 - (2.5 * c - 1.5 * s) + 10;
  m.mat[2][1] = 1.5 - (2.5 * s + 1.5 * c) + 10;
  for (Depth depth : kDepths) {
    OwnedWorld src(5, 3, depth), dst(20, 20, depth);
    FillRandom(src, rng, /*opaque=*/true);
    ASSERT_EQ(Transform(src, dst, {m}), PF_Err_NONE);
    OwnedWorld expected(20, 20, depth);
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 5; ++i) {
        const Argb p = Get(src, i, j);
        const double k = Max(depth);
        Set(expected, 13 - j, 9 + i, p.a * k, p.r * k, p.g * k, p.b * k);
      }
    }
    // The cosine's 6e-17 puts sample points a hair off the texel centres; the result must still
    // equal the plain rearrangement of pixels.
    ExpectSame(dst, expected, Name(depth));
  }
}

TEST(TransformWorld, HalfAPixelOffTheGridEdgesAreHalfCovered) {
  OwnedWorld src(2, 1, Depth::k16), bilinear(4, 1, Depth::k16), nearest(4, 1, Depth::k16);
  src.At<PF_Pixel16>(0, 0) = {32768, 32768, 0, 0};
  src.At<PF_Pixel16>(1, 0) = {32768, 0, 0, 32768};
  ASSERT_EQ(Transform(src, bilinear, {Translation(0.5, 0)}), PF_Err_NONE);
  ASSERT_EQ(Transform(src, nearest, {Translation(0.5, 0)}, Mode(PF_Xfer_IN_FRONT), PF_Quality_LO),
            PF_Err_NONE);
  // Bilinear: centres 0.5, 1.5, 2.5 fall on texel coordinates -0.5, 0.5, 1.5.
  const std::array<std::array<int, 4>, 3> want = {
      {{16384, 32768, 0, 0}, {32768, 16384, 0, 16384}, {16384, 0, 0, 32768}}};
  // Pixel 0 is half red texel and half nothing: alpha halves to 16384 but straight red stays
  // 32768, since the average is taken premultiplied and then divided by alpha. Pixel 1 mixes two
  // opaque texels, so alpha is full and red and blue are 16384.
  for (int x = 0; x < 3; ++x) {
    const PF_Pixel16 p = bilinear.At<PF_Pixel16>(x, 0);
    EXPECT_EQ((std::array<int, 4>{p.alpha, p.red, p.green, p.blue}), want[x]) << x;
  }
  // Centre 3.5 falls on texel coordinate 2.5, between texels 2 and 3, both past the end of a
  // source two pixels wide.
  EXPECT_EQ(bilinear.At<PF_Pixel16>(3, 0).alpha, 0);
  // Nearest: centre x + 0.5 takes source pixel floor(x); pixel 0 of the source lands on 0.
  EXPECT_EQ(nearest.At<PF_Pixel16>(0, 0).red, 32768);
  EXPECT_EQ(nearest.At<PF_Pixel16>(1, 0).blue, 32768);
  EXPECT_EQ(nearest.At<PF_Pixel16>(2, 0).alpha, 0);
}

TEST(TransformWorld, TheDestinationRectangleClipsAndNothingElseChanges) {
  std::mt19937 rng(10);
  for (Depth depth : kDepths) {
    OwnedWorld src(16, 16, depth), dst(12, 10, depth);
    FillRandom(src, rng, /*opaque=*/true);
    FillRandom(dst, rng);
    const OwnedWorld before = dst;
    // The rectangle is left, top, right, bottom with the last two exclusive: columns 3 to 6 and
    // rows 2 to 5, 16 pixels.
    const PF_Rect rect{3, 2, 7, 6};
    PF_FloatMatrix m = Translation(-1.3, -2.7);
    m.mat[0][0] = 0.9;
    m.mat[1][0] = 0.2;
    ASSERT_EQ(Transform(src, dst, {m}, Mode(PF_Xfer_IN_FRONT), PF_Quality_HI, &rect), PF_Err_NONE);
    int changed = 0;
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 12; ++x) {
        const bool inside = x >= 3 && x < 7 && y >= 2 && y < 6;
        const Argb a = Get(before, x, y), b = Get(dst, x, y);
        const bool same = a.a == b.a && a.r == b.r && a.g == b.g && a.b == b.b;
        if (!inside) {
          EXPECT_TRUE(same) << Name(depth) << " changed outside at " << x << "," << y;
        }
        changed += !same;
      }
    }
    // Guards against passing because nothing was drawn. Mapped back, the rectangle's pixel centres
    // fall well inside the opaque 16 by 16 source, so all 16 pixels are painted; the bound of 8
    // leaves room for random pixels that happen to match.
    EXPECT_GT(changed, 8) << Name(depth);
    EXPECT_TRUE(dst.PaddingIntact());
  }
}

TEST(TransformWorld, RowbytesWithPaddingIsHonouredInSourceAndDestination) {
  std::mt19937 rng(12);
  // A turn of 0.3 radians with a fractional move makes samples blend neighbouring source rows, so
  // a wrong row stride would mix in the wrong pixels.
  PF_FloatMatrix m = Translation(3.25, 1.5);
  m.mat[0][0] = std::cos(0.3), m.mat[0][1] = std::sin(0.3);
  m.mat[1][0] = -std::sin(0.3), m.mat[1][1] = std::cos(0.3);
  for (Depth depth : kDepths) {
    OwnedWorld src(11, 9, depth), src_padded(11, 9, depth, 36);
    FillRandom(src, rng);
    for (int y = 0; y < 9; ++y) {
      for (int x = 0; x < 11; ++x) {
        const Argb p = Get(src, x, y);
        const double k = Max(depth);
        // Pixels go across one at a time, not as a block, because the two worlds may differ in
        // rowbytes.
        Set(src_padded, x, y, p.a * k, p.r * k, p.g * k, p.b * k);
      }
    }
    OwnedWorld dst(17, 15, depth), dst_padded(17, 15, depth, 20);
    ASSERT_EQ(Transform(src, dst, {m}), PF_Err_NONE);
    ASSERT_EQ(Transform(src_padded, dst_padded, {m}), PF_Err_NONE);
    ExpectSame(dst_padded, dst, Name(depth));
    EXPECT_TRUE(dst_padded.PaddingIntact()) << Name(depth);
  }
}

TEST(TransformWorld, MatricesFromTheDestinationDrawTheSame) {
  std::mt19937 rng(13);
  OwnedWorld src(10, 10, Depth::k32), forward(16, 16, Depth::k32), backward(16, 16, Depth::k32);
  FillRandom(src, rng);
  // Scale 1.25 and shear, then move by (2, 3); its inverse written out by hand.
  PF_FloatMatrix m{}, inv{};
  m.mat[0][0] = 1.25, m.mat[1][0] = 0.5, m.mat[1][1] = 1, m.mat[2][0] = 2, m.mat[2][1] = 3;
  m.mat[2][2] = 1;
  // From x' = 1.25x + 0.5y + 2 and y' = y + 3 follow y = y' - 3 and x = 0.8x' - 0.4y' - 0.4. As a
  // check, (1, 2) goes to (4.25, 5), and back to 3.4 - 2 - 0.4 = 1 and 2.
  inv.mat[0][0] = 0.8, inv.mat[1][0] = -0.4, inv.mat[1][1] = 1, inv.mat[2][0] = -0.4;
  inv.mat[2][1] = -3, inv.mat[2][2] = 1;
  ASSERT_EQ(Transform(src, forward, {m}), PF_Err_NONE);
  // The final false says that the matrix leads from destination to source.
  ASSERT_EQ(Transform(src, backward, {inv}, Mode(PF_Xfer_IN_FRONT), PF_Quality_HI, nullptr, false),
            PF_Err_NONE);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const Argb a = Get(forward, x, y), b = Get(backward, x, y);
      EXPECT_NEAR(a.a, b.a, 1e-6) << x << "," << y;
      // Colour is compared premultiplied, because dividing by a tiny alpha would magnify a
      // harmless rounding difference.
      EXPECT_NEAR(a.r * a.a, b.r * b.a, 1e-6) << x << "," << y;
    }
  }
}

TEST(TransformWorld, ASourceThatIsItsDestinationIsReadBeforeItIsWritten) {
  std::mt19937 rng(14);
  OwnedWorld w(8, 8, Depth::k8);
  FillRandom(w, rng, /*opaque=*/true);
  const OwnedWorld before = w;
  ASSERT_EQ(Transform(w, w, {Translation(1, 1)}), PF_Err_NONE);
  for (int y = 1; y < 8; ++y) {
    // Row 0 and column 0 receive no source pixel and are left out. Were pixels written while still
    // being read in order, (1, 1) would take (0, 0) and (2, 2) would then take it again, smearing
    // it down the diagonal.
    for (int x = 1; x < 8; ++x) {
      EXPECT_EQ(std::memcmp(&w.At<PF_Pixel8>(x, y), &before.At<PF_Pixel8>(x - 1, y - 1), 4), 0)
          << x << "," << y;
    }
  }
  // transfer_rect within one world, the rectangle moved onto itself.
  OwnedWorld t = before;
  const PF_CompositeMode over = Mode(PF_Xfer_IN_FRONT);
  const PF_Rect r{0, 0, 6, 6};
  // The 6 by 6 source rectangle lands on columns 2 to 7 and rows 1 to 6, overlapping itself, so
  // this path needs the same protection as the one above.
  ASSERT_EQ(pixels::TransferRect(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, &r, t.get(),
                                 &over, nullptr, 2, 1, t.get()),
            PF_Err_NONE);
  for (int y = 1; y < 7; ++y) {
    for (int x = 2; x < 8; ++x) {
      EXPECT_EQ(std::memcmp(&t.At<PF_Pixel8>(x, y), &before.At<PF_Pixel8>(x - 2, y - 1), 4), 0)
          << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace tavro::host
