// The twelve transfer modes against their definitions (docs/transfer-modes.md) at every depth
// and opacity, through transfer_rect and transform_world, and pixels checked on paper.
#include <gtest/gtest.h>

#include <array>

#include "tests/pixels_fixture.h"

namespace tavro::host {
namespace {

// The definitions of docs/transfer-modes.md, written out again in double precision: the
// premultiplied result of source s (opacity applied) over backdrop b, both straight. Float
// worlds do not clamp "Add" nor the colour of "Alpha Add".
double BlendRef(PF_TransferMode m, double cb, double cs, Depth depth) {
  const auto screen = [](double b, double s) { return b + s - b * s; };
  const auto hard = [&](double b, double s) { return s <= 0.5 ? b * 2 * s : screen(b, 2 * s - 1); };
  switch (m) {
    case PF_Xfer_MULTIPLY:
      return cb * cs;
    case PF_Xfer_SCREEN:
      return screen(cb, cs);
    case PF_Xfer_OVERLAY:
      return hard(cs, cb);
    case PF_Xfer_HARD_LIGHT:
      return hard(cb, cs);
    case PF_Xfer_SOFT_LIGHT: {
      const double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
      return cs <= 0.5 ? cb - (1 - 2 * cs) * cb * (1 - cb) : cb + (2 * cs - 1) * (d - cb);
    }
    case PF_Xfer_DARKEN:
      return std::min(cb, cs);
    case PF_Xfer_LIGHTEN:
      return std::max(cb, cs);
    case PF_Xfer_DIFFERENCE:
      return std::fabs(cb - cs);
    case PF_Xfer_ADD:
      return depth == Depth::k32 ? cb + cs : std::min(1.0, cb + cs);
  }
  ADD_FAILURE() << "no blend function for " << m;
  return 0;
}

Argb Reference(PF_TransferMode m, Argb s, double opacity, Argb b, Depth depth) {
  const double as = s.a * opacity, ab = b.a;
  if (as == 0) return {ab, b.r * ab, b.g * ab, b.b * ab};  // no source: the backdrop stays
  const double cs[3] = {s.r, s.g, s.b}, cb[3] = {b.r, b.g, b.b};
  Argb out{};
  double* co[3] = {&out.r, &out.g, &out.b};
  for (int i = 0; i < 3; ++i) {
    const double ps = cs[i] * as, pb = cb[i] * ab;
    switch (m) {
      case PF_Xfer_IN_FRONT:
        *co[i] = ps + pb * (1 - as);
        out.a = as + ab * (1 - as);
        break;
      case PF_Xfer_BEHIND:
        *co[i] = pb + ps * (1 - ab);
        out.a = ab + as * (1 - ab);
        break;
      case PF_Xfer_ALPHA_ADD:
        *co[i] = depth == Depth::k32 ? ps + pb : std::min(1.0, ps + pb);
        out.a = std::min(1.0, as + ab);
        break;
      default:
        *co[i] = ps * (1 - ab) + pb * (1 - as) + as * ab * BlendRef(m, cb[i], cs[i], depth);
        out.a = as + ab - as * ab;
    }
  }
  return out;
}

// The three ways a source reaches the compositor: transfer_rect, and transform_world with
// one matrix or with several equal ones (their average is the one copy).
enum class Path { kTransferRect, kTransformOne, kTransformFour };

PF_Err Draw(Path path, const OwnedWorld& src, OwnedWorld& dst, const PF_CompositeMode& mode) {
  if (path == Path::kTransferRect) {
    return pixels::TransferRect(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, nullptr,
                                src.get(), &mode, nullptr, 0, 0, dst.get());
  }
  const std::vector<PF_FloatMatrix> m(path == Path::kTransformOne ? 1 : 4, Translation(0, 0));
  return Transform(src, dst, m, mode);
}

TEST(TransferModes, EveryModeMatchesItsDefinitionAtEveryDepthAndOpacity) {
  // What the engine reaches, and states: integer depths within 1 unit of the premultiplied
  // value (and half a unit of alpha), the two roundings of a straight pixel stored at the
  // depth; float within 1e-5 relative (absolute below 1).
  constexpr int kPixels = 2048;
  std::mt19937 rng(20240601);
  for (Depth depth : kDepths) {
    const double max = Max(depth);
    OwnedWorld src(kPixels, 1, depth), backdrop(kPixels, 1, depth);
    FillRandom(src, rng);
    FillRandom(backdrop, rng);
    // 8 bits use the 8-bit opacity; 16 and 32 opacitySu, whose 8-bit value is as the module
    // rounds it (0 for opacitySu 40).
    const std::vector<std::pair<A_u_char, A_u_short>> opacities =
        depth == Depth::k8 ? std::vector<std::pair<A_u_char, A_u_short>>{{255, 0}, {128, 0}, {1, 0}}
                           : std::vector<std::pair<A_u_char, A_u_short>>{
                                 {255, 32768}, {128, 16384}, {6, 777}, {0, 40}};
    for (PF_TransferMode m : kModes) {
      for (auto [o8, o16] : opacities) {
        const double opacity = depth == Depth::k8 ? o8 / 255.0 : o16 / 32768.0;
        for (Path path : {Path::kTransferRect, Path::kTransformOne, Path::kTransformFour}) {
          OwnedWorld dst = backdrop;
          ASSERT_EQ(Draw(path, src, dst, Mode(m, o8, o16)), PF_Err_NONE);
          double worst = 0;
          int failures = 0;
          for (int x = 0; x < kPixels && failures < 3; ++x) {
            const Argb want = Reference(m, Get(src, x, 0), opacity, Get(backdrop, x, 0), depth);
            const Argb got = Get(dst, x, 0);
            const double pre[3] = {got.r * got.a, got.g * got.a, got.b * got.a};
            const double ref[3] = {want.r, want.g, want.b};
            bool ok = true;
            if (depth == Depth::k32) {
              ok = std::fabs(got.a - want.a) <= 1e-5 * std::max(1.0, std::fabs(want.a));
              for (int i = 0; i < 3; ++i) {
                ok = ok && std::fabs(pre[i] - ref[i]) <= 1e-5 * std::max(1.0, std::fabs(ref[i]));
              }
            } else {
              ok = std::fabs(got.a - want.a) * max <= 0.5 + 1e-3;
              for (int i = 0; i < 3; ++i) {
                const double err = std::fabs(pre[i] - ref[i]) * max;
                worst = std::max(worst, err);
                ok = ok && err <= 1 + 1e-3;
              }
            }
            if (!ok) {
              ++failures;
              const Argb s = Get(src, x, 0), b = Get(backdrop, x, 0);
              ADD_FAILURE() << "mode " << m << " at " << Name(depth) << ", opacity " << opacity
                            << ", path " << static_cast<int>(path) << ", pixel " << x
                            << "\n  source   " << s.a << " " << s.r << " " << s.g << " " << s.b
                            << "\n  backdrop " << b.a << " " << b.r << " " << b.g << " " << b.b
                            << "\n  expected (premultiplied) " << want.a << " " << want.r << " "
                            << want.g << " " << want.b << "\n  got      (premultiplied) " << got.a
                            << " " << pre[0] << " " << pre[1] << " " << pre[2];
            }
          }
          EXPECT_LE(worst, 1 + 1e-3) << "mode " << m << " " << Name(depth);
        }
      }
    }
  }
}

// Pixels a reader can check on paper. Source straight (0.8, 0.4, 0), backdrop (0.2, 0.6, 1),
// in 8 bits 204, 102, 0 and 51, 153, 255; both opaque, then source alpha 0.4 over backdrop
// alpha 0.6 (102 and 153).
TEST(TransferModes, HandComputedPixels) {
  const struct {
    PF_TransferMode mode;
    bool translucent;
    std::array<int, 4> argb;
  } cases[] = {
      {PF_Xfer_IN_FRONT, false, {255, 204, 102, 0}},     // the source
      {PF_Xfer_BEHIND, false, {255, 51, 153, 255}},      // the backdrop, opaque
      {PF_Xfer_MULTIPLY, false, {255, 41, 61, 0}},       // 0.16, 0.24, 0
      {PF_Xfer_SCREEN, false, {255, 214, 194, 255}},     // 0.84, 0.76, 1
      {PF_Xfer_OVERLAY, false, {255, 82, 133, 255}},     // 2 * 0.2 * 0.8; screen(0.4, 0.2); 1
      {PF_Xfer_HARD_LIGHT, false, {255, 173, 122, 0}},   // screen(0.2, 0.6); 0.6 * 0.8; 0
      {PF_Xfer_SOFT_LIGHT, false, {255, 89, 141, 255}},  // 0.2 + 0.6 * (0.448 - 0.2); 0.552
      {PF_Xfer_DARKEN, false, {255, 51, 102, 0}},
      {PF_Xfer_LIGHTEN, false, {255, 204, 153, 255}},
      {PF_Xfer_DIFFERENCE, false, {255, 153, 51, 255}},
      {PF_Xfer_ADD, false, {255, 255, 255, 255}},  // every sum reaches 1
      {PF_Xfer_ALPHA_ADD, false, {255, 255, 255, 255}},
      // alpha 0.4 + 0.6 * 0.6 = 0.76; red (0.32 + 0.12 * 0.6) / 0.76 = 0.5158
      {PF_Xfer_IN_FRONT, true, {194, 132, 126, 121}},
      // alpha 0.6 + 0.4 * 0.4 = 0.76; red (0.12 + 0.32 * 0.4) / 0.76 = 0.3263
      {PF_Xfer_BEHIND, true, {194, 83, 142, 201}},
      // red (0.32 * 0.4 + 0.12 * 0.6 + 0.24 * 0.16) / 0.76 = 0.3137
      {PF_Xfer_MULTIPLY, true, {194, 80, 113, 121}},
      // alpha min(1, 0.4 + 0.6); red 0.32 + 0.12 = 0.44
      {PF_Xfer_ALPHA_ADD, true, {255, 112, 133, 153}},
  };
  for (const auto& c : cases) {
    OwnedWorld src(1, 1, Depth::k8), dst(1, 1, Depth::k8);
    src.At<PF_Pixel8>(0, 0) = {static_cast<A_u_char>(c.translucent ? 102 : 255), 204, 102, 0};
    dst.At<PF_Pixel8>(0, 0) = {static_cast<A_u_char>(c.translucent ? 153 : 255), 51, 153, 255};
    ASSERT_EQ(Draw(Path::kTransferRect, src, dst, Mode(c.mode)), PF_Err_NONE);
    const PF_Pixel8 p = dst.At<PF_Pixel8>(0, 0);
    EXPECT_EQ((std::array<int, 4>{p.alpha, p.red, p.green, p.blue}), c.argb)
        << "mode " << c.mode << (c.translucent ? " translucent" : " opaque");
  }
}

// Two HDR glows (straight colour 3.95, alpha falling from full at the centre to none 10
// pixels out) overlapping: at 32 bits "Add" brightens where they overlap, above either glow
// alone and above "Over", up to their sum where both are opaque; the colour of "Alpha Add"
// is their premultiplied sum. Alpha stays within 0 .. 1.
TEST(TransferModes, AtThirtyTwoBitsHdrGlowsAddUp) {
  OwnedWorld glow(21, 21, Depth::k32);
  for (int y = 0; y < 21; ++y) {
    for (int x = 0; x < 21; ++x) {
      const double a = std::max(0.0, 1 - std::hypot(x - 10, y - 10) / 10);
      Set(glow, x, y, a, 3.95, 3.95 * 0.8, 3.95 * 0.5);
    }
  }
  const auto draw = [&](PF_TransferMode second) {
    OwnedWorld dst(31, 21, Depth::k32);
    EXPECT_EQ(Transform(glow, dst, {Translation(0, 0)}), PF_Err_NONE);
    EXPECT_EQ(Transform(glow, dst, {Translation(10, 0)}, Mode(second)), PF_Err_NONE);
    return dst;
  };
  const OwnedWorld add = draw(PF_Xfer_ADD), alpha_add = draw(PF_Xfer_ALPHA_ADD),
                   over = draw(PF_Xfer_IN_FRONT);
  for (int x = 1; x < 20; ++x) {  // the overlap, on the glows' middle row
    SCOPED_TRACE("x " + std::to_string(x));
    const Argb one = Get(glow, x, 10), other = Get(glow, x - 10 < 0 ? 0 : x - 10, 10);
    const double a1 = one.a, a2 = x >= 10 ? other.a : 0;
    const Argb sum = Get(add, x, 10);
    EXPECT_LE(sum.a, 1.0);
    EXPECT_NEAR(sum.a, a1 + a2 - a1 * a2, 1e-6);
    // Premultiplied: c1 (1 - a2) + c2 (1 - a1) + a1 a2 (C1 + C2), with C1 = C2 = 3.95.
    EXPECT_NEAR(sum.r * sum.a, 3.95 * (a1 + a2), 1e-4);
    EXPECT_GE(sum.r, 3.95 - 1e-4) << "no darker than either glow alone";
    EXPECT_GE(sum.r * sum.a, Get(over, x, 10).r * Get(over, x, 10).a - 1e-6);
    const Argb both = Get(alpha_add, x, 10);
    EXPECT_NEAR(both.a, std::min(1.0, a1 + a2), 1e-6);
    EXPECT_NEAR(both.r * both.a, 3.95 * (a1 + a2), 1e-4);
  }
  // Where both are opaque enough, brighter than either: at x = 15 each has alpha 0.5, and
  // the straight colour is 3.95 (0.5 + 0.5) / 0.75 = 5.27, where a blend held at 1 gave 2.97.
  EXPECT_NEAR(Get(add, 15, 10).r, 3.95 / 0.75, 1e-4);
  OwnedWorld peaks(1, 1, Depth::k32);
  Set(peaks, 0, 0, 1, 3.95, 3.95, 3.95);
  OwnedWorld dst = peaks;
  ASSERT_EQ(Draw(Path::kTransferRect, peaks, dst, Mode(PF_Xfer_ADD)), PF_Err_NONE);
  EXPECT_FLOAT_EQ(dst.At<PF_PixelFloat>(0, 0).red, 7.9f);
  EXPECT_FLOAT_EQ(dst.At<PF_PixelFloat>(0, 0).alpha, 1.0f);
}

TEST(TransferModes, FloatKeepsColourOutsideZeroToOne) {
  OwnedWorld src(1, 1, Depth::k32), dst(1, 1, Depth::k32);
  src.At<PF_PixelFloat>(0, 0) = {1, 2.5f, -0.5f, 0.5f};
  dst.At<PF_PixelFloat>(0, 0) = {1, 2, 2, -1};
  ASSERT_EQ(Draw(Path::kTransferRect, src, dst, Mode(PF_Xfer_MULTIPLY)), PF_Err_NONE);
  const PF_PixelFloat p = dst.At<PF_PixelFloat>(0, 0);
  EXPECT_FLOAT_EQ(p.red, 5.0f);
  EXPECT_FLOAT_EQ(p.green, -1.0f);
  EXPECT_FLOAT_EQ(p.blue, -0.5f);
}

}  // namespace
}  // namespace tavro::host
