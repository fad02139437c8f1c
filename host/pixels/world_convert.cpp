/*
 * Converts pixels between worlds, which hold ARGB at 8, 16 or 32 bits a channel, and straight RGBA
 * rows and images. Worlds are read through RowOf, which is handed one conversion per depth; the
 * three row functions are built on it, and ImageFromWorld on two of those. Layer images take
 * another path: PixelOf lifts a pixel to doubles, Fill averages blocks of them when downsampling,
 * and ChannelOfImage brings the result to the target depth. The functions keep no state between
 * calls, so they can be called in any order.
 */
#include "host/pixels/world_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tavro::host {
namespace {

// The rounding of every conversion below (see the header).
uint32_t Full16(uint16_t v) { return std::min<uint32_t>(v, PF_MAX_CHAN16); }
// v * 255 / 32768 written as v * 510 / 65536, so that the division is a shift and 32768 adds the
// half. 16384 is exactly 127.5 and gives 128.
uint8_t World8From16(uint16_t v) { return static_cast<uint8_t>((Full16(v) * 510u + 32768u) >> 16); }
// The cap in Full16 also keeps this within 32 bits: 32768 * 131070 + 32768 is 4294934528, which
// still fits, while 32769 would wrap round.
uint16_t File16From16(uint16_t v) {
  return static_cast<uint16_t>((Full16(v) * 131070u + 32768u) >> 16);
}
// 257 is odd, so no value falls halfway: 128 gives 0 and 129 gives 1.
uint8_t World8FromFile16(uint32_t p) { return static_cast<uint8_t>((p + 128u) / 257u); }
// Adding 65535, half the divisor, rounds to nearest. p must be at most 65535, for which the sum is
// exactly 4294967295, the largest 32-bit value.
uint16_t World16FromFile16(uint32_t p) {
  return static_cast<uint16_t>((p * 65536u + 65535u) / 131070u);
}
double FromUnit(double v, double max) {
  const double c = std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
  return std::floor(c * max + 0.5);
}

// Channel c (ARGB order) of the pixel at px.
uint16_t Channel16(const uint8_t* px, int c) {
  // Copied bytewise because px is a plain byte pointer, with no promise of alignment for a 16-bit
  // read.
  uint16_t s;
  std::memcpy(&s, px + 2 * c, 2);
  return s;
}
float ChannelFloat(const uint8_t* px, int c) {
  float f;
  std::memcpy(&f, px + 4 * c, 4);
  return f;
}

// One world row as RGBA samples of type T, each channel through to(depth's sample).
template <class T, class To8, class To16, class ToFloat>
void RowOf(const WorldView& v, int y, T* out, To8 to8, To16 to16, ToFloat tofloat) {
  // out needs room for width * 4 samples. Each row starts from its own address, so padding between
  // rows is never read as pixels.
  const uint8_t* px = v.Row(y);
  const int bytes = v.Bytes();
  for (int x = 0; x < v.width; ++x, px += bytes, out += 4) {
    // Alpha, c = 0, lands in slot 3, and red, c = 1, in slot 0.
    for (int c = 0; c < 4; ++c) {
      // ARGB in the world, RGBA out.
      T& o = out[(c + 3) % 4];
      if (v.depth == Depth::k8) {
        o = to8(px[c]);
      } else if (v.depth == Depth::k16) {
        o = to16(Channel16(px, c));
      } else {
        o = tofloat(ChannelFloat(px, c));
      }
    }
  }
}

// One pixel of a layer image as straight RGBA in the image's own terms: 0 .. 65535 for 8-
// and 16-bit files, the file's values for float ones.
void PixelOf(const LayerImage& image, int x, int y, double out[4]) {
  // 16-bit images are read from rgba16, the others from image.world, which must then not be null.
  // Any bits other than 8 and 16 are read as float.
  if (image.bits == 16) {
    const uint16_t* p = &image.rgba16[(static_cast<size_t>(y) * image.width + x) * 4];
    for (int c = 0; c < 4; ++c) out[c] = p[c];
  } else if (image.bits == 8) {
    // 257 maps 255 to 65535 exactly, so 8-bit files share the scale of 16-bit ones.
    const PF_Pixel8& p = image.world->At<PF_Pixel8>(x, y);
    out[0] = p.red * 257.0, out[1] = p.green * 257.0, out[2] = p.blue * 257.0;
    out[3] = p.alpha * 257.0;
  } else {
    const PF_PixelFloat& p = image.world->At<PF_PixelFloat>(x, y);
    out[0] = p.red, out[1] = p.green, out[2] = p.blue, out[3] = p.alpha;
  }
}

// v (in the image's terms, see PixelOf) as a channel of a world at depth.
template <class Px>
auto ChannelOfImage(double v, bool float_file) {
  // The integer file branches cast v straight to an unsigned integer, so v must already be whole
  // and within 0 to 65535; Fill rounds its averages for this reason.
  if constexpr (std::is_same_v<Px, PF_Pixel8>) {
    return float_file ? static_cast<uint8_t>(FromUnit(v, 255))
                      : World8FromFile16(static_cast<uint32_t>(v));
  } else if constexpr (std::is_same_v<Px, PF_Pixel16>) {
    return float_file ? static_cast<uint16_t>(FromUnit(v, PF_MAX_CHAN16))
                      : World16FromFile16(static_cast<uint32_t>(v));
  } else {
    return float_file ? static_cast<float>(v) : static_cast<float>(v / 65535.0);
  }
}

template <class Px>
void Fill(const LayerImage& image, int fx, int fy, OwnedWorld* out) {
  const bool float_file = image.bits == 32;
  // The alpha that counts as opaque, used to turn alpha into a weight from the file's own scale.
  const double unit = float_file ? 1.0 : 65535.0;
  for (int y = 0; y < out->height(); ++y) {
    for (int x = 0; x < out->width(); ++x) {
      double v[4];
      // Full size skips the averaging, so a fully transparent pixel keeps its colour here, whereas
      // the division by alpha below would lose it.
      if (fx == 1 && fy == 1) {
        PixelOf(image, x, y, v);
      } else {
        double sum[4] = {0, 0, 0, 0};
        int n = 0;
        for (int sy = y * fy; sy < std::min(image.height, (y + 1) * fy); ++sy) {
          for (int sx = x * fx; sx < std::min(image.width, (x + 1) * fx); ++sx) {
            double p[4];
            PixelOf(image, sx, sy, p);
            const double a = p[3] / unit;
            // Weighting by alpha keeps the colour of transparent pixels out of the average. Opaque
            // red beside transparent blue sums to red 65535 and blue 0; alpha averages to 32767.5,
            // and dividing by that half brings red back to 65535.
            for (int c = 0; c < 3; ++c) sum[c] += p[c] * a;
            sum[3] += p[3];
            ++n;
          }
        }
        const double alpha = n > 0 ? sum[3] / n : 0;
        // Where the averaged alpha is 0 there is no colour to recover, and the test avoids
        // dividing by zero; the pixel becomes transparent black.
        for (int c = 0; c < 3; ++c) v[c] = alpha > 0 ? sum[c] / n / (alpha / unit) : 0;
        v[3] = alpha;
        // Integer files average to the nearest 16-bit value, as they always have.
        if (!float_file) {
          for (double& c : v) c = std::clamp(std::round(c), 0.0, 65535.0);
        }
      }
      out->At<Px>(x, y) = {
          ChannelOfImage<Px>(v[3], float_file), ChannelOfImage<Px>(v[0], float_file),
          ChannelOfImage<Px>(v[1], float_file), ChannelOfImage<Px>(v[2], float_file)};
    }
  }
}

// Rounds up so that a partial block at the edge still gets a pixel: side 5 at factor 2 gives 3,
// the last one covering a single column or row.
int Side(int side, int factor) { return factor <= 1 ? side : (side + factor - 1) / factor; }

}  // namespace

