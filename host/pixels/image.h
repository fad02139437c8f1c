// Images in memory apart from any file: a layer image at the depth its file had, and the
// 16-bit straight RGBA image that tests and comparisons use. Reading and writing them is
// host/media's; turning them into worlds and back is world_convert's.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/pixels/world.h"

namespace tavro::host {

// The largest image read or written, in pixels per side; larger ones are refused before any
// memory is spent on them.
constexpr int kMaxImageSide = 16384;

// A layer image held once, at the depth of its file: 8-bit files as an 8-bit world and half
// or float files as a float world, both ARGB with the file's values, so that a render at
// that depth uses them as they are; 16-bit files as RGBA values 0 .. 65535, since a 16-bit
// world holds only 0 .. 32768.
struct LayerImage {
  int width = 0;
  int height = 0;
  int bits = 8;
  std::shared_ptr<const OwnedWorld> world;  // 8 and 32 bits
  std::vector<uint16_t> rgba16;             // 16 bits
};

// An image as straight RGBA, 16 bits per channel (0 .. 65535) whatever the file held:
// 8-bit files are widened exactly (v * 257), floats clamped to 0 .. 1.
struct Rgba16Image {
  int width = 0;
  int height = 0;
  int file_bit_depth = 8;      // 8 or 16: what the file stored per channel (16 for floats)
  std::vector<uint16_t> rgba;  // width * height * 4 values, rows top to bottom
};

}  // namespace tavro::host
