// Where `tavro render` puts its frames: -o DIR with --prefix (DIR/PREFIX_NNNNN.png), a
// pattern (-o out/ring.####.png, one # a digit, or out/ring.%04d.png), one file for one
// frame (-o still.png), or a movie (-o ring.mp4, ring.mov).
#pragma once

#include <string>
#include <vector>

#include "host/media/image_write.h"

namespace tavro::tool {

class FrameNames {
 public:
  // Reads -o and --prefix (prefix_given: --prefix was on the command line) for the frames
  // to render, and checks every name they make before anything is written: a prefix holds no
  // folder, a pattern has one place for the number, a name fits the file system. False with
  // *error naming the option.
  [[nodiscard]] bool Read(const std::string& output, const std::string& prefix, bool prefix_given,
                          const std::vector<long long>& frames, std::string* error);

  bool movie() const { return host::IsMovie(format_); }
  host::FrameFormat format() const { return format_; }
  // The folder the files go in (made if need be).
  const std::string& folder() const { return folder_; }
  // The file of frame (the movie for all of them).
  std::string Path(long long frame) const;

 private:
  std::string folder_;
  std::string before_, after_;  // the name around the frame number
  int digits_ = 5;
  bool numbered_ = true;
  host::FrameFormat format_ = host::FrameFormat::kPng;
};

}  // namespace tavro::tool