// The curve is applied to the magnitude, since pow of a negative base with a fractional exponent
// is NaN, and the sign is put back afterwards: -0.5 gives about -0.214.
double LinearFromDisplay(double v) {
  const double a = std::fabs(v);
  const double l = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
  return v < 0 ? -l : (std::isnan(v) ? v : l);
}

// The threshold 0.0031308 is 0.04045 / 12.92, the same joint between line and power curve as in
// LinearFromDisplay, seen from the linear side.
double DisplayFromLinear(double linear) {
  const double a = std::fabs(linear);
  const double v = a <= 0.0031308 ? a * 12.92 : 1.055 * std::pow(a, 1 / 2.4) - 0.055;
  return linear < 0 ? -v : (std::isnan(linear) ? linear : v);
}

void Rgba8Row(const WorldView& world, int y, uint8_t* out) {
  RowOf(
      world, y, out, [](uint8_t b) { return b; }, World8From16,
      [](float f) { return static_cast<uint8_t>(FromUnit(f, 255)); });
}

void Rgba16Row(const WorldView& world, int y, uint16_t* out) {
  RowOf(
      world, y, out, [](uint8_t b) { return static_cast<uint16_t>(b * 257u); }, File16From16,
      [](float f) { return static_cast<uint16_t>(FromUnit(f, 65535)); });
}

void RgbaFloatRow(const WorldView& world, int y, bool premultiply, float* out) {
  RowOf(
      world, y, out, [](uint8_t b) { return b / 255.0f; },
      [](uint16_t s) { return s / static_cast<float>(PF_MAX_CHAN16); }, [](float f) { return f; });
  // RowOf advanced its own copy of the pointer, so out is still at the start of the row for this
  // second pass.
  if (!premultiply) return;
  for (int x = 0; x < world.width; ++x, out += 4) {
    for (int c = 0; c < 3; ++c) out[c] *= out[3];
  }
}

