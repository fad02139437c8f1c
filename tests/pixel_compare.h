// Pixel comparisons that leave evidence: when two worlds differ, both are written as PNG
// files under the build folder's test-images/ and the failure names them, so a failed
// render can be looked at rather than read as numbers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <string>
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

// Writes got and want as NAME_got.png and NAME_expected.png (16 bits a channel for deep and
// float worlds) and returns the sentence that names them. NAME is the running test's name and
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
  std::string said, error;
  for (const auto& [world, suffix] : {std::pair{&got, "_got.png"}, {&want, "_expected.png"}}) {
    const int bits = world->depth() == host::Depth::k8 ? 8 : 16;
    const std::string path = base + suffix;
    said += WriteWorldPng(world->world(), path, bits, &error)
                ? (said.empty() ? "got " : ", expected ") + path
                : (said.empty() ? "" : ", ") + std::string("(not written: ") + error + ")";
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
