/*
 * Turns a rendered world of 8-bit, 16-bit or float ARGB pixels into the RGBA rows of an image
 * file. WriteFrameImage picks the format from the extension, refuses movies and unusable frames,
 * then chooses a sample type from the format and bits. It hands WriteImageRows a callback that
 * converts one row at a time through Row, so no converted copy of the whole frame is built here.
 */
#include "host/media/frame_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "host/pixels/png.h"
#include "host/pixels/world.h"

namespace tavro::host {
namespace {

// Rounded to nearest with integers, halves up: the same answer on every machine, and the
// same values the 16-bit images of world_convert.h hold. 16-bit values above 32768 are out
// of range and taken as 32768.
uint32_t Full16(uint16_t v) { return std::min<uint32_t>(v, PF_MAX_CHAN16); }
// NaN is tested first because clamp would pass it through, and converting it to an integer is
// undefined. With max 255, 0.5 gives floor(127.5 + 0.5) = 128.
uint16_t FromUnit(float v, double max) {
  const double c = std::isnan(v) ? 0 : std::clamp(static_cast<double>(v), 0.0, 1.0);
  return static_cast<uint16_t>(std::floor(c * max + 0.5));
}

// One world row as RGBA samples of type T (uint8_t, uint16_t or float); floats keep what
// the world holds, beyond 0 .. 1 too, premultiplied when asked.
template <class T>
void Row(const WorldView& v, int y, bool premultiply, T* out) {
  const uint8_t* px = v.Row(y);
  for (int x = 0; x < v.width; ++x, px += v.Bytes(), out += 4) {
    float argb[4];  // only for floats
    for (int c = 0; c < 4; ++c) {
      T value{};
      if (v.depth == Depth::k8) {
        const uint8_t b = px[c];
        if constexpr (std::is_same_v<T, uint8_t>) value = b;
        // Multiplying by 257 repeats the byte in both halves, so 255 becomes exactly 65535.
        if constexpr (std::is_same_v<T, uint16_t>) value = static_cast<uint16_t>(b * 257u);
        argb[c] = b / 255.0f;
      } else if (v.depth == Depth::k16) {
        uint16_t s;
        std::memcpy(&s, px + 2 * c, 2);
        // 510 / 65536 equals 255 / 32768, and adding 32768 rounds to nearest: 16384 gives 8388608
        // >> 16 = 128, and 32768 gives 255.
        if constexpr (std::is_same_v<T, uint8_t>)
          value = static_cast<uint8_t>((Full16(s) * 510u + 32768u) >> 16);
        // The same scaling to 65535. The cap in Full16 matters here: 32768 * 131070 + 32768 just
        // fits in 32 bits, and larger samples would wrap around.
        if constexpr (std::is_same_v<T, uint16_t>)
          value = static_cast<uint16_t>((Full16(s) * 131070u + 32768u) >> 16);
        argb[c] = s / static_cast<float>(PF_MAX_CHAN16);
      } else {
        float f;
        std::memcpy(&f, px + 4 * c, 4);
        if constexpr (std::is_same_v<T, uint8_t>) value = static_cast<uint8_t>(FromUnit(f, 255));
        if constexpr (std::is_same_v<T, uint16_t>) value = FromUnit(f, 65535);
        argb[c] = f;
      }
      // Moves alpha from first to last: c = 0 goes to out[3], and c = 1, 2, 3 go to out[0],
      // out[1], out[2].
      if constexpr (!std::is_same_v<T, float>) out[(c + 3) % 4] = value;
    }
    if constexpr (std::is_same_v<T, float>) {
      const float a = premultiply ? argb[0] : 1.0f;
      out[0] = argb[1] * a, out[1] = argb[2] * a, out[2] = argb[3] * a, out[3] = argb[0];
    }
  }
}

std::string Lower(std::string s) {
  // tolower is undefined for negative values other than EOF, which a plain char above 127 can be,
  // hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool FrameFormatOf(const std::string& path, FrameFormat* format, std::string* error) {
  const std::string ext = Lower(std::filesystem::path(path).extension().string());
  static const std::pair<const char*, FrameFormat> kFormats[] = {
      {".png", FrameFormat::kPng}, {".tif", FrameFormat::kTiff}, {".tiff", FrameFormat::kTiff},
      {".exr", FrameFormat::kExr}, {".mp4", FrameFormat::kMp4},  {".mov", FrameFormat::kMov}};
  for (const auto& [name, f] : kFormats) {
    if (ext == name) {
      *format = f;
      return true;
    }
  }
  *error = path + ": frames are written as .png, .tif, .exr, .mp4 or .mov files, " +
           (ext.empty() ? std::string("and the name has no extension")
                        : "not as " + std::filesystem::path(path).extension().string());
  return false;
}

bool WriteFrameImage(const PF_EffectWorld& world, const std::string& path, int bits,
                     std::string* error) {
  FrameFormat format;
  if (!FrameFormatOf(path, &format, error)) return false;
  // With movies turned away here, the last branch of the format choice below can only be OpenEXR.
  if (IsMovie(format)) {
    *error = path + ": a movie is written by MovieWriter, not frame by frame";
    return false;
  }
  WorldView v;
  if (ViewOf(&world, &v) != PF_Err_NONE || v.Empty() || v.width > kMaxImageSide ||
      v.height > kMaxImageSide || (bits != 8 && bits != 16 && bits != 32)) {
    *error = path + ": no frame to write (" + std::to_string(world.width) + " x " +
             std::to_string(world.height) + ", " + std::to_string(bits) + " bits)";
    return false;
  }
  ImageRows rows;
  rows.width = v.width;
  rows.height = v.height;
  if (format == FrameFormat::kPng) {
    rows.format = "png";
    // PNG has no float samples, so 32 bits are written as 16, and values outside 0 .. 1 are
    // clamped.
    rows.sample = bits == 8 ? Sample::kUint8 : Sample::kUint16;
  } else if (format == FrameFormat::kTiff) {
    rows.format = "tiff";
    rows.sample = bits == 8 ? Sample::kUint8 : bits == 16 ? Sample::kUint16 : Sample::kFloat;
  } else {
    // OpenEXR holds half or float colour, premultiplied as compositing programs expect.
    rows.format = "openexr";
    // Both 8 and 16 bits become half floats.
    rows.sample = bits == 32 ? Sample::kFloat : Sample::kHalf;
    rows.premultiplied = true;
  }
  const bool premultiply = rows.premultiplied;
  // The callback refers to locals of this function, rows included, so it must not be called after
  // the function returns.
  rows.fill = [&](int y, void* row) {
    switch (rows.sample) {
      case Sample::kUint8:
        return Row(v, y, premultiply, static_cast<uint8_t*>(row));
      case Sample::kUint16:
        return Row(v, y, premultiply, static_cast<uint16_t*>(row));
      // Half and float both arrive here, and Row writes floats for both, so the row buffer needs
      // 16 bytes a pixel even when the sample is kHalf.
      default:
        return Row(v, y, premultiply, static_cast<float*>(row));
    }
  };
  return WriteImageRows(path, rows, error);
}

}  // namespace tavro::host