OwnedWorld WorldFromImage(const Rgba16Image& image, Depth depth) {
  OwnedWorld w(image.width, image.height, depth);
  // The loops below index the pixels unchecked, so a mismatch has to stop here.
  if (image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
    throw std::invalid_argument("image pixels do not match its size");
  }
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint16_t* p = image.rgba.data() + (static_cast<size_t>(y) * image.width + x) * 4;
      const uint16_t argb[4] = {p[3], p[0], p[1], p[2]};
      if (depth == Depth::k8) {
        w.At<PF_Pixel8>(x, y) = {World8FromFile16(argb[0]), World8FromFile16(argb[1]),
                                 World8FromFile16(argb[2]), World8FromFile16(argb[3])};
      } else if (depth == Depth::k16) {
        w.At<PF_Pixel16>(x, y) = {World16FromFile16(argb[0]), World16FromFile16(argb[1]),
                                  World16FromFile16(argb[2]), World16FromFile16(argb[3])};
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
  // Sixteen bytes hold the largest pixel, four floats; smaller depths fill only the front.
  uint8_t pixel[16];
  for (int i = 0; i < 4; ++i) {
    if (depth == Depth::k8) {
      pixel[i] = static_cast<uint8_t>(FromUnit(argb[i], 255));
    } else if (depth == Depth::k16) {
      const auto v = static_cast<uint16_t>(FromUnit(argb[i], PF_MAX_CHAN16));
      std::memcpy(pixel + 2 * i, &v, 2);
    } else {
      const auto v = static_cast<float>(argb[i]);
      std::memcpy(pixel + 4 * i, &v, 4);
    }
  }
  const int bytes = BytesPerPixel(depth);
  for (int y = 0; y < height; ++y) {
    // Rows are rowbytes apart, which need not equal width * bytes, and the 64-bit product keeps
    // the offset of a late row from overflowing an int.
    uint8_t* row = static_cast<uint8_t*>(w.world().data) + int64_t{w.world().rowbytes} * y;
    for (int x = 0; x < width; ++x) std::memcpy(row + x * bytes, pixel, bytes);
  }
  return w;
}

PF_Err ImageFromWorld(const PF_EffectWorld& world, int bits, Rgba16Image* image) {
  WorldView v;
  if (PF_Err err = ViewOf(&world, &v)) return err;
  if (bits != 8 && bits != 16) return PF_Err_BAD_CALLBACK_PARAM;
  // Built locally and moved out at the end, so *image is untouched when an error is returned.
  Rgba16Image out;
  out.width = v.width;
  out.height = v.height;
  out.file_bit_depth = bits;
  const size_t row = static_cast<size_t>(v.width) * 4;
  out.rgba.resize(row * v.height);
  std::vector<uint8_t> narrow(bits == 8 ? row : 0);
  for (int y = 0; y < v.height; ++y) {
    uint16_t* p = out.rgba.data() + row * y;
    if (bits == 16) {
      Rgba16Row(v, y, p);
      continue;
    }
    // Going through 8 bits first fixes the rounding: a 16-bit world's 16384 becomes 128 and then
    // 32896, not the 32768 that Rgba16Row would give.
    Rgba8Row(v, y, narrow.data());
    for (size_t i = 0; i < row; ++i) p[i] = static_cast<uint16_t>(narrow[i] * 257u);
  }
  *image = std::move(out);
  return PF_Err_NONE;
}

std::shared_ptr<const OwnedWorld> WorldOfImage(const LayerImage& image, Depth depth,
                                               int downsample_x, int downsample_y) {
  const int fx = std::max(1, downsample_x), fy = std::max(1, downsample_y);
  // The returned world is shared with the image, not copied, hence the const. Factors below 1
  // count as 1 and can take this path too.
  if (fx == 1 && fy == 1 && image.world != nullptr && image.world->depth() == depth) {
    return image.world;
  }
  auto out = std::make_shared<OwnedWorld>(Side(image.width, fx), Side(image.height, fy), depth);
  if (depth == Depth::k8) {
    Fill<PF_Pixel8>(image, fx, fy, out.get());
  } else if (depth == Depth::k16) {
    Fill<PF_Pixel16>(image, fx, fy, out.get());
  } else {
    Fill<PF_PixelFloat>(image, fx, fy, out.get());
  }
  return out;
}

Rgba16Image Rgba16OfImage(const LayerImage& image) {
  Rgba16Image out;
  out.width = image.width;
  out.height = image.height;
  out.file_bit_depth = image.bits == 8 ? 8 : 16;
  out.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      double v[4];
      PixelOf(image, x, y, v);
      uint16_t* p = &out.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
      for (int c = 0; c < 4; ++c) {
        // 8- and 16-bit values are already whole numbers within range, so the plain cast is exact;
        // only floats need clamping and rounding.
        p[c] = static_cast<uint16_t>(image.bits == 32 ? FromUnit(v[c], 65535) : v[c]);
      }
    }
  }
  return out;
}

}  // namespace tavro::host
