/*
 * Converts between straight 8-bit RGBA and the premultiplied words of Cairo image surfaces.
 * CairoSurfaceOfWorld writes, taking a world row by row through Rgba8Row and packing pixels with
 * CairoWord; CairoPixel and CairoRgba read, unpacking with StraightOfCairoWord. Direct access to
 * surface memory follows a flush, and writing ends with a dirty mark.
 */
#include "host/pixels/cairo_image.h"

#include <cstring>

#include "host/pixels/world_convert.h"

namespace tavro::host {
namespace {

// Adding 127, just under half of 255, makes the integer division round to nearest: channel 200 at
// alpha 128 gives 25727 / 255 = 100.
uint32_t Premultiplied(uint32_t channel, uint32_t alpha) { return (channel * alpha + 127) / 255; }

// Needs channel <= alpha, as premultiplied data has, for the quotient to fit a byte. The round
// trip can lose a step: 100 at alpha 128 gives 25564 / 128 = 199, where 200 went in.
uint8_t Unpremultiplied(uint32_t channel, uint32_t alpha) {
  return alpha == 0 ? 0 : static_cast<uint8_t>((channel * 255 + alpha / 2) / alpha);
}

}  // namespace

uint32_t CairoWord(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
  // Alpha takes the top byte, then red, green and blue: red 200 alone at alpha 128 packs to
  // 0x80640000.
  return (uint32_t{alpha} << 24) | (Premultiplied(red, alpha) << 16) |
         (Premultiplied(green, alpha) << 8) | Premultiplied(blue, alpha);
}

std::array<uint8_t, 4> StraightOfCairoWord(uint32_t word) {
  const uint32_t a = word >> 24;
  return {Unpremultiplied((word >> 16) & 0xFF, a), Unpremultiplied((word >> 8) & 0xFF, a),
          Unpremultiplied(word & 0xFF, a), static_cast<uint8_t>(a)};
}

std::array<uint8_t, 4> CairoPixel(cairo_surface_t* surface, int x, int y) {
  if (x < 0 || y < 0 || x >= cairo_image_surface_get_width(surface) ||
      y >= cairo_image_surface_get_height(surface))
    return {0, 0, 0, 0};
  // Drawing Cairo still holds back must reach the memory before it is read.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  uint32_t word;
  // The stride is in bytes and may exceed width * 4, so rows are found by it. memcpy reads the
  // word without alignment or aliasing assumptions.
  std::memcpy(&word, data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, 4);
  return StraightOfCairoWord(word);
}

std::vector<uint8_t> CairoRgba(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::vector<uint8_t> rgba;
  rgba.reserve(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t word;
      std::memcpy(&word, data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, 4);
      const std::array<uint8_t, 4> px = StraightOfCairoWord(word);
      rgba.insert(rgba.end(), px.begin(), px.end());
    }
  }
  return rgba;
}

CairoSurface CairoSurfaceOfWorld(const PF_EffectWorld& world, std::string* error) {
  // Through the frame files' own rounding to 8 bits, so that a sheet shows what they hold.
  WorldView v;
  if (ViewOf(&world, &v) != PF_Err_NONE) {
    *error = "the rendered world cannot be read";
    return nullptr;
  }
  CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, v.width, v.height));
  // Cairo reports failure through the status of the surface it returns, not a null pointer. The
  // owning pointer releases that surface on the early return too.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    *error = std::string("cannot make a picture of the frame: ") +
             cairo_status_to_string(cairo_surface_status(surface.get()));
    return nullptr;
  }
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  // One row of scratch, refilled for each y.
  std::vector<uint8_t> rgba(static_cast<size_t>(v.width) * 4);
  for (int y = 0; y < v.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(stride) * y);
    Rgba8Row(v, y, rgba.data());
    const uint8_t* p = rgba.data();
    for (int x = 0; x < v.width; ++x, p += 4) row[x] = CairoWord(p[0], p[1], p[2], p[3]);
  }
  // Tells Cairo the pixels changed behind its back, so that it does not go on using anything
  // cached from before.
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

}  // namespace tavro::host
