// Opacity: zero draws nothing, each depth reads its own opacity, small 16-bit ones still draw.
#include <gtest/gtest.h>

#include "tests/pixels_fixture.h"

namespace tavro::host {
namespace {

TEST(Opacity, ZeroDrawsNothingAndSmallSixteenBitOpacitiesStillDraw) {
  const struct {
    Depth depth;
    A_u_char o8;
    A_u_short o16;
    double alpha;
  } cases[] = {
      {Depth::k8, 0, 32768, 0},  // 8 bits read the 8-bit opacity only
      {Depth::k16, 255, 0, 0},   // 16 and 32 bits read opacitySu only
      {Depth::k32, 255, 0, 0},         {Depth::k16, 0, 40, 40 / 32768.0},
      {Depth::k32, 0, 1, 1 / 32768.0}, {Depth::k32, 0, 64, 64 / 32768.0},
      {Depth::k16, 255, 65535, 1},  // above 32768 is full
  };
  for (const auto& c : cases) {
    OwnedWorld src(2, 2, c.depth), via_transform(2, 2, c.depth), via_transfer(2, 2, c.depth);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 2; ++x) Set(src, x, y, Max(c.depth), Max(c.depth), 0, 0);
    }
    const PF_CompositeMode mode = Mode(PF_Xfer_IN_FRONT, c.o8, c.o16);
    ASSERT_EQ(Transform(src, via_transform, {Translation(0, 0)}, mode), PF_Err_NONE);
    ASSERT_EQ(pixels::TransferRect(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, nullptr,
                                   src.get(), &mode, nullptr, 0, 0, via_transfer.get()),
              PF_Err_NONE);
    for (const OwnedWorld* w : {&via_transform, &via_transfer}) {
      EXPECT_DOUBLE_EQ(Get(*w, 1, 1).a, c.alpha)
          << Name(c.depth) << " opacity " << int{c.o8} << " / " << c.o16;
    }
  }
}

}  // namespace
}  // namespace tavro::host
