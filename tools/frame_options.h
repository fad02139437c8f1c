// The options `tavro render` and `tavro plan` share: which frames, at what quality and
// downsampling, through which protocol, and the host version the module is told. One parser
// for both commands, so that each bad value gets the same message in either.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "host/core/module.h"
#include "host/project/project.h"
#include "host/render/renderer.h"
#include "hostapi/pf_types.h"

namespace tavro::tool {

// The options as typed; AddFrameOptions fills them in.
struct FrameOptions {
  std::string frame;
  std::string frames;
  std::string quality = "high";
  std::string downsample = "1";
  std::string protocol = "smart";
  std::string module = host::DefaultModulePath();
  std::string host_version = "13.28";
  // Whether --frame and --frames were given at all: an empty value is refused, not read as
  // "no frames asked for".
  CLI::Option* frame_option = nullptr;
  CLI::Option* frames_option = nullptr;
};

// What the options read as.
struct FrameChoice {
  // The frames asked for, ascending, each once; empty when neither option was given.
  std::vector<long long> frames;
  bool high_quality = true;
  int downsample_x = 1;
  int downsample_y = 1;
  host::Protocol protocol = host::Protocol::kSmart;
  PF_SpecVersion version{};
};

// At most this many frames in one run.
inline constexpr size_t kMaxFrames = 100000;

// --frame, --frames, --quality, --downsample, --module and --host-version, and --protocol
// when with_protocol. frames_help describes what is rendered when no frame is named.
void AddFrameOptions(CLI::App* command, FrameOptions* options, bool with_protocol,
                     const std::string& frames_help);

// False with *error ("--frames \"1-\": ...") for the first option that does not read.
[[nodiscard]] bool ReadFrameOptions(const FrameOptions& options, FrameChoice* choice,
                                    std::string* error);

// A frame list as renderers take it: N, A-B (both ends included), A-BxS (every S-th frame
// from A), and lists of these separated by commas ("1,5,10-20", "0-59x2"); negative frames
// are allowed ("-5--2"). Ascending, each frame once. False with *error saying what does not
// read.
[[nodiscard]] bool ParseFrameList(const std::string& text, std::vector<long long>* frames,
                                  std::string* error);

// False with *error naming the first frame of frames the composition does not hold.
[[nodiscard]] bool FramesInComposition(const std::vector<long long>& frames,
                                       const host::Composition& c, std::string* error);

}  // namespace tavro::tool
