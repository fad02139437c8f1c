// fill: a colour and a rectangle clipped at every depth, by pixman or by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/pixels_fixture.h"

namespace tavro::host {
namespace {

TEST(Fill, ColourAndRectangleClippedAtEveryDepth) {
  const PF_Pixel red{255, 255, 0, 0};
  const PF_Rect part{-2, 1, 2, 9};  // clipped to columns 0, 1 and rows 1, 2
  const PF_Rect inverted{3, 2, 1, 0};
  for (Depth depth : kDepths) {
    for (int extra : {0, 1}) {  // 1: rows not a multiple of 4 bytes, off pixman's path
      OwnedWorld w(4, 3, depth, extra);
      ASSERT_EQ(pixels::Fill(&red, nullptr, w.get()), PF_Err_NONE);
      ASSERT_EQ(pixels::Fill(nullptr, &part, w.get()), PF_Err_NONE);
      ASSERT_EQ(pixels::Fill(nullptr, &inverted, w.get()), PF_Err_NONE);
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
          const Argb p = Get(w, x, y);
          const bool cleared = x < 2 && y >= 1;
          EXPECT_EQ(p.a, cleared ? 0 : 1) << Name(depth) << " " << x << "," << y;
          EXPECT_EQ(p.r, cleared ? 0 : 1) << Name(depth) << " " << x << "," << y;
          EXPECT_EQ(p.g, 0);
        }
      }
      EXPECT_TRUE(w.PaddingIntact()) << Name(depth);
    }
  }
  OwnedWorld grey(1, 1, Depth::k16);
  const PF_Pixel mid{128, 128, 1, 0};
  ASSERT_EQ(pixels::Fill(&mid, nullptr, grey.get()), PF_Err_NONE);
  EXPECT_EQ(grey.At<PF_Pixel16>(0, 0).alpha, 16448);  // 128 * 32768 / 255 = 16448.25
  EXPECT_EQ(grey.At<PF_Pixel16>(0, 0).green, 129);    // 128.5 rounds up
}

TEST(Fill, AWorldWhoseRowbytesIsNotAWholeNumberOfWordsFillsByHand) {
  // 3 pixels of 4 bytes in rows of 13: pixman's fill needs whole 32-bit words.
  std::vector<uint8_t> bytes(13 * 2 + 3, 0x5A);
  PF_EffectWorld w{};
  w.data = bytes.data() + 1;
  w.rowbytes = 13;
  w.width = 3;
  w.height = 2;
  const PF_Pixel c{1, 2, 3, 4};
  ASSERT_EQ(pixels::Fill(&c, nullptr, &w), PF_Err_NONE);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(bytes[1 + 13 * y + 4 * x], 1);
      EXPECT_EQ(bytes[1 + 13 * y + 4 * x + 3], 4);
    }
    EXPECT_EQ(bytes[1 + 13 * y + 12], 0x5A) << "row padding";
  }
  EXPECT_EQ(bytes[0], 0x5A);
}

}  // namespace
}  // namespace tavro::host
