// PNG layer images read with libpng itself rather than through OpenImageIO, whose PNG reader
// lets libpng print its own "libpng error: ..." line on standard error before reporting the
// same failure: here every message of libpng becomes the reason of the one error returned.
#pragma once

#include <cstdio>
#include <string>

#include "host/pixels/image.h"

namespace tavro::host {

struct PngLayout {
  int width = 0;
  int height = 0;
  int bits = 8;      // 8 or 16 as read (fewer bits a sample are widened to 8)
  int channels = 0;  // as read: grey 1, grey and alpha 2, RGB 3, RGBA 4 (palettes as RGB)
};

// The header of the PNG file (read from its start). False with *why libpng's reason.
[[nodiscard]] bool ReadPngLayout(std::FILE* file, PngLayout* layout, std::string* why);

// The whole image as ReadLayerImage holds it: 8-bit files as an 8-bit world, 16-bit ones as
// RGBA 0 .. 65535; grey expanded, palettes and transparent colours made RGBA, straight alpha,
// opaque without one. False with *why libpng's reason and *image unchanged.
[[nodiscard]] bool ReadPngImage(std::FILE* file, LayerImage* image, std::string* why);

}  // namespace tavro::host
