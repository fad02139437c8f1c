// Worlds in memory and in files: rows and flags, copies, 16-bit channels in a file, every
// depth round-tripped, a cut file, solids, and the evidence a failed comparison leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/media/image_read.h"
#include "tests/pixels_fixture.h"

namespace tavro::host {
namespace {

// A world's depth is told by two flags: DEEP for 16 bits, FLOAT for 32, and neither for 8. DepthOf
// must read back what the constructor set, since effects and the compositor see just the
// PF_EffectWorld.
TEST(World, RowsArePaddedAndTheDepthIsInTheFlags) {
  const struct {
    Depth depth;
    A_long flags;
    PF_PixelFormat format;
    int bytes;
  } cases[] = {
      {Depth::k8, PF_WorldFlag_WRITEABLE, PF_PixelFormat_ARGB32, 4},
      {Depth::k16, PF_WorldFlag_WRITEABLE | PF_WorldFlag_DEEP, PF_PixelFormat_ARGB64, 8},
      {Depth::k32, PF_WorldFlag_WRITEABLE | PF_WorldFlag_FLOAT, PF_PixelFormat_ARGB128, 16},
  };
  for (const auto& c : cases) {
    const OwnedWorld w(7, 3, c.depth);
    const PF_EffectWorld& pf = w.world();
    EXPECT_EQ(pf.world_flags, c.flags) << Name(c.depth);
    // A lower bound, not an equality, leaves the constructor free to lengthen rows further for
    // alignment.
    EXPECT_GE(pf.rowbytes, 7 * c.bytes + OwnedWorld::kRowPadding) << Name(c.depth);
    EXPECT_EQ(pf.rowbytes % 4, 0) << Name(c.depth);
    EXPECT_EQ(PixelFormatOf(*DepthOf(pf)), c.format);
    EXPECT_EQ(pf.extent_hint.right, 7);
    EXPECT_EQ(pf.extent_hint.bottom, 3);
    EXPECT_EQ(pf.pix_aspect_ratio.num, 1);
    EXPECT_EQ(pf.pix_aspect_ratio.den, 1u);
    // Pixels() returns the rows without their padding, 7 * 3 * 4 = 84 bytes at 8 bits, so the
    // comparison checks the size as well as the zeros.
    EXPECT_EQ(w.Pixels(), std::vector<uint8_t>(7 * 3 * c.bytes, 0)) << "transparent black";
    EXPECT_TRUE(w.PaddingIntact());
  }
  PF_EffectWorld both{};
  // The two depth flags contradict each other, so DepthOf must give no depth instead of favouring
  // one.
  both.world_flags = PF_WorldFlag_DEEP | PF_WorldFlag_FLOAT;
  EXPECT_FALSE(DepthOf(both).has_value());
  EXPECT_THROW(OwnedWorld(-1, 2, Depth::k8), std::invalid_argument);
}

TEST(World, CopiesOwnTheirPixels) {
  OwnedWorld a(2, 2, Depth::k16);
  a.At<PF_Pixel16>(1, 1) = {32768, 1, 2, 3};
  // The copy needs its own buffer and a data pointer that leads to it; a pointer still aimed at
  // a's pixels would let the 9 written through b show up in a.
  OwnedWorld b = a;
  b.At<PF_Pixel16>(1, 1).red = 9;
  EXPECT_EQ(a.At<PF_Pixel16>(1, 1).red, 1);
  EXPECT_NE(a.world().data, b.world().data);
  // After the move, c must hold the pixels b had, including the 9; b is not read again.
  const OwnedWorld c = std::move(b);
  EXPECT_EQ(c.At<PF_Pixel16>(1, 1).red, 9);
}

// A failed comparison leaves both images in the build folder and names them.
TEST(WorldFiles, AFailedPixelComparisonWritesBothImagesAndNamesThem) {
  for (Depth depth : kDepths) {
    OwnedWorld got(5, 4, depth), want(5, 4, depth);
    // Both worlds start as transparent black, so this makes exactly one pixel differ, in alpha and
    // red.
    Set(want, 3, 2, Max(depth), Max(depth), 0, 0);
    EXPECT_TRUE(test::SamePixels(want, want, "same"));
    const ::testing::AssertionResult r = test::SamePixels(got, want, "one red pixel");
    ASSERT_FALSE(r);
    const std::string said = r.message();
    EXPECT_NE(said.find("1 pixels differ, the first at (3, 2)"), std::string::npos) << said;
    for (const char* suffix : {"_got.png", "_expected.png"}) {
      const size_t end = said.find(suffix);
      ASSERT_NE(end, std::string::npos) << said;
      // The path is cut out of the message from the last space before the suffix to the suffix's
      // end, so the images' folder must have no space in its path.
      const size_t start = said.rfind(' ', end) + 1;
      const std::string path = said.substr(start, end + std::strlen(suffix) - start);
      // rfind with position 0 can match nowhere but at the start, which makes this a test for a
      // prefix.
      EXPECT_EQ(path.rfind(test::FailedImagesDir(), 0), 0u) << path;
      Rgba16Image image;
      std::string error;
      ASSERT_TRUE(ReadRgba16Image(path, &image, &error)) << error;
      // Index (2 * 5 + 3) * 4 + 3 = 55 is the alpha of pixel (3, 2) in RGBA order: 0 in the
      // untouched world, and full scale in the other whatever its depth, as the image holds 16-bit
      // channels.
      EXPECT_EQ(image.rgba[(2 * 5 + 3) * 4 + 3], std::string(suffix) == "_got.png" ? 0 : 65535);
      std::filesystem::remove(path);
    }
    // Beside them, where they differ: black but for the one pixel, full there.
    const size_t end = said.find("_diff.png");
    ASSERT_NE(end, std::string::npos) << said;
    const size_t start = said.rfind(' ', end) + 1;
    const std::string path = said.substr(start, end + std::strlen("_diff.png") - start);
    Rgba16Image diff;
    std::string error;
    ASSERT_TRUE(ReadRgba16Image(path, &diff, &error)) << error;
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 5; ++x) {
        const uint16_t* p = &diff.rgba[(y * 5 + x) * 4];
        // The differing pixel is white although green and blue agree there, and alpha is full
        // throughout, so the picture shows where images differ and not in which channel.
        const uint16_t want = x == 3 && y == 2 ? 65535 : 0;
        EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}),
                  (std::array<int, 4>{want, want, want, 65535}))
            << Name(depth) << " at " << x << "," << y;
      }
    }
    std::filesystem::remove(path);
  }
}

