// Rendered frames to files: one image per frame (PNG, TIFF, OpenEXR) or one movie (MP4,
// QuickTime), the format named by the file name's extension.
#pragma once

#include <memory>
#include <string>

#include "hostapi/pf_world.h"

namespace tavro::host {

enum class FrameFormat { kPng, kTiff, kExr, kMp4, kMov };

// The format a file name asks for. False with *error naming the extension when no format
// goes by it.
bool FrameFormatOf(const std::string& path, FrameFormat* format, std::string* error);

inline bool IsMovie(FrameFormat format) {
  return format == FrameFormat::kMp4 || format == FrameFormat::kMov;
}

// Writes one frame as an image in the format of path's extension at `bits` per channel
// (8 or 16; 32 keeps float values where the format can). The file appears whole or not at
// all. False with *error naming path when it cannot be written.
bool WriteFrameImage(const PF_EffectWorld& world, const std::string& path, int bits,
                     std::string* error);

// A movie written frame by frame, in frame order, under a temporary name that becomes path
// only when Finish succeeds; a writer destroyed before that removes what it wrote.
class MovieWriter {
 public:
  struct Settings {
    int width = 0;
    int height = 0;
    // The composition's frame rate as a ratio: time_scale / frame_duration frames a second
    // (30000 / 1001 for 29.97).
    A_u_long time_scale = 30;
    A_long frame_duration = 1;
    // The encoder by its FFmpeg name when not the format's own: .mp4 is H.264 (libx264,
    // yuv420p, so an even width and height, shown over black), .mov ProRes 4444 with alpha
    // (prores_ks, yuva444p10le), or lossless QuickTime Animation with alpha (qtrle, argb)
    // where the libraries have no ProRes encoder. A codec named here takes the pixel format
    // it holds RGBA best in.
    std::string codec;
  };
  // Null with *error when the format is not a movie, its codec is missing or the file cannot
  // be created. Frames go to a temporary file beside path; Finish gives it path's name, and a
  // writer destroyed unfinished (or failing) removes it, so no partial movie is left.
  static std::unique_ptr<MovieWriter> Open(const std::string& path, FrameFormat format,
                                           const Settings& settings, std::string* error);
  virtual ~MovieWriter() = default;

  virtual bool Append(const PF_EffectWorld& frame, std::string* error) = 0;
  virtual bool Finish(std::string* error) = 0;
};

}  // namespace tavro::host
