// Worlds from the project's layers and worlds to PNG files: what the project level needs to
// turn a layer into a world and a rendered world into a file.
//
// Channel values between depths round to nearest: 8 bits v is v * 257 in 16-bit PNG terms;
// a 16-bit world's 32768 is PNG's 65535 (v * 65535 / 32768 and back, so that a world
// written at 16 bits reads back unchanged); float 0 .. 1 is 0 .. 65535 (clamped on the way out).
#pragma once

#include <array>
#include <string>

#include "host/pixels/png.h"
#include "host/pixels/world.h"

namespace tavro::host {

// The image at the depth asked for, straight alpha as in the file. Throws
// std::invalid_argument for an image whose pixels do not match its size (OwnedWorld's limits
// apply too).
OwnedWorld WorldFromImage(const PngImage& image, Depth depth);

// A width x height world of one straight RGBA colour given in 0 .. 1 (values outside are
// clamped at 8 and 16 bits and kept at 32).
OwnedWorld SolidWorld(int width, int height, const std::array<double, 4>& rgba, Depth depth);

// The world's pixels as an image to be written with `bits` per channel (8 or 16): for 8 the
// values are already rounded to 8 bits (multiples of 257), so that writing them loses nothing
// more. PF_Err_BAD_CALLBACK_PARAM for a world ViewOf refuses.
[[nodiscard]] PF_Err ImageFromWorld(const PF_EffectWorld& world, int bits, PngImage* image);

// ImageFromWorld, then WritePng. False with *error for a world that cannot be read or a file
// that cannot be written.
bool WriteWorldPng(const PF_EffectWorld& world, const std::string& path, int bits,
                   std::string* error);

}  // namespace tavro::host