TEST(WorldFiles, SixteenBitChannelsMapFullToFullRoundingToNearest) {
  OwnedWorld w(5, 1, Depth::k16);
  const A_u_short values[] = {0, 1, 16384, 32767, 32768};
  const uint16_t png[] = {0, 2, 32768, 65533, 65535};  // v * 65535 / 32768, rounded
  for (int x = 0; x < 5; ++x) w.At<PF_Pixel16>(x, 0) = {32768, values[x], 0, 0};
  Rgba16Image image;
  // The middle value shows the direction of rounding: 16384 * 65535 / 32768 is exactly 32767.5 and
  // goes up to 32768. For 1 the product is 1.99997, hence 2.
  ASSERT_EQ(ImageFromWorld(w.world(), 16, &image), PF_Err_NONE);
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(image.rgba[x * 4], png[x]) << values[x];
    EXPECT_EQ(image.rgba[x * 4 + 3], 65535);
  }
  // And back: p * 32768 / 65535, rounded, so a world written at 16 bits reads back as it was.
  const OwnedWorld back = WorldFromImage(image, Depth::k16);
  // Nothing is lost because one world unit spans almost two file units: an error of half a file
  // unit is about a quarter of a world unit, and rounds away on the way back.
  EXPECT_EQ(back.Pixels(), w.Pixels());
  Rgba16Image odd;
  odd.width = 3;
  odd.height = 1;
  // Pixel 0 carries the four values under test; the zeros fill the other two pixels, as the vector
  // must hold 3 * 1 * 4 values.
  odd.rgba = {1, 32768, 65534, 65535, 0, 0, 0, 0, 0, 0, 0, 0};
  const OwnedWorld from = WorldFromImage(odd, Depth::k16);
  EXPECT_EQ(from.At<PF_Pixel16>(0, 0).red, 1);  // 0.50001
  EXPECT_EQ(from.At<PF_Pixel16>(0, 0).green, 16384);
  EXPECT_EQ(from.At<PF_Pixel16>(0, 0).blue, 32767);  // 32767.5 less a hair
  EXPECT_EQ(from.At<PF_Pixel16>(0, 0).alpha, 32768);
  // The image claims 2 by 2 pixels but holds none, and must be refused before its empty vector is
  // indexed.
  EXPECT_THROW(WorldFromImage(Rgba16Image{2, 2, 8, {}}, Depth::k8), std::invalid_argument);
}

