// Rendered frames and images to files: the format a file name asks for, one frame written as
// an image by its extension (PNG, TIFF, OpenEXR), and images written row by row through
// OpenImageIO. Every file appears whole or not at all (WriteFileAtomically).
#pragma once

#include <functional>
#include <string>

#include "host/core/files.h"
#include "host/pixels/image.h"
#include "hostapi/pf_world.h"

namespace tavro::host {

enum class FrameFormat { kPng, kTiff, kExr, kMp4, kMov };

// The format a file name asks for. False with *error naming the extension when no format
// goes by it.
[[nodiscard]] bool FrameFormatOf(const std::string& path, FrameFormat* format, std::string* error);

inline bool IsMovie(FrameFormat format) {
  return format == FrameFormat::kMp4 || format == FrameFormat::kMov;
}

// What an OpenEXR frame holds. kLinear: linear light, as every compositing program reads
// an OpenEXR file: the sRGB transfer is removed from the world's display-coded colour
// (LinearFromDisplay, values above 1 and below 0 included), labelled "lin_rec709_scene".
// kDisplay: the world's values as they are, labelled "srgb_rec709_scene". Both carry BT.709
// chromaticities (D65) and premultiplied colour.
enum class ExrValues { kLinear, kDisplay };

// Writes one frame as an image in the format of path's extension at `bits` per channel
// (8 or 16; 32 keeps float values where the format can). False with *error naming path when
// it cannot be written.
[[nodiscard]] bool WriteFrameImage(const PF_EffectWorld& world, const std::string& path, int bits,
                                   std::string* error, ExrValues exr = ExrValues::kLinear);
// The same into file, begun for the frame's path (whose extension names the format): the
// frame goes into its temporary file, and the caller commits it (a render commits its frames
// in frame order). False with *error naming the path; the temporary file is then removed.
[[nodiscard]] bool WriteFrameImage(const PF_EffectWorld& world, PendingFile& file, int bits,
                                   std::string* error, ExrValues exr = ExrValues::kLinear);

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
  // OpenEXR's colour interoperability name ("lin_rec709_scene"), written with BT.709
  // chromaticities; none when empty.
  std::string color_interop_id;
  std::function<void(int y, void* row)> fill;
};

// False with *error naming path when it cannot be written.
[[nodiscard]] bool WriteImageRows(const std::string& path, const ImageRows& rows,
                                  std::string* error);

// Writes image as an RGBA PNG of 8 or 16 bits per channel (8 bits: each value rounded to
// the nearest of v * 257). False with *error naming path when it cannot be written.
[[nodiscard]] bool WritePng(const std::string& path, const Rgba16Image& image, int bits,
                            std::string* error);

}  // namespace tavro::host
