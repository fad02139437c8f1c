/*
 * Turns a rendered frame or a 16-bit RGBA image into a file, one row at a time. Nothing is
 * converted up front: a frame or image is first described as an ImageRows, whose fill callback
 * produces each row when the writer asks for it, so the pixels behind it must stay alive until
 * writing ends. The description's format then picks the writer. Callers with just a path go
 * through WriteFileAtomically, while a caller with a PendingFile has its temporary file written
 * directly and left uncommitted.
 */
#include "host/media/image_write.h"

#include <cstdint>
#include <cstring>
#include <filesystem>

#include "host/core/files.h"
#include "host/core/text.h"
#include "host/media/library_write.h"
#include "host/media/png_write.h"
#include "host/pixels/world.h"
#include "host/pixels/world_convert.h"

namespace tavro::host {
namespace {

// PNG, the format of most renders, through libpng; the others through OpenImageIO, whose
// dependencies are far more to load (host/media/media_calls.h).
bool WriteRowsInto(const std::string& temp, const std::string& path, const ImageRows& rows,
                   std::string* why) {
  return rows.format == "png" ? WritePngRowsInto(temp, path, rows, why)
                              : WriteRowsWithLibrary(temp, path, rows, why);
}

}  // namespace

// The extension is lower-cased before the lookup, so "A.PNG" gives kPng, while the error quotes it
// as typed. *format is set only on success.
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

bool WriteImageRows(const std::string& path, const ImageRows& rows, std::string* error) {
  return WriteFileAtomically(
      path,
      [&](const std::string& temp, std::string* why) {
        return WriteRowsInto(temp, path, rows, why);
      },
      error);
}

namespace {

// The rows of world in the format of path's extension at bits per channel, reading v (which
// must outlive them). False with *error naming path when world is no frame of that format.
bool FrameRows(const PF_EffectWorld& world, const std::string& path, int bits, ExrValues exr,
               WorldView* view, ImageRows* out, std::string* error) {
  FrameFormat format;
  if (!FrameFormatOf(path, &format, error)) return false;
  if (IsMovie(format)) {
    *error = path + ": a movie is written by MovieWriter, not frame by frame";
    return false;
  }
  // The view belongs to the caller because rows.fill keeps a reference to it after this function
  // has returned.
  WorldView& v = *view;
  if (ViewOf(&world, &v) != PF_Err_NONE || v.Empty() || v.width > kMaxImageSide ||
      v.height > kMaxImageSide || (bits != 8 && bits != 16 && bits != 32)) {
    *error = path + ": no frame to write (" + std::to_string(world.width) + " x " +
             std::to_string(world.height) + ", " + std::to_string(bits) + " bits)";
    return false;
  }
  ImageRows& rows = *out;
  rows.width = v.width;
  rows.height = v.height;
  if (format == FrameFormat::kPng) {
    rows.format = "png";
    // PNG has no float samples here, so a 32-bit request is written as 16-bit.
    rows.sample = bits == 8 ? Sample::kUint8 : Sample::kUint16;
  } else if (format == FrameFormat::kTiff) {
    rows.format = "tiff";
    rows.sample = bits == 8 ? Sample::kUint8 : bits == 16 ? Sample::kUint16 : Sample::kFloat;
  } else {
    // OpenEXR holds half or float colour, premultiplied as compositing programs expect.
    rows.format = "openexr";
    // Half is the smallest sample used for OpenEXR, so both 8 and 16 bits end up there.
    rows.sample = bits == 32 ? Sample::kFloat : Sample::kHalf;
    rows.premultiplied = true;
    rows.color_interop_id = exr == ExrValues::kLinear ? "lin_rec709_scene" : "srgb_rec709_scene";
  }
  const bool premultiply = rows.premultiplied;
  const bool linear = format == FrameFormat::kExr && exr == ExrValues::kLinear;
  // Only v is captured by reference; the flags and the sample type are copied, so the callback
  // does not depend on this function's locals or on where the ImageRows lives.
  rows.fill = [&v, premultiply, linear, sample = rows.sample](int y, void* row) {
    switch (sample) {
      case Sample::kUint8:
        return Rgba8Row(v, y, static_cast<uint8_t*>(row));
      case Sample::kUint16:
        return Rgba16Row(v, y, static_cast<uint16_t*>(row));
      default:
        break;
    }
    // Half and float share this path: the row is filled with floats for both.
    auto* out = static_cast<float*>(row);
    if (!linear) return RgbaFloatRow(v, y, premultiply, out);
    // Straight colour to linear light, then premultiplied.
    RgbaFloatRow(v, y, false, out);
    // The order matters because the transfer is not linear: display 0.5 at alpha 0.5 becomes about
    // 0.214, then 0.107, whereas converting the already multiplied 0.25 would give about 0.051.
    // Alpha itself is left as it is.
    for (int x = 0; x < v.width; ++x, out += 4) {
      for (int c = 0; c < 3; ++c) {
        out[c] = static_cast<float>(LinearFromDisplay(out[c])) * (premultiply ? out[3] : 1.0f);
      }
    }
  };
  return true;
}

}  // namespace

bool WriteFrameImage(const PF_EffectWorld& world, const std::string& path, int bits,
                     std::string* error, ExrValues exr) {
  WorldView v;
  ImageRows rows;
  return FrameRows(world, path, bits, exr, &v, &rows, error) && WriteImageRows(path, rows, error);
}

bool WriteFrameImage(const PF_EffectWorld& world, PendingFile& file, int bits, std::string* error,
                     ExrValues exr) {
  WorldView v;
  ImageRows rows;
  if (!FrameRows(world, file.path(), bits, exr, &v, &rows, error)) return false;
  std::string why;
  // The writer gets the temporary name to write to, which is why the format comes from rows and
  // not from that name's extension.
  if (!WriteRowsInto(file.temp(), file.path(), rows, &why)) {
    file.Discard();
    *error = file.path() + ": cannot write" + (why.empty() ? std::string() : " (" + why + ")");
    return false;
  }
  return true;
}

bool WritePng(const std::string& path, const Rgba16Image& image, int bits, std::string* error) {
  const size_t w = static_cast<size_t>(image.width), h = static_cast<size_t>(image.height);
  // The sides are checked before the sample count, so w * h * 4 is evaluated only for positive,
  // bounded sizes.
  if ((bits != 8 && bits != 16) || image.width <= 0 || image.height <= 0 ||
      image.width > kMaxImageSide || image.height > kMaxImageSide ||
      image.rgba.size() != w * h * 4) {
    *error = path + ": no image to write (" + std::to_string(image.width) + " x " +
             std::to_string(image.height) + ", " + std::to_string(bits) + " bits)";
    return false;
  }
  ImageRows rows;
  rows.format = "png";
  rows.width = image.width;
  rows.height = image.height;
  rows.sample = bits == 8 ? Sample::kUint8 : Sample::kUint16;
  rows.fill = [&](int y, void* row) {
    const uint16_t* from = image.rgba.data() + static_cast<size_t>(y) * w * 4;
    if (bits == 16) {
      std::memcpy(row, from, w * 4 * sizeof(uint16_t));
      return;
    }
    auto* to = static_cast<uint8_t*>(row);
    // Adding half of 257 before dividing rounds to the nearest: 128 gives 0, 129 gives 1 and 65535
    // gives 255. The sum is computed as int, so it cannot wrap at 16 bits.
    for (size_t i = 0; i < w * 4; ++i) to[i] = static_cast<uint8_t>((from[i] + 128) / 257);
  };
  return WriteImageRows(path, rows, error);
}

}  // namespace tavro::host
