// Pixel comparisons that leave evidence: when two worlds differ, both are written as PNG
// files under the build folder's test-images/, with an image of where and how much they
// differ, and the failure names them, so a failed render can be looked at rather than read as
// numbers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "host/media/image_write.h"
#include "host/pixels/world.h"
#include "host/pixels/world_convert.h"

namespace tavro::test {

// A world written as an RGBA PNG of 8 or 16 bits a channel (ImageFromWorld, then WritePng).
// False with *error for a world that cannot be read or a file that cannot be written.
inline bool WriteWorldPng(const PF_EffectWorld& world, const std::string& path, int bits,
                          std::string* error) {
  host::Rgba16Image image;
  if (host::ImageFromWorld(world, bits, &image) != PF_Err_NONE) {
    *error = path + ": the world cannot be read (no pixels, or rows shorter than its width)";
    return false;
  }
  return host::WritePng(path, image, bits, error);
}

// The folder failed comparisons write into, made on first use.
inline std::string FailedImagesDir() { return std::string(TAVRO_BINARY_DIR) + "/test-images"; }

// A pixel of any depth as alpha, red, green and blue in its own units.
inline std::array<double, 4> ChannelsAt(const host::OwnedWorld& w, int x, int y) {
  switch (w.depth()) {
    case host::Depth::k8: {
      const PF_Pixel8 p = w.At<PF_Pixel8>(x, y);
      return {1.0 * p.alpha, 1.0 * p.red, 1.0 * p.green, 1.0 * p.blue};
    }
    case host::Depth::k16: {
      const PF_Pixel16 p = w.At<PF_Pixel16>(x, y);
      return {1.0 * p.alpha, 1.0 * p.red, 1.0 * p.green, 1.0 * p.blue};
    }
    case host::Depth::k32: {
      const PF_PixelFloat p = w.At<PF_PixelFloat>(x, y);
      return {p.alpha, p.red, p.green, p.blue};
    }
  }
  return {};
}

// Where and how much two worlds of one size and depth differ, as an opaque 8-bit image:
// black where a pixel is the same; elsewhere each colour channel shows the larger of its own
// difference and alpha's, from a quarter bright for the smallest to full for the largest in
// the image, so that one unit off among large differences still shows.
inline host::OwnedWorld DifferenceImage(const host::OwnedWorld& got, const host::OwnedWorld& want) {
  const int w = got.width(), h = got.height();
  std::vector<std::array<double, 3>> diff(static_cast<size_t>(w) * h);
  double most = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::array<double, 4> a = ChannelsAt(got, x, y), b = ChannelsAt(want, x, y);
      for (int c = 0; c < 3; ++c) {
        // NaN differs from everything, itself included.
        double d = std::max(std::fabs(a[c + 1] - b[c + 1]), std::fabs(a[0] - b[0]));
        if (std::isnan(d)) d = std::numeric_limits<double>::infinity();
        diff[static_cast<size_t>(y) * w + x][c] = d;
        if (std::isfinite(d)) most = std::max(most, d);
      }
    }
  }
  host::OwnedWorld image(w, h, host::Depth::k8);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      PF_Pixel8& p = image.At<PF_Pixel8>(x, y);
      A_u_char* channel[3] = {&p.red, &p.green, &p.blue};
      p.alpha = 255;
      for (int c = 0; c < 3; ++c) {
        const double d = diff[static_cast<size_t>(y) * w + x][c];
        const double level = d == 0 ? 0 : most > 0 ? 0.25 + 0.75 * std::min(1.0, d / most) : 1;
        *channel[c] = static_cast<A_u_char>(std::lround(level * 255));
      }
    }
  }
  return image;
}

// Writes got and want as NAME_got.png and NAME_expected.png (16 bits a channel for deep and
// float worlds), and for worlds of one size and depth their DifferenceImage as NAME_diff.png,
// and returns the sentence that names them. NAME is the running test's name and
// what, made safe for a file name, and numbered so that a test failing twice keeps both.
inline std::string WriteFailedImages(const host::OwnedWorld& got, const host::OwnedWorld& want,
                                     const std::string& what) {
  static std::atomic<int> serial{0};
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "test";
  name += "_" + what + "_" + std::to_string(serial++);
  std::replace_if(
      name.begin(), name.end(),
      [](char c) { return !(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'); },
      '_');
  std::error_code ec;
  std::filesystem::create_directories(FailedImagesDir(), ec);
  const std::string base = FailedImagesDir() + "/" + name;
  std::vector<std::tuple<const host::OwnedWorld*, const char*, const char*>> images = {
      {&got, "got ", "_got.png"}, {&want, "expected ", "_expected.png"}};
  host::OwnedWorld difference(0, 0, host::Depth::k8);
  if (got.width() == want.width() && got.height() == want.height() && got.depth() == want.depth()) {
    difference = DifferenceImage(got, want);
    images.emplace_back(&difference, "difference ", "_diff.png");
  }
  std::string said, error;
  for (const auto& [world, label, suffix] : images) {
    const int bits = world->depth() == host::Depth::k8 ? 8 : 16;
    const std::string path = base + suffix;
    if (!said.empty()) said += ", ";
    said += WriteWorldPng(world->world(), path, bits, &error)
                ? label + path
                : std::string(label) + "(not written: " + error + ")";
  }
  return said;
}

// Whether got holds exactly the pixels of want; if not, the message gives the first pixel
// that differs, how many do, and the two images written as above.
inline ::testing::AssertionResult SamePixels(const host::OwnedWorld& got,
                                             const host::OwnedWorld& want,
                                             const std::string& what) {
  if (got.width() != want.width() || got.height() != want.height() || got.depth() != want.depth()) {
    return ::testing::AssertionFailure()
           << what << ": got " << got.width() << " x " << got.height() << " at "
           << static_cast<int>(got.depth()) << " bits, expected " << want.width() << " x "
           << want.height() << " at " << static_cast<int>(want.depth()) << " bits";
  }
  const std::vector<uint8_t> a = got.Pixels(), b = want.Pixels();
  if (a == b) return ::testing::AssertionSuccess();
  const size_t bytes = a.size() / (static_cast<size_t>(got.width()) * got.height());
  size_t first = a.size(), differ = 0;
  for (size_t i = 0; i < a.size(); i += bytes) {
    if (!std::equal(a.begin() + i, a.begin() + i + bytes, b.begin() + i)) {
      first = std::min(first, i / bytes);
      ++differ;
    }
  }
  return ::testing::AssertionFailure()
         << what << ": " << differ << " pixels differ, the first at (" << first % got.width()
         << ", " << first / got.width() << "); " << WriteFailedImages(got, want, what);
}

}  // namespace tavro::test