TEST(WorldFiles, EveryDepthRoundTripsThroughAFile) {
  // The process id keeps test runs going on at the same time out of each other's files.
  const std::string dir = ::testing::TempDir() + "tavro_pixels_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::mt19937 rng(3);
  for (Depth depth : kDepths) {
    for (int bits : {8, 16}) {
      OwnedWorld w(9, 4, depth);
      FillRandom(w, rng);
      const std::string path = dir + "/w" + std::to_string(static_cast<int>(depth)) + "_" +
                               std::to_string(bits) + ".png";
      std::string error;
      ASSERT_TRUE(test::WriteWorldPng(w.world(), path, bits, &error)) << error;
      Rgba16Image read;
      ASSERT_TRUE(ReadRgba16Image(path, &read, &error)) << error;
      EXPECT_EQ(read.file_bit_depth, bits);
      const OwnedWorld back = WorldFromImage(read, depth);
      const double step = bits == 8 ? 1 / 255.0 : 1 / 65535.0;
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 9; ++x) {
          const Argb a = Get(w, x, y), b = Get(back, x, y);
          const auto near = [&](double want, double got) {
            // A PNG channel covers 0 to 1, so a float value beyond that range is expected back at
            // the nearer end.
            const double clamped = std::clamp(want, 0.0, 1.0);
            // Exact where the file holds the depth (8 into 8, 16 into 16); else within the
            // two roundings of the file and the depth.
            const double tol = (depth == Depth::k8 || (depth == Depth::k16 && bits == 16))
                                   ? 1e-12
                                   : step / 2 + (depth == Depth::k16 ? 0.5 / 32768 : 0) + 1e-6;
            // 8 bits into a 16-bit file is also exact, since 65535 = 255 * 257. The loosest case
            // is a 16-bit world in an 8-bit file: 1 / 510 + 0.5 / 32768 + 1e-6, about 0.00198.
            EXPECT_NEAR(got, clamped, tol) << Name(depth) << " in " << bits << " bits at " << x;
          };
          near(a.a, b.a);
          // Colours are compared without multiplying by alpha, so the file has to carry them
          // straight; storing them premultiplied would lose precision wherever alpha is low.
          near(a.r, b.r);
          near(a.g, b.g);
          near(a.b, b.b);
        }
      }
    }
  }
  std::string error;
  // The folder "none" does not exist, so the write must fail and name the path it could not write.
  EXPECT_FALSE(
      test::WriteWorldPng(OwnedWorld(2, 2, Depth::k8).world(), dir + "/none/x.png", 8, &error));
  EXPECT_NE(error.find("none/x.png"), std::string::npos) << error;
  // Neither the successful writes nor the failed one may leave a file with .partial in its name.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
  }
  std::filesystem::remove_all(dir);
}

// A file cut short inside its pixel data fails in libpng after the image's pixels are taken:
// the read says so, the image given is left as it was, and the sanitizers' leak check sees
// libpng's structures given back.
TEST(WorldFiles, AnImageCutShortInItsPixelsIsUnreadableAndLeavesNothingBehind) {
  const std::string path = ::testing::TempDir() + "tavro_cut_" + std::to_string(::getpid());
  std::mt19937 rng(5);
  // Random 16-bit pixels hardly compress, so the file stays near 200 * 200 * 8 = 320000 bytes and
  // its midpoint lies deep in the pixel data, far past the header.
  OwnedWorld w(200, 200, Depth::k16);
  FillRandom(w, rng);
  std::string error;
  ASSERT_TRUE(test::WriteWorldPng(w.world(), path + ".png", 16, &error)) << error;
  std::string bytes;
  {
    std::ifstream in(path + ".png", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is read below.
  std::ofstream(path + "_cut.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  Rgba16Image image;
  // A marker: if the failing read stored the file's width of 200 before giving up, the check for 3
  // below would catch it.
  image.width = 3;
  EXPECT_FALSE(ReadRgba16Image(path + "_cut.png", &image, &error));
  EXPECT_NE(error.find("unreadable PNG"), std::string::npos) << error;
  EXPECT_EQ(image.width, 3);
  EXPECT_TRUE(image.rgba.empty());
  // The whole file reads well into the same image, which pins the failure above on the cut.
  EXPECT_TRUE(ReadRgba16Image(path + ".png", &image, &error)) << error;
  EXPECT_EQ(image.rgba.size(), 200u * 200 * 4);
  std::remove((path + ".png").c_str());
  std::remove((path + "_cut.png").c_str());
}

// The colour is given as red, green, blue, alpha but stored alpha first. At 8 bits 0.25 * 255 =
// 63.75 becomes 64 and 127.5 becomes 128; at 16 bits full is 32768, so 0.25 and 0.5 are exact.
// Reading (2, 1), the last pixel, shows that the fill reaches the end.
TEST(WorldFiles, SolidsTakeTheColourAtEachDepth) {
  const std::array<double, 4> rgba{1.0, 0.5, 0.0, 0.25};
  const OwnedWorld s8 = SolidWorld(3, 2, rgba, Depth::k8);
  const OwnedWorld s16 = SolidWorld(3, 2, rgba, Depth::k16);
  const OwnedWorld s32 = SolidWorld(3, 2, {2.0, -0.5, 0.0, 1.0}, Depth::k32);
  const PF_Pixel8 p8 = s8.At<PF_Pixel8>(2, 1);
  EXPECT_EQ((std::array<int, 4>{p8.alpha, p8.red, p8.green, p8.blue}),
            (std::array<int, 4>{64, 255, 128, 0}));
  const PF_Pixel16 p16 = s16.At<PF_Pixel16>(2, 1);
  EXPECT_EQ((std::array<int, 4>{p16.alpha, p16.red, p16.green, p16.blue}),
            (std::array<int, 4>{8192, 32768, 16384, 0}));
  EXPECT_EQ(s32.At<PF_PixelFloat>(0, 1).red, 2.0f);  // float keeps what is out of range
  EXPECT_EQ(s32.At<PF_PixelFloat>(0, 1).green, -0.5f);
}

}  // namespace
}  // namespace tavro::host
