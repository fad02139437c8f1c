#include "tools/frame_names.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "host/core/text.h"

namespace tavro::tool {
namespace {

namespace fs = std::filesystem;

// The longest file name the folder's file system takes (the nearest folder that exists
// answers for one still to be made).
size_t NameMax(const std::string& folder) {
  fs::path p = folder.empty() ? fs::path(".") : fs::path(folder);
  std::error_code ec;
  while (!p.empty() && !fs::is_directory(p, ec)) p = p.parent_path();
  if (p.empty()) p = ".";
  errno = 0;
  const long n = pathconf(p.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<size_t>(n) : 255;
}

}  // namespace

bool FrameNames::Read(const std::string& output, const std::string& prefix, bool prefix_given,
                      const std::vector<long long>& frames, std::string* error) {
  const std::string quoted = host::Quote(output);
  if (output.empty()) {
    *error = "-o: the name is empty";
    return false;
  }
  const fs::path out(output);
  const std::string name = out.filename().string();
  const size_t hashes = name.find('#');
  const size_t percent = name.find('%');
  std::error_code ec;
  const bool is_folder =
      fs::is_directory(out, ec) || output.back() == '/' ||
      (!out.has_extension() && hashes == std::string::npos && percent == std::string::npos);
  host::FrameFormat format{};
  std::string why;
  if (!is_folder && !host::FrameFormatOf(output, &format, &why)) {
    *error = "-o " + quoted + ": " + why + " (a folder's name ends with /)";
    return false;
  }
  if (output.find('#') != std::string::npos && hashes == std::string::npos) {
    *error =
        "-o " + quoted + ": the frame number's place (#) belongs in the file name, not a folder";
    return false;
  }
  if (prefix_given && !is_folder) {
    *error = "--prefix: names frames in a folder; -o " + quoted + " names the files itself";
    return false;
  }
  if (is_folder) {
    // -o DIR: DIR/PREFIX_NNNNN.png
    if (prefix.find('/') != std::string::npos || prefix == "." || prefix == "..") {
      *error = "--prefix " + host::Quote(prefix) +
               ": a prefix names files in the -o folder and holds no folder (put it in -o)";
      return false;
    }
    folder_ = output;
    before_ = prefix + "_";
    after_ = ".png";
    digits_ = 5;
    format_ = host::FrameFormat::kPng;
  } else {
    format_ = format;
    folder_ = out.parent_path().string();
    if (movie()) {
      numbered_ = false;
      before_ = name;
    } else if (hashes != std::string::npos) {
      const size_t end = name.find_first_not_of('#', hashes);
      if (name.find('#', end) != std::string::npos || percent != std::string::npos) {
        *error = "-o " + quoted + ": one place for the frame number (####, or %04d), not two";
        return false;
      }
      before_ = name.substr(0, hashes);
      after_ = name.substr(end);
      digits_ = static_cast<int>(end - hashes);
    } else if (percent != std::string::npos) {
      // %d or %0Nd, and no other conversion.
      size_t at = percent + 1;
      int width = 0;
      if (at < name.size() && name[at] == '0') {
        ++at;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9' && width < 100)
          width = width * 10 + (name[at++] - '0');
      }
      if (at >= name.size() || name[at] != 'd' || width > 18 ||
          name.find('%', at) != std::string::npos) {
        *error = "-o " + quoted + ": the frame number's place is %d or %0Nd (such as %04d)";
        return false;
      }
      before_ = name.substr(0, percent);
      after_ = name.substr(at + 1);
      digits_ = width;
    } else {
      if (frames.size() > 1) {
        *error = "-o " + quoted + ": one file for " + std::to_string(frames.size()) +
                 " frames; put the frame number's place in the name (ring.####.png or "
                 "ring.%04d.png) or give a folder";
        return false;
      }
      numbered_ = false;
      before_ = name;
    }
  }
  if (folder_.empty()) folder_ = ".";
  // Every name is checked now, not when its frame has rendered.
  const size_t name_max = NameMax(folder_);
  for (long long f : frames) {
    const std::string file = fs::path(Path(f)).filename().string();
    if (file.size() > name_max) {
      *error = (prefix_given ? "--prefix: " : "-o " + quoted + ": ") + "the file name " +
               host::Quote(file.substr(0, 40)) + "... is " + std::to_string(file.size()) +
               " bytes, longer than the file system's " + std::to_string(name_max);
      return false;
    }
    if (Path(f).size() >= PATH_MAX) {
      *error = "-o " + quoted + ": the path of frame " + std::to_string(f) + " is longer than " +
               std::to_string(PATH_MAX - 1) + " bytes";
      return false;
    }
    if (!numbered_) break;
  }
  return true;
}

std::string FrameNames::Path(long long frame) const {
  std::string file = before_;
  if (numbered_) {
    char number[32];
    std::snprintf(number, sizeof number, "%0*lld", digits_, frame);
    file += number;
    file += after_;
  }
  return (fs::path(folder_) / file).string();
}

}  // namespace tavro::tool
