// Threads: several threads through one server, and one draw split into bands on the pool,
// give the bytes of one thread.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <functional>
#include <thread>

#include "tests/pixels_fixture.h"

namespace tavro::host {
namespace {

// Several threads draw through one server into worlds of their own: the pixels are those of
// one thread drawing alone. (Run under ThreadSanitizer as well.)
// A suite of its own so that the ThreadSanitizer build runs it (its *Threads suites).
class PixelThreads : public PixelServerTest {};

TEST_F(PixelThreads, DrawingIntoTheirOwnWorldsGetsTheSamePixels) {
  constexpr int kThreads = 6;
  std::mt19937 rng(17);
  OwnedWorld src(24, 16, Depth::k16);
  FillRandom(src, rng);
  struct Draw {
    std::vector<PF_FloatMatrix> matrices;
    PF_TransferMode mode;
  };
  std::vector<Draw> draws;
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 40; ++i) {
    Draw d;
    d.mode = kModes[i % 12];
    for (int k = 0; k < 1 + i % 4; ++k) {
      const double a = unit(rng) * 6.3, s = 0.5 + unit(rng);
      PF_FloatMatrix m = Translation(unit(rng) * 64, unit(rng) * 48);
      m.mat[0][0] = s * std::cos(a), m.mat[0][1] = s * std::sin(a);
      m.mat[1][0] = -s * std::sin(a), m.mat[1][1] = s * std::cos(a);
      d.matrices.push_back(m);
    }
    draws.push_back(std::move(d));
  }
  const PF_WorldTransformSuite1* suite = TransformSuite();
  const auto render = [&](OwnedWorld* out) {
    for (const Draw& d : draws) {
      const PF_CompositeMode mode = Mode(d.mode, 200, 25000);
      EXPECT_EQ(
          suite->transform_world(ref(), PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME,
                                 src.get(), &mode, nullptr, d.matrices.data(),
                                 static_cast<A_long>(d.matrices.size()), true, nullptr, out->get()),
          PF_Err_NONE);
    }
  };
  OwnedWorld alone(64, 48, Depth::k16);
  render(&alone);
  std::vector<OwnedWorld> worlds(kThreads, OwnedWorld(64, 48, Depth::k16));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(render, &worlds[t]);
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(worlds[t].Pixels(), alone.Pixels()) << t;
  EXPECT_EQ(host_.faults().Count(kind::kTransformWorld), 40 * (kThreads + 1));
}

// One large draw splits its rows into bands on the pool: the bytes are those of one thread,
// at every depth, for a blurred rotation, instances drawn smaller than their source (the
// shrinking filter's bands, unturned and turned) and a move by whole pixels (transfer_rect).
TEST(RowBandThreads, ManyThreadsGiveTheBytesOfOne) {
  std::mt19937 rng(33);
  const auto turned = [](double k, double a, double e, double f) {
    return Affine(k * std::cos(a), k * std::sin(a), -k * std::sin(a), k * std::cos(a), e, f);
  };
  for (Depth depth : kDepths) {
    // Each draw is large enough to split: the shrinking filter's bands are sized by its work
    // (a few thousand taps), so even the small turned instance and its two samples split,
    // and the others have more than two bands of 2^16.
    OwnedWorld src(300, 200, depth), large(1100, 1000, depth);
    FillRandom(src, rng);
    FillRandom(large, rng);
    std::vector<PF_FloatMatrix> blur;
    for (int k = 0; k < 4; ++k) blur.push_back(turned(1.4, 0.3 + 0.02 * k, 150 + 3 * k, -20 + k));
    const PF_CompositeMode over_half = Mode(PF_Xfer_IN_FRONT, 128, 16384);
    const struct {
      const char* name;
      std::function<PF_Err(OwnedWorld*)> draw;
    } draws[] = {
        {"blurred rotation",
         [&](OwnedWorld* out) {
           const PF_CompositeMode screen = Mode(PF_Xfer_SCREEN, 230, 29000);
           return pixels::TransformWorld(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME,
                                         src.get(), &screen, nullptr, blur.data(), 4, true, nullptr,
                                         out->get(), pixels::MotionBlur::kMoments);
         }},
        {"shrunk",
         [&](OwnedWorld* out) {
           return Transform(large, *out, {Affine(0.7, 0, 0, 0.65, -60, -40)},
                            Mode(PF_Xfer_IN_FRONT, 210, 27000));
         }},
        {"small, turned and shrunk",
         [&](OwnedWorld* out) {
           const std::vector<PF_FloatMatrix> two{turned(0.45, 0.5, 200, 90),
                                                 turned(0.4, 0.55, 204, 92)};
           return pixels::TransformWorld(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME,
                                         src.get(), &over_half, nullptr, two.data(), 2, true,
                                         nullptr, out->get(), pixels::MotionBlur::kMoments);
         }},
        {"transfer_rect",
         [&](OwnedWorld* out) {
           const PF_CompositeMode over = Mode(PF_Xfer_IN_FRONT, 180, 20000);
           return pixels::TransferRect(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, nullptr,
                                       large.get(), &over, nullptr, -300, 60, out->get());
         }},
    };
    for (const auto& d : draws) {
      OwnedWorld one(640, 480, depth);
      FillRandom(one, rng);
      OwnedWorld many = one;
      {
        const tbb::global_control alone(tbb::global_control::max_allowed_parallelism, 1);
        ASSERT_EQ(d.draw(&one), PF_Err_NONE);
      }
      ASSERT_EQ(d.draw(&many), PF_Err_NONE);
      EXPECT_EQ(many.Pixels(), one.Pixels()) << d.name << ", " << Name(depth);
    }
  }
}

}  // namespace
}  // namespace tavro::host
