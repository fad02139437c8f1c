// The host's pixel engine: worlds and their files, fill, transfer_rect and transform_world at
// the three depths, the twelve transfer modes against their definitions
// (docs/transfer-modes.md), and the pixel server the module reaches.
#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/core/host.h"
#include "host/media/image_read.h"
#include "host/pixels/pixel_ops.h"
#include "host/pixels/pixel_server.h"
#include "host/pixels/world.h"
#include "host/pixels/world_convert.h"
#include "tests/pixel_compare.h"
#include "tests/test_module.h"

namespace tavro::host {
namespace {

// Most tests loop over these three, because each depth has its own pixel type, its own full value
// and its own rounding. A case that holds at one depth says little about the others.
constexpr Depth kDepths[] = {Depth::k8, Depth::k16, Depth::k32};

// Builds the label used in failure messages from the enumerator's numeric value.
std::string Name(Depth d) { return std::to_string(static_cast<int>(d)) + " bits"; }

// A pixel of any depth as four doubles, straight, in 0 .. 1 (alpha, red, green, blue).
struct Argb {
  double a, r, g, b;
};

// The value of a full channel. At 16 bits it is 32768 and not 65535, so that half is exactly
// 16384. At 32 bits full is 1, although float colours may go beyond it.
double Max(Depth d) { return d == Depth::k8 ? 255 : d == Depth::k16 ? 32768 : 1; }

// Brings a stored pixel to the common scale of 0 to 1 without clamping, so float colours outside
// that range come through unchanged. Dividing by 32768 is exact in binary; dividing by 255 is not,
// but multiplying back and rounding in Set recovers the same byte.
Argb Get(const OwnedWorld& w, int x, int y) {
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
  // Reached only by a depth that is none of the three enumerators; it also keeps the compiler
  // content that every path returns a value.
  return {};
}

// Sets a pixel from values in channel units of the world's depth (0 .. 255, 0 .. 32768, or
// the float itself), rounded to the nearest step.
void Set(OwnedWorld& w, int x, int y, double a, double r, double g, double b) {
  // Expects channel units, not the 0 to 1 that Get returns, so copying a pixel means multiplying
  // by Max first. Halves round away from zero: 127.5 becomes 128. Nothing is clamped, and a value
  // above the depth's range would wrap in the narrowing cast.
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
void ExpectSame(const OwnedWorld& got, const OwnedWorld& want, const std::string& what) {
  // A fatal assertion here leaves only this helper, not the test that called it. Sizes and depth
  // come first because the loops below index both worlds with the dimensions of the first.
  ASSERT_EQ(got.width(), want.width());
  ASSERT_EQ(got.height(), want.height());
  ASSERT_EQ(got.depth(), want.depth());
  // Compares the raw bytes, without row padding, and is stricter than the loop below: a float -0.0
  // and 0.0 are equal as numbers but differ here. The loop then names at most four pixels, so one
  // broken draw does not flood the log.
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
void FillRandom(OwnedWorld& w, std::mt19937& rng, bool opaque = false) {
  const double max = Max(w.depth());
  const bool flt = w.depth() == Depth::k32;
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_real_distribution<double> unit(0, 1);
  const auto channel = [&] {
    // Float channels cover -0.5 up to 1.5. Integer channels take each whole value with equal
    // chance: at 8 bits the product runs from 0 to just below 256 and the floor gives 0 to 255.
    // The tiny subtraction keeps the product from rounding up to 256, which would wrap to 0.
    return flt ? unit(rng) * 2.0 - 0.5 : std::floor(unit(rng) * (max + 1 - 1e-9));
  };
  for (int y = 0; y < w.height(); ++y) {
    for (int x = 0; x < w.width(); ++x) {
      const int k = opaque ? 3 : kind(rng);
      // Kind 2 is meant to lie strictly between the ends: at 8 bits floor(unit * 254) + 1 gives 1
      // to 254, never 0 or 255. For floats the draw can in principle be 0, and the test for zero
      // below then treats it as transparent.
      const double a = k == 0   ? 0
                       : k == 1 ? (flt ? 1e-3 : 1)
                       : k == 2 ? (flt ? unit(rng) : std::floor(unit(rng) * (max - 1)) + 1)
                                : max;
      if (a == 0) {
        Set(w, x, y, 0, 0, 0, 0);
      } else {
        // The three channel() calls are arguments of one function, and C++ does not fix the order
        // in which they run. A given seed may therefore fill colours differently under another
        // compiler, so tests should compare worlds made in the same run and never hard-code values
        // from here.
        Set(w, x, y, a, channel(), channel(), channel());
      }
    }
  }
}

// Sets both opacities, since 8-bit worlds read the first and deeper ones read the second. Leaving
// one at its default while changing the other has no effect at the depths that ignore it. The
// defaults are full for both.
PF_CompositeMode Mode(PF_TransferMode xfer, A_u_char opacity = 255,
                      A_u_short opacity16 = PF_MAX_CHAN16) {
  return {xfer, 0, opacity, false, opacity16};
}

// Points are row vectors: x' = x * m[0][0] + y * m[1][0] + m[2][0], and the same with column 1 for
// y'. The offsets therefore sit in the bottom row, and every matrix built by hand below follows
// this layout.
PF_FloatMatrix Translation(double dx, double dy) {
  PF_FloatMatrix m{};
  m.mat[0][0] = m.mat[1][1] = m.mat[2][2] = 1;
  m.mat[2][0] = dx;
  m.mat[2][1] = dy;
  return m;
}

PF_Err Transform(const OwnedWorld& src, OwnedWorld& dst, const std::vector<PF_FloatMatrix>& m,
                 const PF_CompositeMode& mode = Mode(PF_Xfer_IN_FRONT),
                 A_long quality = PF_Quality_HI, const PF_Rect* rect = nullptr,
                 PF_Boolean src2dst = true) {
  // Fills in what most tests do not care about: straight alpha, whole frames and no mask. It
  // leaves the blur argument at the engine's default, so tests that depend on how moments are
  // combined go through Blur instead, which names it.
  return pixels::TransformWorld(quality, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, src.get(), &mode,
                                nullptr, m.data(), static_cast<A_long>(m.size()), src2dst, rect,
                                dst.get());
}

// Over, in high quality, blurred as asked.
PF_Err Blur(const OwnedWorld& src, OwnedWorld& dst, const std::vector<PF_FloatMatrix>& m,
            pixels::MotionBlur blur, PF_Boolean src2dst = true) {
  // The mode is a local because the engine takes its address; it only has to live until the call
  // returns.
  const PF_CompositeMode mode = Mode(PF_Xfer_IN_FRONT);
  return pixels::TransformWorld(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, src.get(),
                                &mode, nullptr, m.data(), static_cast<A_long>(m.size()), src2dst,
                                nullptr, dst.get(), blur);
}

// Moments evenly spaced along a straight move of (dx, dy) from (x, y).
std::vector<PF_FloatMatrix> Move(double x, double y, double dx, double dy, int moments) {
  std::vector<PF_FloatMatrix> m;
  for (int i = 0; i < moments; ++i) {
    // Runs from 0 at the first moment to exactly 1 at the last, so both ends of the move are
    // included. A single moment stays at the start, which also avoids dividing by zero. Nine
    // moments over 15 pixels lie 15 / 8 = 1.875 pixels apart.
    const double t = moments == 1 ? 0 : static_cast<double>(i) / (moments - 1);
    m.push_back(Translation(x + dx * t, y + dy * t));
  }
  return m;
}

// ---- worlds and files ------------------------------------------------------------------------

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
    // An odd width is used so that padding and alignment show. At 8 bits a row holds 7 * 4 = 28
    // bytes of pixels, and rowbytes must be larger than that by the padding. Code that steps by
    // width instead of rowbytes would go wrong on such a world.
    const OwnedWorld w(7, 3, c.depth);
    const PF_EffectWorld& pf = w.world();
    EXPECT_EQ(pf.world_flags, c.flags) << Name(c.depth);
    EXPECT_GE(pf.rowbytes, 7 * c.bytes + OwnedWorld::kRowPadding) << Name(c.depth);
    EXPECT_EQ(pf.rowbytes % 4, 0) << Name(c.depth);
    EXPECT_EQ(PixelFormatOf(*DepthOf(pf)), c.format);
    EXPECT_EQ(pf.extent_hint.right, 7);
    EXPECT_EQ(pf.extent_hint.bottom, 3);
    EXPECT_EQ(pf.pix_aspect_ratio.num, 1);
    EXPECT_EQ(pf.pix_aspect_ratio.den, 1u);
    EXPECT_EQ(w.Pixels(), std::vector<uint8_t>(7 * 3 * c.bytes, 0)) << "transparent black";
    EXPECT_TRUE(w.PaddingIntact());
  }
  // With both depth flags set the world has no single pixel type, so DepthOf gives an empty
  // optional instead of preferring one. Callers have to test the result before they dereference
  // it.
  PF_EffectWorld both{};
  both.world_flags = PF_WorldFlag_DEEP | PF_WorldFlag_FLOAT;
  EXPECT_FALSE(DepthOf(both).has_value());
  EXPECT_THROW(OwnedWorld(-1, 2, Depth::k8), std::invalid_argument);
}

TEST(World, CopiesOwnTheirPixels) {
  OwnedWorld a(2, 2, Depth::k16);
  a.At<PF_Pixel16>(1, 1) = {32768, 1, 2, 3};
  // The copy has to point at its own buffer. The world structure inside holds a raw data pointer,
  // and a memberwise copy of it would leave b writing into a's pixels. The move afterwards hands
  // over b's buffer with the changed value of 9, and b is not used again.
  OwnedWorld b = a;
  b.At<PF_Pixel16>(1, 1).red = 9;
  EXPECT_EQ(a.At<PF_Pixel16>(1, 1).red, 1);
  EXPECT_NE(a.world().data, b.world().data);
  const OwnedWorld c = std::move(b);
  EXPECT_EQ(c.At<PF_Pixel16>(1, 1).red, 9);
}

// A failed comparison leaves both images in the build folder and names them.
TEST(WorldFiles, AFailedPixelComparisonWritesBothImagesAndNamesThem) {
  for (Depth depth : kDepths) {
    OwnedWorld got(5, 4, depth), want(5, 4, depth);
    // One world stays wholly transparent and the other gets a single opaque red pixel. The message
    // must then report a count of exactly 1 and the position (3, 2).
    Set(want, 3, 2, Max(depth), Max(depth), 0, 0);
    EXPECT_TRUE(test::SamePixels(want, want, "same"));
    const ::testing::AssertionResult r = test::SamePixels(got, want, "one red pixel");
    ASSERT_FALSE(r);
    const std::string said = r.message();
    EXPECT_NE(said.find("1 pixels differ, the first at (3, 2)"), std::string::npos) << said;
    for (const char* suffix : {"_got.png", "_expected.png"}) {
      // Cuts the path out of the message: from the suffix back to the space before it. This holds
      // only while the folder for failed images has no space in its name.
      const size_t end = said.find(suffix);
      ASSERT_NE(end, std::string::npos) << said;
      const size_t start = said.rfind(' ', end) + 1;
      const std::string path = said.substr(start, end + std::strlen(suffix) - start);
      EXPECT_EQ(path.rfind(test::FailedImagesDir(), 0), 0u) << path;
      Rgba16Image image;
      std::string error;
      ASSERT_TRUE(ReadRgba16Image(path, &image, &error)) << error;
      // In an image 5 pixels wide, pixel (3, 2) is number 2 * 5 + 3 = 13, and its alpha is the
      // fourth of its four values. It is 0 in the picture of what was drawn and full in the
      // picture of what was expected, so the two files cannot be swapped unnoticed.
      EXPECT_EQ(image.rgba[(2 * 5 + 3) * 4 + 3], std::string(suffix) == "_got.png" ? 0 : 65535);
      // These failures are deliberate, so their pictures are removed and the folder keeps only
      // those of real ones.
      std::filesystem::remove(path);
    }
  }
}

TEST(WorldFiles, SixteenBitChannelsMapFullToFullRoundingToNearest) {
  OwnedWorld w(5, 1, Depth::k16);
  const A_u_short values[] = {0, 1, 16384, 32767, 32768};
  const uint16_t png[] = {0, 2, 32768, 65533, 65535};  // v * 65535 / 32768, rounded
  // The values under test go into red and alpha stays full, so no transparency can disturb them.
  // In the image the order is red, green, blue, alpha: index x * 4 reads the red and x * 4 + 3 the
  // alpha.
  for (int x = 0; x < 5; ++x) w.At<PF_Pixel16>(x, 0) = {32768, values[x], 0, 0};
  Rgba16Image image;
  ASSERT_EQ(ImageFromWorld(w.world(), 16, &image), PF_Err_NONE);
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(image.rgba[x * 4], png[x]) << values[x];
    EXPECT_EQ(image.rgba[x * 4 + 3], 65535);
  }
  // And back: p * 32768 / 65535, rounded, so a world written at 16 bits reads back as it was.
  const OwnedWorld back = WorldFromImage(image, Depth::k16);
  // Nothing is lost on the way back, because one step of the world is about two steps of the file.
  // Neighbouring world values never share a file value, and rounding returns each to where it came
  // from.
  EXPECT_EQ(back.Pixels(), w.Pixels());
  Rgba16Image odd;
  odd.width = 3;
  odd.height = 1;
  // These file values do not come from any world value, so they show how in-between values round:
  // 32768 maps to 16384.25 and becomes 16384, while 65534 maps to just under 32767.5 and becomes
  // 32767. The image continues with two empty pixels that only fill its width.
  odd.rgba = {1, 32768, 65534, 65535, 0, 0, 0, 0, 0, 0, 0, 0};
  const OwnedWorld from = WorldFromImage(odd, Depth::k16);
  EXPECT_EQ(from.At<PF_Pixel16>(0, 0).red, 1);  // 0.50001
  EXPECT_EQ(from.At<PF_Pixel16>(0, 0).green, 16384);
  EXPECT_EQ(from.At<PF_Pixel16>(0, 0).blue, 32767);  // 32767.5 less a hair
  EXPECT_EQ(from.At<PF_Pixel16>(0, 0).alpha, 32768);
  // The image claims 2 by 2 pixels but holds no data. The conversion must check the size of the
  // data against the dimensions before it reads.
  EXPECT_THROW(WorldFromImage(Rgba16Image{2, 2, 8, {}}, Depth::k8), std::invalid_argument);
}

TEST(WorldFiles, EveryDepthRoundTripsThroughAFile) {
  // The process number in the folder name keeps test processes that run side by side from writing
  // and deleting each other's files.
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
      // The size of one file step on the scale of 0 to 1; half of it is the largest error that
      // rounding into the file can cause.
      const double step = bits == 8 ? 1 / 255.0 : 1 / 65535.0;
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 9; ++x) {
          const Argb a = Get(w, x, y), b = Get(back, x, y);
          const auto near = [&](double want, double got) {
            // A PNG channel holds only 0 to 1, so float colours of -0.5 or 1.5 are expected to
            // come back as 0 and 1. Eight-bit values are exact even in a 16-bit file, because
            // 65535 = 255 * 257 and every byte has a whole counterpart.
            const double clamped = std::clamp(want, 0.0, 1.0);
            // Exact where the file holds the depth (8 into 8, 16 into 16); else within the
            // two roundings of the file and the depth.
            const double tol = (depth == Depth::k8 || (depth == Depth::k16 && bits == 16))
                                   ? 1e-12
                                   : step / 2 + (depth == Depth::k16 ? 0.5 / 32768 : 0) + 1e-6;
            EXPECT_NEAR(got, clamped, tol) << Name(depth) << " in " << bits << " bits at " << x;
          };
          near(a.a, b.a);
          near(a.r, b.r);
          near(a.g, b.g);
          near(a.b, b.b);
        }
      }
    }
  }
  std::string error;
  // The write fails because the folder is absent, and the error has to name the file. The loop
  // that follows then looks through the whole folder, so neither this failure nor the six good
  // writes may leave a temporary file behind.
  EXPECT_FALSE(
      test::WriteWorldPng(OwnedWorld(2, 2, Depth::k8).world(), dir + "/none/x.png", 8, &error));
  EXPECT_NE(error.find("none/x.png"), std::string::npos) << error;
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
  // Random 16-bit pixels hardly compress, so pixel data makes up nearly all of the file and half
  // its length falls well inside it. The header stays whole, so the reader accepts the size and
  // allocates before it runs out of data. A plain image would compress to so little that the cut
  // could fall elsewhere.
  OwnedWorld w(200, 200, Depth::k16);
  FillRandom(w, rng);
  std::string error;
  ASSERT_TRUE(test::WriteWorldPng(w.world(), path + ".png", 16, &error)) << error;
  std::string bytes;
  {
    // The inner block closes the input stream as soon as the bytes are read. The cut copy below
    // goes through a temporary stream, which is flushed and closed at the end of its statement,
    // before the reader opens the file.
    std::ifstream in(path + ".png", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::ofstream(path + "_cut.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  Rgba16Image image;
  // A marker: after the failed read the width must still be 3 and the pixel list empty. The reader
  // therefore has to build the image aside and hand it over only on success.
  image.width = 3;
  EXPECT_FALSE(ReadRgba16Image(path + "_cut.png", &image, &error));
  EXPECT_NE(error.find("unreadable PNG"), std::string::npos) << error;
  EXPECT_EQ(image.width, 3);
  EXPECT_TRUE(image.rgba.empty());
  EXPECT_TRUE(ReadRgba16Image(path + ".png", &image, &error)) << error;
  EXPECT_EQ(image.rgba.size(), 200u * 200 * 4);
  std::remove((path + ".png").c_str());
  std::remove((path + "_cut.png").c_str());
}

TEST(WorldFiles, SolidsTakeTheColourAtEachDepth) {
  // The colour is given as red, green, blue, alpha, while the pixel types start with alpha. At 8
  // bits 0.25 gives 63.75 and 0.5 gives 127.5, which round to 64 and 128. At 16 bits both are
  // exact, 8192 and 16384.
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

// ---- fill ----------------------------------------------------------------------------------

TEST(Fill, ColourAndRectangleClippedAtEveryDepth) {
  const PF_Pixel red{255, 255, 0, 0};
  const PF_Rect part{-2, 1, 2, 9};  // clipped to columns 0, 1 and rows 1, 2
  const PF_Rect inverted{3, 2, 1, 0};
  for (Depth depth : kDepths) {
    for (int extra : {0, 1}) {  // 1: rows not a multiple of 4 bytes, off pixman's path
      OwnedWorld w(4, 3, depth, extra);
      ASSERT_EQ(pixels::Fill(&red, nullptr, w.get()), PF_Err_NONE);
      // A null colour clears to transparent black and a null rectangle means the whole world. The
      // three fills run in this order on one world: all red, then a clipped clear, then an
      // inverted rectangle that must change nothing.
      ASSERT_EQ(pixels::Fill(nullptr, &part, w.get()), PF_Err_NONE);
      ASSERT_EQ(pixels::Fill(nullptr, &inverted, w.get()), PF_Err_NONE);
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
          const Argb p = Get(w, x, y);
          // The rectangle asks for columns -2 to 1 and rows 1 to 8, of which the 4 by 3 world has
          // columns 0 and 1 and rows 1 and 2. Right and bottom are exclusive.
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
  // Starting at byte 1 leaves byte 0 as a guard and puts the pixels at an odd address, so code
  // that writes whole words through an aligned pointer does not fit either. With 12 bytes of
  // pixels in a row of 13, one guard byte ends each row, and 0x5A must survive in all of them.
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

// ---- transfer modes against their definitions ----------------------------------------------

// The definitions of docs/transfer-modes.md, written out again in double precision: the
// premultiplied result of source s (opacity applied) over backdrop b, both straight.
double BlendRef(PF_TransferMode m, double cb, double cs) {
  // Works on straight colours of one channel: backdrop first, source second. The alphas are left
  // to Reference, so these formulas describe only what happens where both layers cover the pixel.
  const auto screen = [](double b, double s) { return b + s - b * s; };
  const auto hard = [&](double b, double s) { return s <= 0.5 ? b * 2 * s : screen(b, 2 * s - 1); };
  switch (m) {
    case PF_Xfer_MULTIPLY:
      return cb * cs;
    case PF_Xfer_SCREEN:
      return screen(cb, cs);
    case PF_Xfer_OVERLAY:
      // Overlay is hard light with the layers exchanged, so the backdrop decides between multiply
      // and screen. For backdrop 0.2 and source 0.8 this gives 0.8 * 2 * 0.2 = 0.32.
      return hard(cs, cb);
    case PF_Xfer_HARD_LIGHT:
      return hard(cb, cs);
    case PF_Xfer_SOFT_LIGHT: {
      // The two branches meet at 0.25, where both give 0.5, so the curve has no jump. Negative
      // float colours fall into the polynomial branch, which keeps them away from the square root.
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
      return std::min(1.0, cb + cs);
  }
  // IN_FRONT, BEHIND and ALPHA_ADD never get here, since Reference handles them without a blend
  // function. A mode added to kModes alone fails at this line instead of being compared with a
  // silent 0.
  ADD_FAILURE() << "no blend function for " << m;
  return 0;
}

Argb Reference(PF_TransferMode m, Argb s, double opacity, Argb b) {
  // Takes straight pixels and returns premultiplied colour, so the caller must multiply the
  // engine's result by its alpha before comparing. Opacity scales only the source's alpha and
  // never its colour.
  const double as = s.a * opacity, ab = b.a;
  // The early return matters for ALPHA_ADD with floats: the formula below would clamp a
  // premultiplied backdrop of 1.4 to 1 even though nothing is drawn over it.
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
        *co[i] = std::min(1.0, ps + pb);
        out.a = std::min(1.0, as + ab);
        break;
      // Three areas add up: source where there is no backdrop, backdrop where there is no source,
      // and the blend where they overlap. Their weights are as * (1 - ab), ab * (1 - as) and as *
      // ab, and their sum is the resulting alpha.
      default:
        *co[i] = ps * (1 - ab) + pb * (1 - as) + as * ab * BlendRef(m, cb[i], cs[i]);
        out.a = as + ab - as * ab;
    }
  }
  return out;
}

// The twelve modes the engine draws. The thread test steps through this array modulo 12, so a
// change in length has to be carried over there.
constexpr PF_TransferMode kModes[] = {PF_Xfer_IN_FRONT,   PF_Xfer_BEHIND,     PF_Xfer_LIGHTEN,
                                      PF_Xfer_SCREEN,     PF_Xfer_ADD,        PF_Xfer_DARKEN,
                                      PF_Xfer_MULTIPLY,   PF_Xfer_OVERLAY,    PF_Xfer_SOFT_LIGHT,
                                      PF_Xfer_HARD_LIGHT, PF_Xfer_DIFFERENCE, PF_Xfer_ALPHA_ADD};

// The three ways a source reaches the compositor: transfer_rect, and transform_world with
// one matrix or with several equal ones (their average is the one copy).
enum class Path { kTransferRect, kTransformOne, kTransformFour };

PF_Err Draw(Path path, const OwnedWorld& src, OwnedWorld& dst, const PF_CompositeMode& mode) {
  if (path == Path::kTransferRect) {
    return pixels::TransferRect(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, nullptr,
                                src.get(), &mode, nullptr, 0, 0, dst.get());
  }
  // Four identical matrices take the averaging route but must come out like one. Drawing them one
  // after the other would instead build up a translucent source.
  const std::vector<PF_FloatMatrix> m(path == Path::kTransformOne ? 1 : 4, Translation(0, 0));
  return Transform(src, dst, m, mode);
}

TEST(TransferModes, EveryModeMatchesItsDefinitionAtEveryDepthAndOpacity) {
  // What the engine reaches, and states: integer depths within 1 unit of the premultiplied
  // value (and half a unit of alpha), the two roundings of a straight pixel stored at the
  // depth; float within 1e-5 relative (absolute below 1).
  constexpr int kPixels = 2048;
  // A fixed seed makes a failure repeatable, and the pixel number in the message then leads to the
  // same pixel on every run of the same build. The single row of 2048 pixels mixes all four kinds
  // of alpha in source and backdrop.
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
        // Picks the opacity the depth really reads. The 16-bit value 777 is 0.0237, whereas its
        // 8-bit partner 6 is 0.0235, so an engine that read the wrong field would be off by
        // several 16-bit steps.
        const double opacity = depth == Depth::k8 ? o8 / 255.0 : o16 / 32768.0;
        for (Path path : {Path::kTransferRect, Path::kTransformOne, Path::kTransformFour}) {
          // Every path starts from a fresh copy of the backdrop, because the draw writes into its
          // destination and the next path has to see the same pixels.
          OwnedWorld dst = backdrop;
          ASSERT_EQ(Draw(path, src, dst, Mode(m, o8, o16)), PF_Err_NONE);
          double worst = 0;
          int failures = 0;
          for (int x = 0; x < kPixels && failures < 3; ++x) {
            const Argb want = Reference(m, Get(src, x, 0), opacity, Get(backdrop, x, 0));
            const Argb got = Get(dst, x, 0);
            // Colours are compared after multiplying by alpha. At an alpha of 1 in 255 the stored
            // straight colour is coarse, yet it hardly shows; compared straight, such pixels would
            // fail without any visible error.
            const double pre[3] = {got.r * got.a, got.g * got.a, got.b * got.a};
            const double ref[3] = {want.r, want.g, want.b};
            bool ok = true;
            if (depth == Depth::k32) {
              ok = std::fabs(got.a - want.a) <= 1e-5 * std::max(1.0, std::fabs(want.a));
              for (int i = 0; i < 3; ++i) {
                ok = ok && std::fabs(pre[i] - ref[i]) <= 1e-5 * std::max(1.0, std::fabs(ref[i]));
              }
            } else {
              // Alpha is stored directly and is rounded once, so half a step is the limit. Colour
              // is affected by the rounding of alpha and of the straight channel as well, hence
              // the whole step allowed below. The extra 1e-3 absorbs errors of the double
              // arithmetic.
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
          // worst is gathered only for integer depths and stays 0 for floats, whose limit is
          // checked per pixel above.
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
    // The colours are the same in both groups and only the alphas change. The pixel types list
    // alpha first, so 102 and 153 are the alphas 0.4 and 0.6, and full opacity from Mode leaves
    // them as they are.
    src.At<PF_Pixel8>(0, 0) = {static_cast<A_u_char>(c.translucent ? 102 : 255), 204, 102, 0};
    dst.At<PF_Pixel8>(0, 0) = {static_cast<A_u_char>(c.translucent ? 153 : 255), 51, 153, 255};
    ASSERT_EQ(Draw(Path::kTransferRect, src, dst, Mode(c.mode)), PF_Err_NONE);
    const PF_Pixel8 p = dst.At<PF_Pixel8>(0, 0);
    EXPECT_EQ((std::array<int, 4>{p.alpha, p.red, p.green, p.blue}), c.argb)
        << "mode " << c.mode << (c.translucent ? " translucent" : " opaque");
  }
}

TEST(TransferModes, FloatKeepsColourOutsideZeroToOne) {
  OwnedWorld src(1, 1, Depth::k32), dst(1, 1, Depth::k32);
  src.At<PF_PixelFloat>(0, 0) = {1, 2.5f, -0.5f, 0.5f};
  dst.At<PF_PixelFloat>(0, 0) = {1, 2, 2, -1};
  // Both pixels are opaque, so the formula reduces to the plain product of the colours: 2.5 * 2 =
  // 5, -0.5 * 2 = -1 and 0.5 * -1 = -0.5. Any clamp to 0 to 1 along the way would show in all
  // three.
  ASSERT_EQ(Draw(Path::kTransferRect, src, dst, Mode(PF_Xfer_MULTIPLY)), PF_Err_NONE);
  const PF_PixelFloat p = dst.At<PF_PixelFloat>(0, 0);
  EXPECT_FLOAT_EQ(p.red, 5.0f);
  EXPECT_FLOAT_EQ(p.green, -1.0f);
  EXPECT_FLOAT_EQ(p.blue, -0.5f);
}

// ---- transform_world: geometry -------------------------------------------------------------

TEST(TransformWorld, AOnePixelSourceUnderTheIdentityCoversOnePixel) {
  for (A_long quality : {PF_Quality_HI, PF_Quality_LO}) {
    for (Depth depth : kDepths) {
      OwnedWorld src(1, 1, depth), dst(4, 4, depth);
      Set(src, 0, 0, Max(depth), Max(depth), 0, 0);
      ASSERT_EQ(Transform(src, dst, {Translation(1, 2)}, Mode(PF_Xfer_IN_FRONT), quality),
                PF_Err_NONE);
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
          // Demands an alpha of exactly 1 on one pixel and exactly 0 on the fifteen around it.
          // Sampling that is off by a fraction of a pixel would spread coverage into a neighbour
          // and fail here in either quality.
          EXPECT_EQ(Get(dst, x, y).a, x == 1 && y == 2 ? 1 : 0)
              << Name(depth) << " quality " << quality << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(TransformWorld, WholePixelTranslationsCopyExactlyAtEveryDepth) {
  std::mt19937 rng(8);
  for (Depth depth : kDepths) {
    for (A_long quality : {PF_Quality_HI, PF_Quality_LO}) {
      OwnedWorld src(13, 7, depth), dst(20, 12, depth);
      FillRandom(src, rng);
      ASSERT_EQ(Transform(src, dst, {Translation(5, -2)}, Mode(PF_Xfer_IN_FRONT), quality),
                PF_Err_NONE);
      OwnedWorld expected(20, 12, depth);
      // The move by -2 pushes source rows 0 and 1 off the top, so the expected picture starts with
      // row 2 at the top. Columns shift by 5 and end at 17, inside the 20 available. The bytes are
      // copied raw to rule out any rounding, for translucent pixels as well.
      for (int y = 2; y < 7; ++y) {
        for (int x = 0; x < 13; ++x) {
          const int bytes = BytesPerPixel(depth);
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
  // The offset is the centre, minus where the bare rotation would put it, plus 10. The centre
  // (2.5, 1.5) of pixel (2, 1) then lands on (12.5, 11.5), which is pixel (12, 11), in line with
  // (13 - j, 9 + i).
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
    // The comparison is exact although the cosine is not quite zero. The engine must not let that
    // tiny error mix a trace of a neighbouring pixel into the result.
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
  for (int x = 0; x < 3; ++x) {
    const PF_Pixel16 p = bilinear.At<PF_Pixel16>(x, 0);
    EXPECT_EQ((std::array<int, 4>{p.alpha, p.red, p.green, p.blue}), want[x]) << x;
  }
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
    // Kept so that each pixel can be compared with its state before the draw. The rectangle holds
    // 4 * 4 = 16 pixels, and asking for more than 8 changed ones guards against passing because
    // nothing was drawn at all.
    const OwnedWorld before = dst;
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
    EXPECT_GT(changed, 8) << Name(depth);
    EXPECT_TRUE(dst.PaddingIntact());
  }
}

TEST(TransformWorld, RowbytesWithPaddingIsHonouredInSourceAndDestination) {
  std::mt19937 rng(12);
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
        // Copying through Get and Set is exact: multiplying by the full value and rounding
        // restores each integer, and for floats the factor is 1. The two sources therefore hold
        // equal pixels and differ only in the length of their rows.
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
  // Forward is x' = 1.25x + 0.5y + 2 and y' = y + 3. The point (1, 1) goes to (3.75, 4), and the
  // inverse gives 0.8 * 3.75 - 0.4 * 4 - 0.4 = 1 and 4 - 3 = 1. The results are compared with a
  // small tolerance, since an inverse worked out by the engine may round differently from the one
  // given.
  inv.mat[0][0] = 0.8, inv.mat[1][0] = -0.4, inv.mat[1][1] = 1, inv.mat[2][0] = -0.4;
  inv.mat[2][1] = -3, inv.mat[2][2] = 1;
  ASSERT_EQ(Transform(src, forward, {m}), PF_Err_NONE);
  ASSERT_EQ(Transform(src, backward, {inv}, Mode(PF_Xfer_IN_FRONT), PF_Quality_HI, nullptr, false),
            PF_Err_NONE);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const Argb a = Get(forward, x, y), b = Get(backward, x, y);
      EXPECT_NEAR(a.a, b.a, 1e-6) << x << "," << y;
      EXPECT_NEAR(a.r * a.a, b.r * b.a, 1e-6) << x << "," << y;
    }
  }
}

TEST(TransformWorld, ASourceThatIsItsDestinationIsReadBeforeItIsWritten) {
  std::mt19937 rng(14);
  OwnedWorld w(8, 8, Depth::k8);
  FillRandom(w, rng, /*opaque=*/true);
  const OwnedWorld before = w;
  // The move goes down and to the right, against the scan order. Without a copy of the source,
  // pixel (1, 1) would be overwritten before (2, 2) reads it, and the colour of (0, 0) would run
  // along the diagonal. Opaque pixels make every covered result equal to its source.
  ASSERT_EQ(Transform(w, w, {Translation(1, 1)}), PF_Err_NONE);
  for (int y = 1; y < 8; ++y) {
    for (int x = 1; x < 8; ++x) {
      EXPECT_EQ(std::memcmp(&w.At<PF_Pixel8>(x, y), &before.At<PF_Pixel8>(x - 1, y - 1), 4), 0)
          << x << "," << y;
    }
  }
  // transfer_rect within one world, the rectangle moved onto itself.
  OwnedWorld t = before;
  const PF_CompositeMode over = Mode(PF_Xfer_IN_FRONT);
  // The 6 by 6 square moves to (2, 1) and overlaps most of its old place, so this path too has to
  // read before it writes.
  const PF_Rect r{0, 0, 6, 6};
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

// ---- fast paths -----------------------------------------------------------------------------

// A map by its kind, source pixels to destination pixels, random within its kind: the
// fast paths are chosen by kind, and each must give the general path's bytes.
struct DrawKind {
  // The name appears only in failure messages. The maker is a plain function pointer, so its
  // lambda cannot capture anything and takes all randomness from the generator passed in.
  const char* name;
  PF_FloatMatrix (*make)(std::mt19937&);
};

// In this layout x' = a * x + c * y + e and y' = b * x + d * y + f. The second and third arguments
// are therefore the ones to watch: b feeds x into y', and c feeds y into x'.
PF_FloatMatrix Affine(double a, double b, double c, double d, double e, double f) {
  PF_FloatMatrix m{};
  m.mat[0][0] = a, m.mat[0][1] = b, m.mat[1][0] = c, m.mat[1][1] = d;
  m.mat[2][0] = e, m.mat[2][1] = f, m.mat[2][2] = 1;
  return m;
}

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
       // A negative x scale draws the source to the left of its offset, so the offset is chosen
       // from 20 to 60 to keep a good part of it in view.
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
        // The round number drives every variation at once, so the combinations are the same on
        // each run. The source grows from 5 by 4 to 38 by 26, which makes some draws end inside
        // the destination and others run over its edge.
        OwnedWorld src(5 + round * 3, 4 + round * 2, depth), dst(61, 47, depth);
        FillRandom(src, rng, /*opaque=*/round % 3 == 0);
        FillRandom(dst, rng, /*opaque=*/round % 4 == 1);
        OwnedWorld general = dst;
        std::vector<PF_FloatMatrix> m;
        // Rounds 2 and 7 draw three matrices of the same kind and all others one.
        for (int k = 0; k < 1 + (round % 5 == 2 ? 2 : 0); ++k) m.push_back(kind.make(rng));
        const PF_CompositeMode mode =
            Mode(modes[round % 4], round % 3 ? 255 : 140, round % 3 ? 32768 : 17000);
        // Draft quality comes in rounds 5 and 11 and the clipping rectangle in rounds 3 and 10.
        // The two periods differ, so these options do not always meet the same opacity and mode.
        const A_long quality = round % 6 == 5 ? PF_Quality_LO : PF_Quality_HI;
        const PF_Rect rect{2, 3, 58, 45};
        ASSERT_EQ(Transform(src, dst, m, mode, quality, round % 7 == 3 ? &rect : nullptr),
                  PF_Err_NONE);
        // The reference call must receive exactly the same arguments as the first, on a
        // destination copied before anything was drawn. A change to one call has to be repeated in
        // the other.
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
      // The offset (21, -3) clips on two sides: 21 + 23 = 44 passes the right edge at 40, and the
      // top three rows fall away. The clipped starting point in the source is thereby covered too,
      // not only the blending.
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

TEST(TransferRect, RectanglesAreClippedToBothWorlds) {
  OwnedWorld src(4, 4, Depth::k8), dst(5, 5, Depth::k8);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Each pixel carries its own position, the column times ten in red and the row in green, so
      // the check can tell which source row arrived.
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
      // Source column x lands on 3 + (x + 1), so column 0 goes to 4 and column 1 to 5, just
      // outside. If clipping moved the rectangle's corner to 0 without moving the destination
      // along, column 0 would appear at 3 instead.
      const bool drawn = x == 4 && (y == 1 || y == 2);  // source x 0; x 1 falls off the right
      EXPECT_EQ(p.alpha, drawn ? 255 : 0) << x << "," << y;
      if (drawn) {
        EXPECT_EQ(p.green, y) << x << "," << y;
      }
    }
  }
}

// ---- motion blur ---------------------------------------------------------------------------

TEST(MotionBlur, ManyEqualSamplesOfAnOpaqueImageAreExactlyTheImage) {
  std::mt19937 rng(15);
  for (Depth depth : {Depth::k8, Depth::k16}) {
    OwnedWorld src(9, 6, depth), dst(12, 9, depth);
    FillRandom(src, rng, /*opaque=*/true);
    // Adding 256 equal samples and dividing again must give the same integer back. A sum that
    // loses low bits, or weights that do not quite add up to 1, would darken the image by a step.
    ASSERT_EQ(Transform(src, dst, std::vector<PF_FloatMatrix>(256, Translation(2, 3))),
              PF_Err_NONE);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 9; ++x) {
        const Argb a = Get(src, x, y), b = Get(dst, x + 2, y + 3);
        ASSERT_TRUE(a.a == b.a && a.r == b.r && a.g == b.g && a.b == b.b)
            << Name(depth) << " at " << x << "," << y << ": " << a.r << " became " << b.r;
      }
    }
  }
}

TEST(MotionBlur, TwoMomentsAPixelApartAverageTheEdge) {
  for (Depth depth : kDepths) {
    OwnedWorld src(4, 1, depth), dst(8, 3, depth);
    for (int x = 0; x < 4; ++x) Set(src, x, 0, Max(depth), Max(depth), 0, 0);
    // The four-pixel bar covers columns 2 to 5 in one moment and 3 to 6 in the other. Columns 2
    // and 6 are covered half the time, and the rest of the bar always.
    ASSERT_EQ(Blur(src, dst, {Translation(2, 1), Translation(3, 1)}, pixels::MotionBlur::kMoments),
              PF_Err_NONE);
    const double want[8] = {0, 0, 0.5, 1, 1, 1, 0.5, 0};
    // Half of 255 lies between two steps: 8 bits may round either way.
    const double tol = depth == Depth::k8 ? 0.5 / 255 + 1e-9 : 0;
    for (int x = 0; x < 8; ++x) {
      EXPECT_NEAR(Get(dst, x, 1).a, want[x], tol) << Name(depth) << " at " << x;
      if (want[x] > 0) {
        // Only the alpha fades at a blurred edge. The straight red must stay full there, which it
        // does if colour is averaged weighted by alpha; a plain average with the empty sample
        // would give half.
        EXPECT_EQ(Get(dst, x, 1).r, 1) << Name(depth) << " at " << x;
      }
      EXPECT_EQ(Get(dst, x, 0).a, 0);
    }
  }
}

TEST(MotionBlur, SamplesThatMapNothingStillCountInTheAverage) {
  OwnedWorld src(2, 2, Depth::k16), dst(4, 4, Depth::k16);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) Set(src, x, y, 32768, 32768, 32768, 32768);
  }
  PF_FloatMatrix flat = Translation(1, 1);
  flat.mat[0][0] = 0;  // zero width: this moment shows nothing
  ASSERT_EQ(Blur(src, dst, {Translation(1, 1), flat, flat, Translation(1, 1)},
                 pixels::MotionBlur::kMoments),
            PF_Err_NONE);
  // Two of four moments show the square, so its alpha is 2 / 4 of 32768. Dividing by the moments
  // that drew something would give full alpha and make the flat ones disappear from the blur.
  EXPECT_EQ(dst.At<PF_Pixel16>(1, 1).alpha, 16384);
}

// A bar's leading edge swept 15 pixels: the continuous blur ramps it evenly where the
// moments alone leave plateaus and jumps (9 moments 1.875 pixels apart, the steps seen in a
// "Ridiculous" blur). Either way the instance keeps its whole coverage, and the two agree
// whenever the moments are half a pixel apart or closer, and for one moment.
TEST(MotionBlur, TheContinuousBlurRampsAnEdgeEvenlyAndKeepsItsCoverage) {
  const struct {
    const char* what;
    int moments;
    pixels::MotionBlur blur;
    bool even;  // every pixel of the ramp a fifteenth below the one before, near enough
  } cases[] = {
      {"continuous, 9 moments", 9, pixels::MotionBlur::kContinuous, true},
      {"continuous, 2 moments", 2, pixels::MotionBlur::kContinuous, true},
      {"moments alone", 9, pixels::MotionBlur::kMoments, false},
  };
  for (const auto& c : cases) {
    for (Depth depth : {Depth::k8, Depth::k32}) {
      SCOPED_TRACE(std::string(c.what) + ", " + Name(depth));
      OwnedWorld src(20, 2, depth), dst(60, 4, depth);
      for (int x = 0; x < 20; ++x) {
        for (int y = 0; y < 2; ++y) Set(src, x, y, Max(depth), Max(depth), Max(depth), 0);
      }
      // The bar covers x = 5 to 25 at first and 20 to 40 at the end. It is two pixels high and
      // starts at y = 1, so row 1, the one read below, is fully covered at every moment.
      ASSERT_EQ(Blur(src, dst, Move(5, 1, 15, 0, c.moments), c.blur), PF_Err_NONE);
      // The leading edge sweeps x = 25 .. 40: alpha falls from full to none there, by
      // 1/15 a pixel if the sweep is even.
      double sum = 0, most = 0, least = 1;
      for (int x = 0; x < 60; ++x) sum += Get(dst, x, 1).a;
      for (int x = 25; x < 39; ++x) {
        // Multiplying by 15 turns the ideal drop of 1/15 per pixel into 1, so the limits can be
        // read as ten percent either way. For the separate moments the values swing between too
        // flat and too steep.
        const double step = (Get(dst, x, 1).a - Get(dst, x + 1, 1).a) * 15;
        most = std::max(most, step);
        least = std::min(least, step);
      }
      // However the blur is spread, a row keeps the bar's 20 pixels of alpha in total.
      EXPECT_NEAR(sum, 20, 0.05);
      if (c.even) {
        EXPECT_LT(most, 1.1);
        EXPECT_GT(least, 0.9);
      } else {  // plateaus and jumps
        EXPECT_GT(most, 1.3);
        EXPECT_LT(least, 0.5);
      }
    }
  }
  // The second value is divided by 4 for both axes, so the longest move is 0.5 pixels each way
  // over four intervals, or about 0.18 pixels per interval. All three cases therefore need no
  // samples in between and must match byte for byte.
  for (const auto& [moments, dx] : {std::pair{1, 0.0}, {5, 2.0}, {2, 0.5}}) {
    OwnedWorld src(3, 3, Depth::k8), continuous(12, 8, Depth::k8), alone(12, 8, Depth::k8);
    std::mt19937 rng(16);
    FillRandom(src, rng);
    const std::vector<PF_FloatMatrix> m = Move(2.3, 1.7, dx / 4, dx / 4, moments);
    ASSERT_EQ(Blur(src, continuous, m, pixels::MotionBlur::kContinuous), PF_Err_NONE);
    ASSERT_EQ(Blur(src, alone, m, pixels::MotionBlur::kMoments), PF_Err_NONE);
    EXPECT_TRUE(test::SamePixels(continuous, alone,
                                 std::to_string(moments) + " moments over " + std::to_string(dx)));
  }
}

// Between consecutive moments the maps are interpolated so that no corner of the source
// moves more than half a pixel per sample, every moment among the samples, under the cap;
// moments given from the destination make the same samples.
TEST(MotionBlur, ContinuousSamplesAreHalfAPixelApartUnderTheCap) {
  PF_FloatMatrix turn = Translation(30, 10);  // a quarter turn about (30, 10)
  // This maps x' = -y + 30 and y' = x + 10. The source corner (0, 0) stays at (30, 10), and the
  // far corner of a 10 by 10 source goes from (40, 20) to (20, 20). That distance of 20 pixels
  // needs 40 half-pixel steps, and with the first sample makes 41.
  turn.mat[0][0] = turn.mat[1][1] = 0, turn.mat[0][1] = 1, turn.mat[1][0] = -1;
  const struct {
    const char* what;
    std::vector<PF_FloatMatrix> moments;
    size_t samples;  // 0: the moments are drawn as they are
  } cases[] = {
      {"one moment", {Translation(3, 4)}, 0},
      {"half a pixel apart", Move(0, 0, 1.5, 0, 4), 0},
      {"3 moments 2 px apart", Move(0, 0, 4, 0, 3), 9},            // 4 per interval
      {"diagonal", Move(0, 0, 3, 4, 2), 11},                       // 5 px: 10 per interval
      {"a turn", {Translation(30, 10), turn}, 41},                 // corner (10, 10) moves 20 px
      {"far", Move(0, 0, 5000, 0, 2), pixels::kMaxMotionSamples},  // capped
      {"many moments", Move(0, 0, 5000, 0, 200), 0},               // no room under the cap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<PF_FloatMatrix>& m = c.moments;
    for (bool src2dst : {true, false}) {
      std::vector<PF_FloatMatrix> given = m;
      if (!src2dst) {
        for (auto& g : given) {  // the same motion as maps from the destination
          // Inverts each map by hand: the linear part through its determinant, then the offset as
          // minus the old offset run through that inverse. The copies are changed while m keeps
          // the forward maps for the comparison below.
          const double a = g.mat[0][0], b = g.mat[0][1], cc = g.mat[1][0], d = g.mat[1][1];
          const double det = a * d - b * cc, e = g.mat[2][0], f = g.mat[2][1];
          g.mat[0][0] = d / det, g.mat[0][1] = -b / det, g.mat[1][0] = -cc / det;
          g.mat[1][1] = a / det;
          g.mat[2][0] = -(e * g.mat[0][0] + f * g.mat[1][0]);
          g.mat[2][1] = -(e * g.mat[0][1] + f * g.mat[1][1]);
        }
      }
      // The result is in source-to-destination form whichever way the moments were given, and for
      // that reason the step below is measured with true and the samples are compared with m
      // itself.
      const std::vector<PF_FloatMatrix> dense = pixels::ContinuousMotion(
          given.data(), static_cast<A_long>(given.size()), src2dst, 10, 10);
      ASSERT_EQ(dense.size(), c.samples) << (src2dst ? "to" : "from") << " the destination";
      if (dense.empty()) continue;
      const double step =
          pixels::LargestCornerStep(dense.data(), static_cast<A_long>(dense.size()), true, 10, 10);
      // At the cap the samples cannot be this close together: 5000 pixels would need 10001 of
      // them. Only the uncapped cases promise half a pixel.
      if (c.samples < pixels::kMaxMotionSamples) {
        EXPECT_LE(step, 0.5 + 1e-9);
      }
      // Samples per interval: for 3 moments and 9 samples, 8 / 2 = 4. Moment i must then be sample
      // 4 * i, which proves that the given moments themselves are drawn and not merely passed
      // nearby.
      const size_t k = (dense.size() - 1) / (m.size() - 1);
      for (size_t i = 0; i < m.size(); ++i) {
        for (int r = 0; r < 3; ++r) {
          for (int col = 0; col < 2; ++col) {
            EXPECT_NEAR(dense[i * k].mat[r][col], m[i].mat[r][col], 1e-9) << "moment " << i;
          }
        }
      }
    }
  }
}

// ---- shrinking -----------------------------------------------------------------------------

// Scale s, turned by deg degrees, then moved by (dx, dy); source to destination.
PF_FloatMatrix Scaled(double sx, double sy, double deg, double dx, double dy) {
  // The source is scaled first, then turned about its corner (0, 0), then moved. A source step
  // along x becomes sx * (cos, sin), and a step along y becomes sy * (-sin, cos).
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
      // Red is weighted by alpha, so that red divided by alpha is the mean colour of what can be
      // seen and transparent pixels do not count.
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
        // The sums use the stored pixel and not the intended one. At 8 bits an alpha of 0.5 is
        // stored as 128 / 255, about 0.502, and that difference over the whole ring would use up
        // part of the tolerance.
        const Argb stored = Get(src, x, y);
        area += stored.a;
        red += stored.r * stored.a;
      }
    }
    for (const auto& c : cases) {
      // Area scales with both factors, so a source drawn at a half in each direction keeps a
      // quarter of its alpha sum. The turn and the shift must not matter.
      const double want = area * c.sx * c.sy;
      for (double shift : {0.0, 0.25, 0.5, 0.73}) {
        SCOPED_TRACE(Name(depth) + ", scale " + std::to_string(c.sx) + " x " +
                     std::to_string(c.sy) + ", turned " + std::to_string(c.deg) + ", shifted " +
                     std::to_string(shift));
        Drawn moved[2];
        // Draws the same instance twice, the second time one whole pixel further right. If the
        // total changed with the position, a moving instance would flicker.
        for (int step = 0; step < 2; ++step) {
          OwnedWorld dst(90, 70, depth);
          const double x = 20 + shift + step, y = 15 + shift * 0.7;
          ASSERT_EQ(Transform(src, dst, {Scaled(c.sx, c.sy, c.deg, x, y)}), PF_Err_NONE);
          moved[step] = SumOf(dst);
        }
        // The tolerance is two percent plus a fixed hundredth of a pixel, because at a scale of
        // 1/64 the whole instance is less than one pixel of alpha.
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
  // The source has 32 * 32 = 1024 opaque pixels. At scale 0.3 they cover 92.16 pixels and at 0.1
  // they cover 10.24; half of each makes 51.2. A filter level chosen once for both moments would
  // have to get one of them wrong.
  EXPECT_NEAR(SumOf(dst).alpha, 1024 * (0.09 + 0.01) / 2, 1e-6);
}

// The pyramid a source was filtered through is kept for the next draw of the same pixels
// only: a source drawn into since, in the same memory, is filtered afresh.
TEST(Shrinking, ASourceChangedInPlaceIsFilteredAfresh) {
  OwnedWorld src(64, 64, Depth::k8);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) Set(src, x, y, 255, 255, 0, 0);
  }
  // The first pass leaves the image all red and gives the engine a chance to keep its filtered
  // copy. The second changes one row at the same address and size, so only the contents reveal the
  // change.
  for (int red : {255, 0}) {                                       // the same memory, drawn twice
    for (int x = 0; x < 64; ++x) Set(src, x, 63, 255, red, 0, 0);  // one row changes
    OwnedWorld dst(16, 16, Depth::k8);
    ASSERT_EQ(Transform(src, dst, {Scaled(1 / 16.0, 1 / 16.0, 0, 4, 4)}), PF_Err_NONE);
    const Drawn d = SumOf(dst);
    EXPECT_NEAR(d.alpha, 16, 0.05);
    // One row of 64 without red lowers the mean to 63 / 64, about 0.984. A stale filtered copy
    // would still give 1, which is 0.016 away and outside the tolerance of 0.01.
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
  // The expected world takes the pixels inside the rectangle from the unclipped draw and leaves
  // the rest empty. The filter must therefore place its samples by the map alone; starting them
  // from the rectangle's corner would shift the values inside.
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
    // The determinant is sx * sy, since turning leaves area unchanged. No case has a zero scale,
    // so the division below is defined.
    const double det = a * d - b * cc;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) {
        const double px = x + 0.5 - m.mat[2][0], py = y + 0.5 - m.mat[2][1];
        const double u = (px * d - py * cc) / det, v = (py * a - px * b) / det;
        double want_a = 0, want_r = 0;
        if (c.quality == PF_Quality_HI) {
          // Texel centres lie at half positions, so half a pixel is taken off before the floor
          // finds the upper left of the four neighbours. At u = 3.5 the sample sits exactly on
          // texel 3 with no share for texel 4.
          const double tx = u - 0.5, ty = v - 0.5, x0 = std::floor(tx), y0 = std::floor(ty);
          for (int j = 0; j < 2; ++j) {
            for (int i = 0; i < 2; ++i) {
              const int sx = static_cast<int>(x0) + i, sy = static_cast<int>(y0) + j;
              // A neighbour outside the source is left out without sharing its weight among the
              // others, so it counts as transparent and the edge fades within one pixel.
              if (sx < 0 || sy < 0 || sx >= 12 || sy >= 10) continue;
              const double w = (i ? tx - x0 : 1 - (tx - x0)) * (j ? ty - y0 : 1 - (ty - y0));
              const Argb p = Get(src, sx, sy);
              want_a += w * p.a;
              want_r += w * p.a * p.r;
            }
          }
        } else if (u >= 0 && v >= 0 && u < 12 && v < 10) {
          // Both coordinates are known to be at least 0 here, so the cast, which cuts towards
          // zero, is the same as a floor. Just below 0 it would give 0 and pull in a pixel from
          // outside.
          const Argb p = Get(src, static_cast<int>(u), static_cast<int>(v));
          want_a = p.a, want_r = p.r;
        }
        const Argb got = Get(dst, x, y);
        ASSERT_NEAR(got.a, want_a, 1e-5) << x << "," << y;
        // The two branches leave want_r in different forms: already weighted by alpha in high
        // quality, straight in draft. The draft value is multiplied here so that both are compared
        // premultiplied.
        ASSERT_NEAR(got.r * got.a, c.quality == PF_Quality_HI ? want_r : want_r * want_a, 1e-4)
            << x << "," << y;
      }
    }
  }
}

// ---- opacity -------------------------------------------------------------------------------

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
    // The same mode goes through both entry points, because each has to pick the right opacity
    // field for itself. The source is opaque and the destination empty, so the resulting alpha is
    // the opacity itself.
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

// ---- bad arguments -------------------------------------------------------------------------

TEST(BadArguments, GiveACodeOrDrawNothingAndNeverWriteOutsideAWorld) {
  OwnedWorld src(4, 4, Depth::k8), other_depth(4, 4, Depth::k16), empty(0, 3, Depth::k8);
  std::mt19937 rng(16);
  FillRandom(src, rng, /*opaque=*/true);
  OwnedWorld dst(6, 6, Depth::k8);
  FillRandom(dst, rng);
  const OwnedWorld before = dst;
  // Copies of the structure still point at dst's pixels, apart from the one whose pointer is
  // cleared. A call that drew in spite of the broken description would therefore change dst and be
  // seen at the end.
  PF_EffectWorld no_data = dst.world();
  no_data.data = nullptr;
  PF_EffectWorld short_rows = dst.world();
  // One byte less than the 24 that six 8-bit pixels need, the closest value that has to be
  // refused.
  short_rows.rowbytes = 6 * 4 - 1;
  PF_EffectWorld no_depth = dst.world();
  no_depth.world_flags |= PF_WorldFlag_DEEP | PF_WorldFlag_FLOAT;
  const PF_CompositeMode over = Mode(PF_Xfer_IN_FRONT);
  PF_CompositeMode rgb_only = over;
  rgb_only.rgb_only = true;
  const PF_CompositeMode dissolve = Mode(PF_Xfer_DISSOLVE);
  const PF_MaskWorld mask{};
  const PF_Rect inverted{4, 4, 1, 1}, outside{10, 10, 20, 20}, negative{-9, -9, -1, -1};
  const PF_FloatMatrix id = Translation(0, 0);
  PF_FloatMatrix zero = id, nan = id, huge = id, infinite = id, perspective = id;
  // Each matrix fails in its own way: a scale of zero has no inverse, NaN compares false with
  // everything, the determinant of 1e300 * 1e300 overflows to infinity, and the last has a
  // perspective term the engine does not draw. A test that only asks whether the determinant is
  // zero would let most of them through.
  zero.mat[0][0] = zero.mat[1][1] = 0;
  nan.mat[1][0] = std::nan("");
  huge.mat[0][0] = huge.mat[1][1] = 1e300;
  infinite.mat[2][0] = std::numeric_limits<double>::infinity();
  perspective.mat[0][2] = 0.01;
  // Finite and invertible, but moved beyond any integer the rows are counted in.
  const PF_FloatMatrix far_right = Translation(1e20, 0), far_left = Translation(-1e20, 0),
                       far_down = Translation(0, 1e20), far_up = Translation(0, -1e20);

  // Makes a valid call except for what a case replaces, so each row below shows only its one bad
  // argument.
  const auto transfer = [&](const PF_Rect* r, const PF_EffectWorld* s, const PF_CompositeMode* mode,
                            const PF_MaskWorld* m, A_long x, A_long y, PF_EffectWorld* d,
                            A_long flags = PF_MF_Alpha_STRAIGHT, A_long field = PF_Field_FRAME) {
    return pixels::TransferRect(PF_Quality_HI, flags, field, r, s, mode, m, x, y, d);
  };
  const auto transform = [&](const PF_EffectWorld* s, const PF_FloatMatrix* m, A_long n,
                             const PF_Rect* r, PF_EffectWorld* d, PF_Boolean src2dst = true) {
    return pixels::TransformWorld(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, s, &over,
                                  nullptr, m, n, src2dst, r, d);
  };
  // All the calls run while this array is being built, before the first check. The rule they
  // follow: a description that cannot be used gives a code, while a well-formed request that
  // covers nothing, or a map that cannot be drawn, succeeds and leaves the world alone.
  const struct {
    const char* what;
    PF_Err want;
    PF_Err got;
  } cases[] = {
      {"fill: no world", PF_Err_BAD_CALLBACK_PARAM, pixels::Fill(nullptr, nullptr, nullptr)},
      {"fill: no data", PF_Err_BAD_CALLBACK_PARAM, pixels::Fill(nullptr, nullptr, &no_data)},
      {"fill: short rows", PF_Err_BAD_CALLBACK_PARAM, pixels::Fill(nullptr, nullptr, &short_rows)},
      {"fill: two depths", PF_Err_BAD_CALLBACK_PARAM, pixels::Fill(nullptr, nullptr, &no_depth)},
      {"fill: zero-sized world", PF_Err_NONE, pixels::Fill(nullptr, nullptr, empty.get())},
      {"fill: inverted rectangle", PF_Err_NONE, pixels::Fill(nullptr, &inverted, dst.get())},
      {"fill: rectangle outside", PF_Err_NONE, pixels::Fill(nullptr, &outside, dst.get())},
      {"fill: negative rectangle", PF_Err_NONE, pixels::Fill(nullptr, &negative, dst.get())},
      {"transfer: no source", PF_Err_BAD_CALLBACK_PARAM,
       transfer(nullptr, nullptr, &over, nullptr, 0, 0, dst.get())},
      {"transfer: no destination", PF_Err_BAD_CALLBACK_PARAM,
       transfer(nullptr, src.get(), &over, nullptr, 0, 0, nullptr)},
      {"transfer: no mode", PF_Err_BAD_CALLBACK_PARAM,
       transfer(nullptr, src.get(), nullptr, nullptr, 0, 0, dst.get())},
      {"transfer: a mask", PF_Err_BAD_CALLBACK_PARAM,
       transfer(nullptr, src.get(), &over, &mask, 0, 0, dst.get())},
      {"transfer: premultiplied", PF_Err_BAD_CALLBACK_PARAM,
       transfer(nullptr, src.get(), &over, nullptr, 0, 0, dst.get(), PF_MF_Alpha_PREMUL)},
      {"transfer: unknown field", PF_Err_BAD_CALLBACK_PARAM,
       transfer(nullptr, src.get(), &over, nullptr, 0, 0, dst.get(), PF_MF_Alpha_STRAIGHT, 7)},
      {"transfer: rgb only", PF_Err_BAD_CALLBACK_PARAM,
       transfer(nullptr, src.get(), &rgb_only, nullptr, 0, 0, dst.get())},
      {"transfer: a mode not drawn", PF_Err_BAD_CALLBACK_PARAM,
       transfer(nullptr, src.get(), &dissolve, nullptr, 0, 0, dst.get())},
      {"transfer: two depths", PF_Err_BAD_CALLBACK_PARAM,
       transfer(nullptr, other_depth.get(), &over, nullptr, 0, 0, dst.get())},
      {"transfer: source with short rows", PF_Err_BAD_CALLBACK_PARAM,
       transfer(nullptr, &short_rows, &over, nullptr, 0, 0, src.get())},
      {"transfer: inverted rectangle", PF_Err_NONE,
       transfer(&inverted, src.get(), &over, nullptr, 0, 0, dst.get())},
      {"transfer: rectangle outside the source", PF_Err_NONE,
       transfer(&outside, src.get(), &over, nullptr, 0, 0, dst.get())},
      {"transfer: corner far right", PF_Err_NONE,
       transfer(nullptr, src.get(), &over, nullptr, std::numeric_limits<A_long>::max(), 0,
                dst.get())},
      {"transfer: corner far up-left", PF_Err_NONE,
       transfer(nullptr, src.get(), &over, nullptr, std::numeric_limits<A_long>::min(),
                std::numeric_limits<A_long>::min(), dst.get())},
      {"transfer: zero-sized source", PF_Err_NONE,
       transfer(nullptr, empty.get(), &over, nullptr, 0, 0, dst.get())},
      {"transform: no matrices", PF_Err_BAD_CALLBACK_PARAM,
       transform(src.get(), nullptr, 1, nullptr, dst.get())},
      {"transform: negative count", PF_Err_BAD_CALLBACK_PARAM,
       transform(src.get(), &id, -1, nullptr, dst.get())},
      {"transform: no source", PF_Err_BAD_CALLBACK_PARAM,
       transform(nullptr, &id, 1, nullptr, dst.get())},
      {"transform: no destination", PF_Err_BAD_CALLBACK_PARAM,
       transform(src.get(), &id, 1, nullptr, nullptr)},
      {"transform: no data", PF_Err_BAD_CALLBACK_PARAM,
       transform(src.get(), &id, 1, nullptr, &no_data)},
      {"transform: none", PF_Err_NONE, transform(src.get(), &id, 0, nullptr, dst.get())},
      {"transform: far right", PF_Err_NONE,
       transform(src.get(), &far_right, 1, nullptr, dst.get())},
      {"transform: far left", PF_Err_NONE, transform(src.get(), &far_left, 1, nullptr, dst.get())},
      {"transform: far down", PF_Err_NONE, transform(src.get(), &far_down, 1, nullptr, dst.get())},
      {"transform: far up", PF_Err_NONE, transform(src.get(), &far_up, 1, nullptr, dst.get())},
      {"transform: zero-sized source", PF_Err_NONE,
       transform(empty.get(), &id, 1, nullptr, dst.get())},
      {"transform: zero-sized destination", PF_Err_NONE,
       transform(src.get(), &id, 1, nullptr, empty.get())},
      {"transform: inverted rectangle", PF_Err_NONE,
       transform(src.get(), &id, 1, &inverted, dst.get())},
      {"transform: rectangle outside", PF_Err_NONE,
       transform(src.get(), &id, 1, &outside, dst.get())},
      {"transform: zero scale", PF_Err_NONE, transform(src.get(), &zero, 1, nullptr, dst.get())},
      {"transform: NaN", PF_Err_NONE, transform(src.get(), &nan, 1, nullptr, dst.get())},
      {"transform: huge scale", PF_Err_NONE, transform(src.get(), &huge, 1, nullptr, dst.get())},
      {"transform: infinite move", PF_Err_NONE,
       transform(src.get(), &infinite, 1, nullptr, dst.get())},
      {"transform: perspective", PF_Err_NONE,
       transform(src.get(), &perspective, 1, nullptr, dst.get())},
      {"transform: singular, from the destination", PF_Err_NONE,
       transform(src.get(), &zero, 1, nullptr, dst.get(), false)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // One comparison covers every case, since they share dst. It tells that something was drawn but
  // not by which row, so a failure here means trying the rows one at a time.
  EXPECT_EQ(dst.Pixels(), before.Pixels()) << "a refused or empty call drew";
  EXPECT_TRUE(dst.PaddingIntact());
  EXPECT_TRUE(src.PaddingIntact());
}

// ---- the pixel server ----------------------------------------------------------------------

class PixelServerTest : public ::testing::Test {
 protected:
  // Gives the suite back straight away so that tests need no clean-up, and returns the table for
  // use afterwards. The tests call it only while server_ exists.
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

  // The order of these two members matters: the server is built from the host and must be
  // destroyed before it, which C++ does in reverse order of declaration.
  Host host_{test::BuiltModule()};
  std::unique_ptr<PixelServer> server_ = std::make_unique<PixelServer>(host_);
};

TEST_F(PixelServerTest, TheModuleReachesEveryCallAndEachIsCounted) {
  OwnedWorld src(2, 2, Depth::k8), dst(4, 4, Depth::k8);
  const PF_Pixel white{255, 255, 255, 255};
  ASSERT_EQ(utils().fill(ref(), &white, nullptr, src.get()), PF_Err_NONE);
  const PF_CompositeMode over = Mode(PF_Xfer_IN_FRONT);
  ASSERT_EQ(utils().transfer_rect(ref(), PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME,
                                  nullptr, src.get(), &over, nullptr, 2, 2, dst.get()),
            PF_Err_NONE);
  // Two calls share the destination. The transfer fills the lower right quarter from (2, 2), and
  // the twelve equal matrices fill the upper left one, so the two alpha checks each belong to one
  // call.
  const std::vector<PF_FloatMatrix> m(12, Translation(0, 0));
  ASSERT_EQ(TransformSuite()->transform_world(ref(), PF_Quality_HI, PF_MF_Alpha_STRAIGHT,
                                              PF_Field_FRAME, src.get(), &over, nullptr, m.data(),
                                              12, true, nullptr, dst.get()),
            PF_Err_NONE);
  EXPECT_EQ(dst.At<PF_Pixel8>(0, 0).alpha, 255);
  EXPECT_EQ(dst.At<PF_Pixel8>(3, 3).alpha, 255);
  EXPECT_EQ(host_.faults().Count(kind::kFill), 1);
  EXPECT_EQ(host_.faults().Count(kind::kTransferRect), 1);
  EXPECT_EQ(host_.faults().Count(kind::kTransformWorld), 1);
  // The server keeps the arguments of the latest transform, here the number of matrices given by
  // the module.
  EXPECT_EQ(server_->LastTransform().num_matrices, 12);
  EXPECT_EQ(server_->LastTransform().comp_mode.xfer, PF_Xfer_IN_FRONT);
}

// What the engine cannot do (here: copy a source that is its own destination, wider than any
// world the host makes) comes back to the module as a code; nothing is thrown across.
TEST_F(PixelServerTest, WhatTheEngineCannotDoIsACodeNotAnException) {
  constexpr A_long kWide = 70000;
  std::vector<PF_Pixel8> pixels(kWide, PF_Pixel8{255, 255, 255, 255});
  PF_EffectWorld wide{};
  wide.world_flags = PF_WorldFlag_WRITEABLE;
  wide.data = pixels.data();
  wide.width = kWide;
  wide.height = 1;
  // A single row of 70000 pixels makes 280000 bytes. The structure is filled by hand because this
  // world is wider than the host would make, and all fields the engine may look at are set to
  // consistent values.
  wide.rowbytes = kWide * static_cast<A_long>(sizeof(PF_Pixel8));
  wide.extent_hint = PF_Rect{0, 0, kWide, 1};
  wide.pix_aspect_ratio = {1, 1};
  const PF_CompositeMode over = Mode(PF_Xfer_IN_FRONT);
  const PF_Err err =
      utils().transfer_rect(ref(), PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, nullptr,
                            &wide, &over, nullptr, 1, 0, &wide);
  // Success counts as well as the two codes, because the point is only that the call returns. An
  // exception escaping from the callback would end the test before this line.
  EXPECT_TRUE(err == PF_Err_NONE || err == PF_Err_BAD_CALLBACK_PARAM || err == PF_Err_OUT_OF_MEMORY)
      << err;
}

TEST_F(PixelServerTest, AFailedCallReturnsItsCodeAndDrawsNothing) {
  OwnedWorld src(2, 2, Depth::k8), dst(2, 2, Depth::k8);
  const PF_Pixel white{255, 255, 255, 255};
  ASSERT_EQ(pixels::Fill(&white, nullptr, src.get()), PF_Err_NONE);
  const PF_CompositeMode over = Mode(PF_Xfer_IN_FRONT);
  const PF_FloatMatrix id = Translation(0, 0);
  const struct {
    const char* kind;
    std::function<PF_Err()> call;
  } cases[] = {
      {kind::kFill, [&] { return utils().fill(ref(), &white, nullptr, dst.get()); }},
      {kind::kTransferRect,
       [&] {
         return utils().transfer_rect(ref(), PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME,
                                      nullptr, src.get(), &over, nullptr, 0, 0, dst.get());
       }},
      {kind::kTransformWorld,
       [&] {
         return TransformSuite()->transform_world(ref(), PF_Quality_HI, PF_MF_Alpha_STRAIGHT,
                                                  PF_Field_FRAME, src.get(), &over, nullptr, &id, 1,
                                                  true, nullptr, dst.get());
       }},
  };
  for (const auto& c : cases) {
    // Only the first call of the kind fails and no Clear is needed: the second call to the same
    // function goes through by itself. Between the two, the pixel must still be empty, so the
    // fault has to act before any drawing.
    host_.faults().FailNth(c.kind, 1, PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(c.call(), PF_Err_OUT_OF_MEMORY) << c.kind;
    EXPECT_EQ(dst.At<PF_Pixel8>(1, 1).alpha, 0) << c.kind;
    EXPECT_EQ(c.call(), PF_Err_NONE) << c.kind << ": only the first call fails";
    // Empties the destination again. Otherwise the white left by this case would make the next
    // kind look as if its failed call had drawn.
    ASSERT_EQ(pixels::Fill(nullptr, nullptr, dst.get()), PF_Err_NONE);
  }
}

TEST_F(PixelServerTest, WorldsOfEachFormatAreMadeTheirFormatToldAndDisposedOf) {
  const PF_WorldSuite2* suite = WorldSuite();
  Host::Scope scope(&host_);  // PF_GetPixelFormat finds the host of the running call
  for (PF_PixelFormat f : {PF_PixelFormat_ARGB32, PF_PixelFormat_ARGB64, PF_PixelFormat_ARGB128}) {
    // A fresh structure for each format, so the size, the pointer and the format found afterwards
    // can only have come from the suite.
    PF_EffectWorld w{};
    ASSERT_EQ(suite->PF_NewWorld(ref(), 5, 3, true, f, &w), PF_Err_NONE);
    EXPECT_EQ(w.width, 5);
    EXPECT_NE(w.data, nullptr);
    PF_PixelFormat got = 0;
    ASSERT_EQ(suite->PF_GetPixelFormat(&w, &got), PF_Err_NONE);
    EXPECT_EQ(got, f);
    EXPECT_EQ(server_->OutstandingWorlds(), 1);
    ASSERT_EQ(suite->PF_DisposeWorld(ref(), &w), PF_Err_NONE);
    EXPECT_EQ(server_->OutstandingWorlds(), 0);
    // The caller's structure still exists after the first disposal, so the server has to recognise
    // that the world is no longer one of its own and refuse instead of freeing it twice.
    EXPECT_EQ(suite->PF_DisposeWorld(ref(), &w), PF_Err_BAD_CALLBACK_PARAM) << "twice";
  }
  PF_EffectWorld w{};
  EXPECT_EQ(suite->PF_NewWorld(ref(), 5, 3, true, PF_PixelFormat_INVALID, &w),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(suite->PF_NewWorld(ref(), -5, 3, true, PF_PixelFormat_ARGB32, &w),
            PF_Err_BAD_CALLBACK_PARAM);
  ASSERT_EQ(suite->PF_NewWorld(ref(), 1, 1, true, PF_PixelFormat_ARGB32, &w), PF_Err_NONE);
  // Three worlds made in the loop, two refusals and the one just made. Refused requests count too,
  // which matters when a fault is set for the nth call.
  EXPECT_EQ(host_.faults().Count(kind::kNewWorld), 3 + 2 + 1);
  // What the module leaves is freed with the server.
}

TEST_F(PixelServerTest, TheServerTakesItsSuitesBackWhenItGoes) {
  server_.reset();
  const void* s = nullptr;
  EXPECT_NE(host_.suites().Acquire(kPFWorldTransformSuite, 1, &s), kSPNoError);
  EXPECT_NE(host_.suites().Acquire(kPFWorldSuite, 2, &s), kSPNoError);
  EXPECT_EQ(host_.pixels(), nullptr);
  OwnedWorld w(1, 1, Depth::k8);
  // The callback table belongs to the host and can still be called once the server is gone. It has
  // to notice that there is no server and answer with a code, not follow a pointer to the old one.
  EXPECT_EQ(utils().fill(ref(), nullptr, nullptr, w.get()), PF_Err_BAD_CALLBACK_PARAM);
}

// ---- threads -------------------------------------------------------------------------------

// Several threads draw through one server into worlds of their own: the pixels are those of
// one thread drawing alone. (Run under ThreadSanitizer as well.)
// A suite of its own so that the ThreadSanitizer build runs it (its *Threads suites).
class PixelThreads : public PixelServerTest {};

TEST_F(PixelThreads, DrawingIntoTheirOwnWorldsGetsTheSamePixels) {
  constexpr int kThreads = 6;
  std::mt19937 rng(17);
  OwnedWorld src(24, 16, Depth::k16);
  FillRandom(src, rng);
  // The list of draws is fixed before any thread starts. The generator is not shared between
  // threads, and every thread plays the same draws in the same order, which is needed because each
  // one is composited over the last.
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
  // Everything captured is only read; the one thing written is the world passed in. That is what
  // allows the same function to run on six threads at once.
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
  // Each element is a copy with pixels of its own. The vector has its final size before the
  // threads start, so the addresses handed to them stay valid.
  std::vector<OwnedWorld> worlds(kThreads, OwnedWorld(64, 48, Depth::k16));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(render, &worlds[t]);
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(worlds[t].Pixels(), alone.Pixels()) << t;
  // Forty draws by each of six threads and by the single run before them make 280. A counter that
  // was not protected against simultaneous calls could lose some.
  EXPECT_EQ(host_.faults().Count(kind::kTransformWorld), 40 * (kThreads + 1));
}

// One large draw splits its rows into bands on the pool: the bytes are those of one thread,
// at every depth, for a blurred rotation, an instance drawn smaller than its source (the
// shrinking filter's bands) and a move by whole pixels (transfer_rect).
TEST(RowBandThreads, ManyThreadsGiveTheBytesOfOne) {
  std::mt19937 rng(33);
  const auto turned = [](double k, double a, double e, double f) {
    return Affine(k * std::cos(a), k * std::sin(a), -k * std::sin(a), k * std::cos(a), e, f);
  };
  for (Depth depth : kDepths) {
    // Each draw is large enough to split: the shrinking filter's bands hold 2^18 pixels, so
    // its instance reaches more than two, and the others have more than two bands of 2^16.
    OwnedWorld src(300, 200, depth), large(1100, 1000, depth);
    FillRandom(src, rng);
    FillRandom(large, rng);
    std::vector<PF_FloatMatrix> blur;
    // Four moments of a slow turn that also drifts by 3 pixels a moment across and 1 down. The
    // blur mode is named in the call below, so exactly these four are drawn with none added
    // between them.
    for (int k = 0; k < 4; ++k) blur.push_back(turned(1.4, 0.3 + 0.02 * k, 150 + 3 * k, -20 + k));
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
           // Scaled, the source measures 770 by 650, and after the move it still reaches past 640
           // by 480, so the instance covers the whole destination of 307200 pixels.
           return Transform(large, *out, {Affine(0.7, 0, 0, 0.65, -60, -40)},
                            Mode(PF_Xfer_IN_FRONT, 210, 27000));
         }},
        {"transfer_rect",
         [&](OwnedWorld* out) {
           const PF_CompositeMode over = Mode(PF_Xfer_IN_FRONT, 180, 20000);
           // The offset cuts off the left 300 columns and leaves the top 60 rows alone. What
           // remains is 640 by 420, or 268800 pixels, more than four bands of 65536.
           return pixels::TransferRect(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, nullptr,
                                       large.get(), &over, nullptr, -300, 60, out->get());
         }},
    };
    for (const auto& d : draws) {
      OwnedWorld one(640, 480, depth);
      FillRandom(one, rng);
      // Copied before either draw, so both start from the same random backdrop; the blending makes
      // any difference in it visible in the result.
      OwnedWorld many = one;
      {
        // The limit holds only while this object lives. The inner block ends it before the second
        // draw; were it still in force there, both runs would use one thread and the comparison
        // would prove nothing.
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
