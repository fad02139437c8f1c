// Worlds and straight colours to Cairo's image pixels and back. Cairo's ARGB32 holds one
// native-endian 32-bit word a pixel, its colour premultiplied by alpha, 8 bits a channel.
#pragma once

#include <cairo.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostapi/pf_world.h"

namespace tavro::host {

struct CairoSurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceFree>;

// A straight 8-bit colour as Cairo's premultiplied word, each channel rounded to nearest.
uint32_t CairoWord(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
// A Cairo word as straight 8-bit red, green, blue and alpha (colour under zero alpha is 0).
std::array<uint8_t, 4> StraightOfCairoWord(uint32_t word);

// The straight colour of pixel (x, y) of an ARGB32 surface; transparent black outside it.
std::array<uint8_t, 4> CairoPixel(cairo_surface_t* surface, int x, int y);
// Every pixel of an ARGB32 surface as straight 8-bit RGBA, rows top to bottom without
// padding: one flush for the whole picture rather than one a pixel.
std::vector<uint8_t> CairoRgba(cairo_surface_t* surface);

// The world's pixels at any depth as a new ARGB32 surface of its size (deep and float
// channels rounded to 8 bits as the frame files round them). Null with *error for a world
// that cannot be read or a surface Cairo cannot make.
CairoSurface CairoSurfaceOfWorld(const PF_EffectWorld& world, std::string* error);

}  // namespace tavro::host
