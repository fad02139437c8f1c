// Reading PNG images for layers and writing rendered frames (libpng).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavro::host {

// An image as straight (not premultiplied) RGBA, 16 bits per channel (0 .. 65535) whatever
// the file held: 8-bit files are widened exactly (v * 257), palettes and grey expanded, and
// a missing alpha channel is opaque.
struct PngImage {
  int width = 0;
  int height = 0;
  int file_bit_depth = 8;      // 8 or 16: what the file stored per channel
  std::vector<uint16_t> rgba;  // width * height * 4 values, rows top to bottom
};

// The largest image accepted, in pixels per side; larger ones are refused before any
// memory is spent on them.
constexpr int kMaxPngSide = 16384;

// Reads only the header: the size. False with *error when path is not a readable PNG.
bool ReadPngSize(const std::string& path, int* width, int* height, std::string* error);

bool ReadPng(const std::string& path, PngImage* image, std::string* error);

// Writes image as an RGBA PNG of 8 or 16 bits per channel (8 bits: each value rounded to
// the nearest of v * 257). The file appears whole or not at all: it is written beside path
// under another name and renamed. False with *error naming path when it cannot be written.
bool WritePng(const std::string& path, const PngImage& image, int bits, std::string* error);

}  // namespace tavro::host
