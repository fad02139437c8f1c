// A picture as the page's canvas takes it.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro::host::serve {

// Straight 8-bit RGBA, rows top to bottom without padding.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

}  // namespace tavro::host::serve
