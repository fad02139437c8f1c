// The fast paths of transform_world and transfer_rect give the general path's bytes for every
// kind of draw; transfer_rect clips to both worlds.
#include <gtest/gtest.h>

#include "tests/pixels_fixture.h"

namespace tavro::host {
namespace {

// A map by its kind, source pixels to destination pixels, random within its kind: the
// fast paths are chosen by kind, and each must give the general path's bytes.
struct DrawKind {
  const char* name;
  PF_FloatMatrix (*make)(std::mt19937&);
};

double Uniform(std::mt19937& rng, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}

const DrawKind kDrawKinds[] = {
    {"whole-pixel translation",
     [](std::mt19937& r) {
       return Translation(std::round(Uniform(r, -20, 50)), std::round(Uniform(r, -15, 40)));
     }},
    {"translation",
     [](std::mt19937& r) { return Translation(Uniform(r, -20, 50), Uniform(r, -15, 40)); }},
    {"scale only",
     [](std::mt19937& r) {
       return Affine(Uniform(r, 0.3, 2.5), 0, 0, Uniform(r, 0.3, 2.5), Uniform(r, -20, 40),
                     Uniform(r, -15, 30));
     }},
    {"mirrored scale",
     [](std::mt19937& r) {
       return Affine(-Uniform(r, 0.5, 2), 0, 0, Uniform(r, 0.5, 2), Uniform(r, 20, 60),
                     Uniform(r, -10, 30));
     }},
    {"shear along rows",
     [](std::mt19937& r) {
       return Affine(Uniform(r, 0.5, 1.5), 0, Uniform(r, -0.8, 0.8), Uniform(r, 0.5, 1.5),
                     Uniform(r, -10, 40), Uniform(r, -10, 30));
     }},
    {"rotation",
     [](std::mt19937& r) {
       const double a = Uniform(r, 0, 6.3), k = Uniform(r, 0.4, 2);
       return Affine(k * std::cos(a), k * std::sin(a), -k * std::sin(a), k * std::cos(a),
                     Uniform(r, 0, 50), Uniform(r, 0, 40));
     }},
};

// Random draws of every kind, at every depth and quality, in several modes and opacities,
// one matrix or a few of the same kind, onto a backdrop of every kind of alpha: the bytes
// are those of the general path.
TEST(FastPaths, EveryKindOfDrawGivesTheGeneralPathsBytes) {
  std::mt19937 rng(31);
  const PF_TransferMode modes[] = {PF_Xfer_IN_FRONT, PF_Xfer_MULTIPLY, PF_Xfer_BEHIND,
                                   PF_Xfer_ALPHA_ADD};
  for (const DrawKind& kind : kDrawKinds) {
    for (Depth depth : kDepths) {
      for (int round = 0; round < 12; ++round) {
        OwnedWorld src(5 + round * 3, 4 + round * 2, depth), dst(61, 47, depth);
        FillRandom(src, rng, /*opaque=*/round % 3 == 0);
        FillRandom(dst, rng, /*opaque=*/round % 4 == 1);
        OwnedWorld general = dst;
        std::vector<PF_FloatMatrix> m;
        for (int k = 0; k < 1 + (round % 5 == 2 ? 2 : 0); ++k) m.push_back(kind.make(rng));
        const PF_CompositeMode mode =
            Mode(modes[round % 4], round % 3 ? 255 : 140, round % 3 ? 32768 : 17000);
        const A_long quality = round % 6 == 5 ? PF_Quality_LO : PF_Quality_HI;
        const PF_Rect rect{2, 3, 58, 45};
        ASSERT_EQ(Transform(src, dst, m, mode, quality, round % 7 == 3 ? &rect : nullptr),
                  PF_Err_NONE);
        ASSERT_EQ(
            pixels::TransformWorldGeneral(quality, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, src.get(),
                                          &mode, nullptr, m.data(), static_cast<A_long>(m.size()),
                                          true, round % 7 == 3 ? &rect : nullptr, general.get()),
            PF_Err_NONE);
        ExpectSame(
            dst, general,
            std::string(kind.name) + ", " + Name(depth) + ", round " + std::to_string(round));
      }
    }
  }
}

// transfer_rect is a move by whole pixels: the same bytes as transform_world's general path
// drawing that move.
TEST(FastPaths, TransferRectGivesTheGeneralPathsBytes) {
  std::mt19937 rng(32);
  for (Depth depth : kDepths) {
    for (PF_TransferMode xfer : kModes) {
      OwnedWorld src(23, 17, depth), dst(40, 30, depth);
      FillRandom(src, rng);
      FillRandom(dst, rng);
      OwnedWorld general = dst;
      const PF_CompositeMode mode = Mode(xfer, 200, 26000);
      ASSERT_EQ(pixels::TransferRect(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, nullptr,
                                     src.get(), &mode, nullptr, 21, -3, dst.get()),
                PF_Err_NONE);
      const PF_FloatMatrix m = Translation(21, -3);
      ASSERT_EQ(pixels::TransformWorldGeneral(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME,
                                              src.get(), &mode, nullptr, &m, 1, true, nullptr,
                                              general.get()),
                PF_Err_NONE);
      ExpectSame(dst, general, Name(depth) + " mode " + std::to_string(xfer));
    }
  }
}

// At 8 bits in "Over" at full opacity, onto an opaque backdrop, the whole-pixel move
// composites in integers: every source colour at every alpha over every backdrop colour gives
// the general path's bytes.
TEST(FastPaths, EightBitOverOntoAnOpaqueBackdropGivesTheGeneralPathsBytes) {
  OwnedWorld src(256, 256, Depth::k8);
  for (int a = 0; a < 256; ++a) {
    for (int c = 0; c < 256; ++c) {
      src.At<PF_Pixel8>(c, a) = {static_cast<A_u_char>(a), static_cast<A_u_char>(c),
                                 static_cast<A_u_char>(255 - c), static_cast<A_u_char>(c ^ 0x5a)};
    }
  }
  const PF_CompositeMode over = Mode(PF_Xfer_IN_FRONT);
  const PF_FloatMatrix id = Translation(0, 0);
  for (int b = 0; b < 256; ++b) {
    OwnedWorld fast(256, 256, Depth::k8);
    const PF_Pixel backdrop{255, static_cast<A_u_char>(b), static_cast<A_u_char>(b * 7 % 256),
                            static_cast<A_u_char>(255 - b)};
    ASSERT_EQ(pixels::Fill(&backdrop, nullptr, fast.get()), PF_Err_NONE);
    OwnedWorld general = fast;
    ASSERT_EQ(pixels::TransferRect(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, nullptr,
                                   src.get(), &over, nullptr, 0, 0, fast.get()),
              PF_Err_NONE);
    ASSERT_EQ(pixels::TransformWorldGeneral(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME,
                                            src.get(), &over, nullptr, &id, 1, true, nullptr,
                                            general.get()),
              PF_Err_NONE);
    ASSERT_TRUE(test::SamePixels(fast, general, "backdrop " + std::to_string(b)));
  }
}

TEST(TransferRect, RectanglesAreClippedToBothWorlds) {
  OwnedWorld src(4, 4, Depth::k8), dst(5, 5, Depth::k8);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      src.At<PF_Pixel8>(x, y) = {255, static_cast<A_u_char>(10 * x), static_cast<A_u_char>(y), 0};
    }
  }
  // The rectangle starts a pixel left of the source: its corner still lands on (3, 1).
  const PF_Rect r{-1, 1, 3, 3};
  const PF_CompositeMode over = Mode(PF_Xfer_IN_FRONT);
  ASSERT_EQ(pixels::TransferRect(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, &r, src.get(),
                                 &over, nullptr, 3, 1, dst.get()),
            PF_Err_NONE);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) {
      const PF_Pixel8 p = dst.At<PF_Pixel8>(x, y);
      const bool drawn = x == 4 && (y == 1 || y == 2);  // source x 0; x 1 falls off the right
      EXPECT_EQ(p.alpha, drawn ? 255 : 0) << x << "," << y;
      if (drawn) {
        EXPECT_EQ(p.green, y) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace tavro::host
