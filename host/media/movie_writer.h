// Rendered frames to one movie (MP4, QuickTime) through FFmpeg's libraries: open with the
// size, the rate and the path, add frames in order, finish (or drop the writer to abort).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/media/image_write.h"
#include "hostapi/pf_world.h"

namespace tavro::host {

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
    // Asked before each frame and each packet when set (it may read what a signal handler
    // sets): once it says true, Append and Finish fail with "stopped", the writer removes
    // what it wrote when it goes, and a movie being replaced stays as it was. Finishing
    // flushes the encoder's delayed frames and can take a second or more, so a stop during
    // it counts.
    std::function<bool()> should_stop;
  };
  // Null with *error when the format is not a movie, its codec is missing or the file cannot
  // be created. Frames go to a temporary file beside path; Finish gives it path's name, and a
  // writer destroyed unfinished (or failing) removes it, so no partial movie is left.
  [[nodiscard]] static std::unique_ptr<MovieWriter> Open(const std::string& path,
                                                         FrameFormat format,
                                                         const Settings& settings,
                                                         std::string* error);
  virtual ~MovieWriter() = default;

  [[nodiscard]] virtual bool Append(const PF_EffectWorld& frame, std::string* error) = 0;
  [[nodiscard]] virtual bool Finish(std::string* error) = 0;
};

}  // namespace tavro::host
