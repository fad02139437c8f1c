/*
 * Converts between PNG images, whose channels are 16-bit RGBA, and worlds, whose channels are ARGB
 * at one of three depths. WorldFromImage and SolidWorld build an OwnedWorld, while ImageFromWorld
 * goes the other way through a checked WorldView, and WriteWorldPng passes its result to WritePng.
 * The small helpers at the top do the scaling and rounding for one channel, and both directions
 * move alpha between first and last place.
 */
#include "host/pixels/world_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tavro::host {
namespace {

// Rounded to nearest with integers, halves up: the same answer on every machine. 16-bit
// values above 32768 are out of range and taken as 32768.
uint32_t Full16(uint16_t v) { return std::min<uint32_t>(v, PF_MAX_CHAN16); }
// The factor is 65535 / 32768 written as 131070 / 65536, and 32768 is the half added for rounding.
// The clamp in Full16 keeps this within 32 bits: 32768 * 131070 + 32768 is 4294934528, which
// shifts down to 65535.
uint16_t Png16From16(uint16_t v) {
  return static_cast<uint16_t>((Full16(v) * 131070u + 32768u) >> 16);
}
// Adding 65535, half the divisor, rounds to nearest. For p = 65535 the sum is 4294967295, exactly
// the largest uint32_t, and the result is 32768; a larger rounding term would wrap.
uint16_t World16FromPng(uint16_t p) {
  return static_cast<uint16_t>((p * 65536u + 65535u) / 131070u);
}
// 257 is odd, so no value falls halfway: 128 gives 0 and 129 gives 1.
uint8_t World8FromPng(uint16_t p) { return static_cast<uint8_t>((p + 128u) / 257u); }
uint16_t PngFromUnit(double v, double max) {
  // NaN has to be caught first, since clamp would pass it through and converting it to an integer
  // is undefined.
  const double c = std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
  return static_cast<uint16_t>(std::floor(c * max + 0.5));
}

// One channel of a world pixel as the PNG value (0 .. 65535) at `bits`.
uint16_t PngValue(const uint8_t* px, int channel, Depth depth, int bits) {
  if (depth == Depth::k8) {
    return static_cast<uint16_t>(px[channel] * 257u);
  }
  if (depth == Depth::k16) {
    uint16_t v;
    // Copied out bytewise because px is a plain byte pointer; this needs neither alignment nor a
    // cast to the channel type.
    std::memcpy(&v, px + 2 * channel, 2);
    if (bits == 16) return Png16From16(v);
    // Goes straight to 8 bits instead of through the 16-bit value, so rounding happens once. 16384
    // gives (16384 * 510 + 32768) >> 16 = 128, stored as 128 * 257 = 32896.
    return static_cast<uint16_t>(((Full16(v) * 510u + 32768u) >> 16) * 257u);
  }
  float f;
  std::memcpy(&f, px + 4 * channel, 4);
  return bits == 16 ? PngFromUnit(f, 65535) : static_cast<uint16_t>(PngFromUnit(f, 255) * 257u);
}

}  // namespace

OwnedWorld WorldFromImage(const PngImage& image, Depth depth) {
  // Built before the size check, so a negative or oversized side has already thrown when the
  // product below is formed.
  OwnedWorld w(image.width, image.height, depth);
  if (image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
    throw std::invalid_argument("image pixels do not match its size");
  }
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint16_t* p = image.rgba.data() + (static_cast<size_t>(y) * image.width + x) * 4;
      const uint16_t argb[4] = {p[3], p[0], p[1], p[2]};
      if (depth == Depth::k8) {
        w.At<PF_Pixel8>(x, y) = {World8FromPng(argb[0]), World8FromPng(argb[1]),
                                 World8FromPng(argb[2]), World8FromPng(argb[3])};
      } else if (depth == Depth::k16) {
        w.At<PF_Pixel16>(x, y) = {World16FromPng(argb[0]), World16FromPng(argb[1]),
                                  World16FromPng(argb[2]), World16FromPng(argb[3])};
      } else {
        w.At<PF_PixelFloat>(x, y) = {argb[0] / 65535.0f, argb[1] / 65535.0f, argb[2] / 65535.0f,
                                     argb[3] / 65535.0f};
      }
    }
  }
  return w;
}

OwnedWorld SolidWorld(int width, int height, const std::array<double, 4>& rgba, Depth depth) {
  OwnedWorld w(width, height, depth);
  const double argb[4] = {rgba[3], rgba[0], rgba[1], rgba[2]};
  // Room for the largest pixel, four floats. The colour is encoded once here and then copied to
  // each position, so the rounding is not repeated per pixel.
  uint8_t pixel[16];
  for (int i = 0; i < 4; ++i) {
    if (depth == Depth::k8) {
      pixel[i] = static_cast<uint8_t>(PngFromUnit(argb[i], 255));
    } else if (depth == Depth::k16) {
      const uint16_t v = PngFromUnit(argb[i], PF_MAX_CHAN16);
      std::memcpy(pixel + 2 * i, &v, 2);
    } else {
      const auto v = static_cast<float>(argb[i]);
      std::memcpy(pixel + 4 * i, &v, 4);
    }
  }
  const int bytes = BytesPerPixel(depth);
  for (int y = 0; y < height; ++y) {
    // Steps by rowbytes and writes only width pixels, which leaves the guard bytes after each row
    // alone.
    uint8_t* row = static_cast<uint8_t*>(w.world().data) + int64_t{w.world().rowbytes} * y;
    for (int x = 0; x < width; ++x) std::memcpy(row + x * bytes, pixel, bytes);
  }
  return w;
}

PF_Err ImageFromWorld(const PF_EffectWorld& world, int bits, PngImage* image) {
  WorldView v;
  if (PF_Err err = ViewOf(&world, &v)) return err;
  if (bits != 8 && bits != 16) return PF_Err_BAD_CALLBACK_PARAM;
  // Assembled apart and moved into *image at the end, so an error return leaves the caller's image
  // untouched. An empty world succeeds with no pixels.
  PngImage out;
  out.width = v.width;
  out.height = v.height;
  out.file_bit_depth = bits;
  out.rgba.resize(static_cast<size_t>(v.width) * v.height * 4);
  for (int y = 0; y < v.height; ++y) {
    const uint8_t* px = v.Row(y);
    for (int x = 0; x < v.width; ++x, px += v.Bytes()) {
      uint16_t* p = out.rgba.data() + (static_cast<size_t>(y) * v.width + x) * 4;
      // World channels run A, R, G, B, so colour comes from 1 to 3 and alpha from 0.
      p[0] = PngValue(px, 1, v.depth, bits);
      p[1] = PngValue(px, 2, v.depth, bits);
      p[2] = PngValue(px, 3, v.depth, bits);
      p[3] = PngValue(px, 0, v.depth, bits);
    }
  }
  *image = std::move(out);
  return PF_Err_NONE;
}

bool WriteWorldPng(const PF_EffectWorld& world, const std::string& path, int bits,
                   std::string* error) {
  PngImage image;
  if (ImageFromWorld(world, bits, &image) != PF_Err_NONE) {
    *error = path + ": the world cannot be read (no pixels, or rows shorter than its width)";
    return false;
  }
  return WritePng(path, image, bits, error);
}

}  // namespace tavro::host
