// host/media: files in and out. Layer images are read here (image_read: the format known by
// a file's first bytes, headers checked against the file before a library is given it,
// pixels through OpenImageIO), rendered frames written as images by their extension
// (image_write), movies written through FFmpeg (movie_writer), the contact sheet of a render
// (contact_sheet) and numbered image sequences (image_sequence). Images in memory and their
// conversions to worlds are host/pixels' (image.h, world_convert.h).
//
// Reading: PNG, JPEG, TIFF, OpenEXR and every other format OpenImageIO reads, kept at the
// depth the file has (8 bits, 16 bits, float). Pixels are straight (not premultiplied) RGBA
// as read; files that store premultiplied colour (OpenEXR, some TIFFs) are divided back. Grey
// is expanded to RGB, and a missing alpha channel is opaque.
#pragma once

#include <string>

#include "host/pixels/image.h"

namespace tavro::host {

struct ImageHeader {
  int width = 0;
  int height = 0;
  int bits = 8;        // what the file stores per channel: 8, 16, or 32 for half and float
  std::string format;  // "PNG", "JPEG", "TIFF", "OpenEXR", ...
};

// Reads only the header. False with *error naming path when it is not a regular file, not an
// image any reader knows, or larger than kMaxImageSide a side.
[[nodiscard]] bool ReadImageHeader(const std::string& path, ImageHeader* header,
                                   std::string* error);

// The whole image. False with *error naming path (and *image unchanged) for everything
// ReadImageHeader refuses, a file cut short, or pixels that do not decode.
[[nodiscard]] bool ReadLayerImage(const std::string& path, LayerImage* image, std::string* error);

// Any image ReadLayerImage reads, widened to 16 bits (Rgba16OfImage).
[[nodiscard]] bool ReadRgba16Image(const std::string& path, Rgba16Image* image, std::string* error);

}  // namespace tavro::host
