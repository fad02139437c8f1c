// What the tests of the pixel engine share: pixels of any depth read and set as doubles,
// random worlds with every kind of alpha, the draw calls with the engine's defaults, and a
// host whose pixel server the module reaches.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/pixels/pixel_ops.h"
#include "host/pixels/pixel_server.h"
#include "host/pixels/world.h"
#include "host/pixels/world_convert.h"
#include "tests/pixel_compare.h"
#include "tests/test_module.h"

namespace tavro::host {

inline constexpr Depth kDepths[] = {Depth::k8, Depth::k16, Depth::k32};

inline std::string Name(Depth d) { return std::to_string(static_cast<int>(d)) + " bits"; }

// A pixel of any depth as four doubles, straight, in 0 .. 1 (alpha, red, green, blue).
struct Argb {
  double a, r, g, b;
};

inline double Max(Depth d) { return d == Depth::k8 ? 255 : d == Depth::k16 ? 32768 : 1; }

inline Argb Get(const OwnedWorld& w, int x, int y) {
  switch (w.depth()) {
    case Depth::k8: {
      const PF_Pixel8 p = w.At<PF_Pixel8>(x, y);
      return {p.alpha / 255.0, p.red / 255.0, p.green / 255.0, p.blue / 255.0};
    }
    case Depth::k16: {
      const PF_Pixel16 p = w.At<PF_Pixel16>(x, y);
      return {p.alpha / 32768.0, p.red / 32768.0, p.green / 32768.0, p.blue / 32768.0};
    }
    case Depth::k32: {
      const PF_PixelFloat p = w.At<PF_PixelFloat>(x, y);
      return {p.alpha, p.red, p.green, p.blue};
    }
  }
  return {};
}

// Sets a pixel from values in channel units of the world's depth (0 .. 255, 0 .. 32768, or
// the float itself), rounded to the nearest step.
inline void Set(OwnedWorld& w, int x, int y, double a, double r, double g, double b) {
  const auto u8 = [](double v) { return static_cast<A_u_char>(std::lround(v)); };
  const auto u16 = [](double v) { return static_cast<A_u_short>(std::lround(v)); };
  switch (w.depth()) {
    case Depth::k8:
      w.At<PF_Pixel8>(x, y) = {u8(a), u8(r), u8(g), u8(b)};
      break;
    case Depth::k16:
      w.At<PF_Pixel16>(x, y) = {u16(a), u16(r), u16(g), u16(b)};
      break;
    case Depth::k32:
      w.At<PF_PixelFloat>(x, y) = {static_cast<float>(a), static_cast<float>(r),
                                   static_cast<float>(g), static_cast<float>(b)};
      break;
  }
}

// Compares two worlds pixel by pixel and names the first few that differ, and the images of
// both written into the build folder.
inline void ExpectSame(const OwnedWorld& got, const OwnedWorld& want, const std::string& what) {
  ASSERT_EQ(got.width(), want.width());
  ASSERT_EQ(got.height(), want.height());
  ASSERT_EQ(got.depth(), want.depth());
  if (got.Pixels() != want.Pixels())
    ADD_FAILURE() << what << ": " << test::WriteFailedImages(got, want, what);
  int shown = 0;
  for (int y = 0; y < got.height() && shown < 4; ++y) {
    for (int x = 0; x < got.width() && shown < 4; ++x) {
      const Argb g = Get(got, x, y), w = Get(want, x, y);
      if (g.a != w.a || g.r != w.r || g.g != w.g || g.b != w.b) {
        ++shown;
        ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << g.a << " " << g.r << " "
                      << g.g << " " << g.b << ", expected " << w.a << " " << w.r << " " << w.g
                      << " " << w.b;
      }
    }
  }
}

// Random straight pixels with every kind of alpha: 0, the smallest step, in between, full.
// Float colours reach outside 0 .. 1. Transparent pixels have zero colour, so that a copy
// can be compared byte for byte.
inline void FillRandom(OwnedWorld& w, std::mt19937& rng, bool opaque = false) {
  const double max = Max(w.depth());
  const bool flt = w.depth() == Depth::k32;
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_real_distribution<double> unit(0, 1);
  const auto channel = [&] {
    return flt ? unit(rng) * 2.0 - 0.5 : std::floor(unit(rng) * (max + 1 - 1e-9));
  };
  for (int y = 0; y < w.height(); ++y) {
    for (int x = 0; x < w.width(); ++x) {
      const int k = opaque ? 3 : kind(rng);
      const double a = k == 0   ? 0
                       : k == 1 ? (flt ? 1e-3 : 1)
                       : k == 2 ? (flt ? unit(rng) : std::floor(unit(rng) * (max - 1)) + 1)
                                : max;
      if (a == 0) {
        Set(w, x, y, 0, 0, 0, 0);
      } else {
        Set(w, x, y, a, channel(), channel(), channel());
      }
    }
  }
}

inline PF_CompositeMode Mode(PF_TransferMode xfer, A_u_char opacity = 255,
                             A_u_short opacity16 = PF_MAX_CHAN16) {
  return {xfer, 0, opacity, false, opacity16};
}

inline PF_FloatMatrix Translation(double dx, double dy) {
  PF_FloatMatrix m{};
  m.mat[0][0] = m.mat[1][1] = m.mat[2][2] = 1;
  m.mat[2][0] = dx;
  m.mat[2][1] = dy;
  return m;
}

inline PF_Err Transform(const OwnedWorld& src, OwnedWorld& dst,
                        const std::vector<PF_FloatMatrix>& m,
                        const PF_CompositeMode& mode = Mode(PF_Xfer_IN_FRONT),
                        A_long quality = PF_Quality_HI, const PF_Rect* rect = nullptr,
                        PF_Boolean src2dst = true) {
  return pixels::TransformWorld(quality, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, src.get(), &mode,
                                nullptr, m.data(), static_cast<A_long>(m.size()), src2dst, rect,
                                dst.get());
}

// Over, in high quality, blurred as asked.
inline PF_Err Blur(const OwnedWorld& src, OwnedWorld& dst, const std::vector<PF_FloatMatrix>& m,
                   pixels::MotionBlur blur, PF_Boolean src2dst = true) {
  const PF_CompositeMode mode = Mode(PF_Xfer_IN_FRONT);
  return pixels::TransformWorld(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, src.get(),
                                &mode, nullptr, m.data(), static_cast<A_long>(m.size()), src2dst,
                                nullptr, dst.get(), blur);
}

// Moments evenly spaced along a straight move of (dx, dy) from (x, y).
inline std::vector<PF_FloatMatrix> Move(double x, double y, double dx, double dy, int moments) {
  std::vector<PF_FloatMatrix> m;
  for (int i = 0; i < moments; ++i) {
    const double t = moments == 1 ? 0 : static_cast<double>(i) / (moments - 1);
    m.push_back(Translation(x + dx * t, y + dy * t));
  }
  return m;
}

// The twelve modes the engine draws.
inline constexpr PF_TransferMode kModes[] = {
    PF_Xfer_IN_FRONT,   PF_Xfer_BEHIND,     PF_Xfer_LIGHTEN,    PF_Xfer_SCREEN,
    PF_Xfer_ADD,        PF_Xfer_DARKEN,     PF_Xfer_MULTIPLY,   PF_Xfer_OVERLAY,
    PF_Xfer_SOFT_LIGHT, PF_Xfer_HARD_LIGHT, PF_Xfer_DIFFERENCE, PF_Xfer_ALPHA_ADD};

// Source to destination: x' = a x + c y + e, y' = b x + d y + f.
inline PF_FloatMatrix Affine(double a, double b, double c, double d, double e, double f) {
  PF_FloatMatrix m{};
  m.mat[0][0] = a, m.mat[0][1] = b, m.mat[1][0] = c, m.mat[1][1] = d;
  m.mat[2][0] = e, m.mat[2][1] = f, m.mat[2][2] = 1;
  return m;
}

// A host with its pixel server, the suites the module asks for and its callbacks.
class PixelServerTest : public ::testing::Test {
 protected:
  const PF_WorldTransformSuite1* TransformSuite() {
    const void* s = nullptr;
    EXPECT_EQ(host_.suites().Acquire(kPFWorldTransformSuite, 1, &s), kSPNoError);
    host_.suites().Release(kPFWorldTransformSuite, 1);
    return static_cast<const PF_WorldTransformSuite1*>(s);
  }
  const PF_WorldSuite2* WorldSuite() {
    const void* s = nullptr;
    EXPECT_EQ(host_.suites().Acquire(kPFWorldSuite, 2, &s), kSPNoError);
    host_.suites().Release(kPFWorldSuite, 2);
    return static_cast<const PF_WorldSuite2*>(s);
  }
  PF_ProgPtr ref() { return host_.In().effect_ref; }
  PF_UtilCallbacks& utils() { return *host_.In().utils; }

  Host host_{test::BuiltModule()};
  std::unique_ptr<PixelServer> server_ = std::make_unique<PixelServer>(host_);
};

}  // namespace tavro::host
