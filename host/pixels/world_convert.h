// Every conversion between a world's depth and the values of images and files, in one place:
// the rows that the frame files, the movies, the contact sheet and the live page take from
// a world, and the worlds made from layer images, 16-bit images and solid colours.
//
// Channel values between depths round to nearest, with integers where both ends are integers
// (halves up: the same answer on every machine), as docs/transfer-modes.md ("Files and
// layers") says: 8 bits v is v * 257 in 16-bit file terms; a 16-bit world's 32768 is a file's
// 65535 (v * 65535 / 32768 and back, so that a world written at 16 bits reads back
// unchanged; values above 32768 are out of range and taken as 32768); float 0 .. 1 is
// 0 .. 255 or 0 .. 65535 (clamped, NaN as 0, on the way to integers).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "host/pixels/image.h"
#include "host/pixels/world.h"

namespace tavro::host {

// Row y of a world as straight RGBA samples, width * 4 of them: 8 bits, 16 bits (0 .. 65535),
// or floats that keep what the world holds, beyond 0 .. 1 too, with the colour multiplied
// by alpha when premultiply is set.
void Rgba8Row(const WorldView& world, int y, uint8_t* out);
void Rgba16Row(const WorldView& world, int y, uint16_t* out);
void RgbaFloatRow(const WorldView& world, int y, bool premultiply, float* out);

// The sRGB transfer, extended to every value: display-coded v (what worlds, PNGs and movies
// hold) to linear light (what OpenEXR and Radiance files hold) and back. Within 0 .. 1 it is
// the sRGB curve exactly: v / 12.92 up to v = 0.04045, ((v + 0.055) / 1.055)^2.4 above; its
// power curve continues above 1, and it is odd below 0 (f(-v) = -f(v)); NaN stays NaN.
double LinearFromDisplay(double v);
double DisplayFromLinear(double linear);

// The image at the depth asked for, straight alpha as in the file. Throws
// std::invalid_argument for an image whose pixels do not match its size (OwnedWorld's limits
// apply too).
OwnedWorld WorldFromImage(const Rgba16Image& image, Depth depth);

// A width x height world of one straight RGBA colour given in 0 .. 1 (values outside are
// clamped at 8 and 16 bits and kept at 32).
OwnedWorld SolidWorld(int width, int height, const std::array<double, 4>& rgba, Depth depth);

// The world's pixels as an image to be written with `bits` per channel (8 or 16): for 8 the
// values are already rounded to 8 bits (multiples of 257), so that writing them loses nothing
// more. PF_Err_BAD_CALLBACK_PARAM for a world ViewOf refuses.
[[nodiscard]] PF_Err ImageFromWorld(const PF_EffectWorld& world, int bits, Rgba16Image* image);

// A layer image at a depth and downsampling (every factor x factor block averaged,
// premultiplied, into one pixel; blocks at the right and bottom edges average the pixels
// they have). At full size and the image's own depth this is the image's world itself,
// shared. 16-bit file p is p * 32768 / 65535 in a 16-bit world; floats are clamped to 0 .. 1
// at 8 and 16 bits and kept as they are at 32.
std::shared_ptr<const OwnedWorld> WorldOfImage(const LayerImage& image, Depth depth,
                                               int downsample_x, int downsample_y);

// A layer image widened to 16 bits (floats clamped to 0 .. 1).
Rgba16Image Rgba16OfImage(const LayerImage& image);

}  // namespace tavro::host
