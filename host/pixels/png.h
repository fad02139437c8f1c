// Image files for layers, through OpenImageIO: PNG, JPEG, TIFF, OpenEXR and every other
// format it reads, kept at the depth the file has (8 bits, 16 bits, float). Also the 16-bit
// RGBA images that contact sheets and tests write as PNG files.
//
// Pixels are straight (not premultiplied) RGBA as read; files that store premultiplied
// colour (OpenEXR, some TIFFs) are divided back. Grey is expanded to RGB, and a missing
// alpha channel is opaque.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/pixels/world.h"

namespace tavro::host {

// The largest image accepted, in pixels per side; larger ones are refused before any
// memory is spent on them.
constexpr int kMaxPngSide = 16384;
constexpr int kMaxImageSide = kMaxPngSide;

struct ImageHeader {
  int width = 0;
  int height = 0;
  int bits = 8;        // what the file stores per channel: 8, 16, or 32 for half and float
  std::string format;  // "PNG", "JPEG", "TIFF", "OpenEXR", ...
};

// Reads only the header. False with *error naming path when it is not a regular file, not an
// image any reader knows, or larger than kMaxImageSide a side.
bool ReadImageHeader(const std::string& path, ImageHeader* header, std::string* error);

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

// The whole image. False with *error naming path (and *image unchanged) for everything
// ReadImageHeader refuses, a file cut short, or pixels that do not decode.
bool ReadLayerImage(const std::string& path, LayerImage* image, std::string* error);

// The image at a depth and downsampling (every factor x factor block averaged, premultiplied,
// into one pixel; blocks at the right and bottom edges average the pixels they have). At
// full size and the image's own depth this is the image's world itself, shared. Between
// depths values round to nearest as docs/transfer-modes.md ("Files and layers") says: 8 bits v is v
// * 257 in 16-bit file terms, 16-bit file p is p * 32768 / 65535 in a 16-bit world, floats are
// clamped to 0 .. 1 at 8 and 16 bits and kept as they are at 32.
std::shared_ptr<const OwnedWorld> WorldOfImage(const LayerImage& image, Depth depth,
                                               int downsample_x, int downsample_y);

// An image as straight RGBA, 16 bits per channel (0 .. 65535) whatever the file held:
// 8-bit files are widened exactly (v * 257), floats clamped to 0 .. 1.
struct PngImage {
  int width = 0;
  int height = 0;
  int file_bit_depth = 8;      // 8 or 16: what the file stored per channel (16 for floats)
  std::vector<uint16_t> rgba;  // width * height * 4 values, rows top to bottom
};

// ReadImageHeader's size.
bool ReadPngSize(const std::string& path, int* width, int* height, std::string* error);

// Any image ReadLayerImage reads, widened to 16 bits.
bool ReadPng(const std::string& path, PngImage* image, std::string* error);

// Writes image as an RGBA PNG of 8 or 16 bits per channel (8 bits: each value rounded to
// the nearest of v * 257). The file appears whole or not at all: it is written beside path
// under another name and renamed. False with *error naming path when it cannot be written.
bool WritePng(const std::string& path, const PngImage& image, int bits, std::string* error);

// An RGBA image written row by row through OpenImageIO in the format it names ("png",
// "tiff", "openexr"), whatever the file name's extension, so that a temporary name can be
// written. fill(y, row) puts row y's width * 4 samples in R, G, B, A order: uint8_t for
// kUint8, uint16_t for kUint16, float for kHalf and kFloat. Alpha is straight unless
// premultiplied says the colour was multiplied by it (as OpenEXR files hold it). PNGs are
// compressed for speed (zlib level 1, every row filtered "Up"): a frame takes a fraction of
// the default's time for a file a few percent larger.
enum class Sample { kUint8, kUint16, kHalf, kFloat };
struct ImageRows {
  std::string format;
  int width = 0;
  int height = 0;
  Sample sample = Sample::kUint8;
  bool premultiplied = false;
  std::function<void(int y, void* row)> fill;
};

// The file appears whole or not at all (WriteFileAtomically). False with *error naming path
// when it cannot be written.
bool WriteImageRows(const std::string& path, const ImageRows& rows, std::string* error);

}  // namespace tavro::host
