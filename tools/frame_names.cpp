#include "tools/frame_names.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <unordered_map>

#include "host/core/text.h"

namespace tavro::tool {
namespace {

namespace fs = std::filesystem;

// The most digits a frame number's place may ask for: a long long has 19, and the number is
// formatted into a buffer of 32 bytes, so a wider place would be cut and name every frame
// alike.
constexpr int kMaxDigits = 18;

// The longest file name the folder's file system takes (the nearest folder that exists
// answers for one still to be made).
size_t NameMax(const std::string& folder) {
  fs::path p = folder.empty() ? fs::path(".") : fs::path(folder);
  // The error_code overload makes a path that cannot be examined count as no directory instead of
  // throwing.
  std::error_code ec;
  while (!p.empty() && !fs::is_directory(p, ec)) p = p.parent_path();
  // A relative path of which nothing exists climbs to an empty path, which means the current
  // folder.
  if (p.empty()) p = ".";
  errno = 0;
  const long n = pathconf(p.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 both on failure and for "no limit"; 255 serves for either.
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
  const bool existing_folder = fs::is_directory(out, ec);
  host::FrameFormat format{};
  std::string why;
  // A name with a movie's or an image's extension asks for that file: a folder of that name is
  // refused rather than filled with PNG frames, unless written as one (with a final /).
  if (existing_folder && output.back() != '/' && out.has_extension() &&
      host::FrameFormatOf(output, &format, &why)) {
    *error = "-o " + quoted + " names " +
             (host::IsMovie(format) ? std::string("a movie") : std::string("an image file")) +
             ", but it is a folder (to write frames into it, end the name with /)";
    return false;
  }
  const bool is_folder =
      existing_folder || output.back() == '/' ||
      (!out.has_extension() && hashes == std::string::npos && percent == std::string::npos);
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
      if (end - hashes > static_cast<size_t>(kMaxDigits)) {
        *error = "-o " + quoted + ": " + std::to_string(end - hashes) +
                 " # for the frame number's place, more than the " + std::to_string(kMaxDigits) +
                 " digits it may have";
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
      if (at >= name.size() || name[at] != 'd' || width > kMaxDigits ||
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
  // Every name is checked now, not when its frame has rendered: each fits the file system,
  // and no two frames share one, which would leave only the last of them.
  const size_t name_max = NameMax(folder_);
  std::unordered_map<std::string, long long> named;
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
    const auto [at, fresh] = named.emplace(Path(f), f);
    if (!fresh) {
      *error = "-o " + quoted + ": frames " + std::to_string(at->second) + " and " +
               std::to_string(f) + " would both be written to " + host::Quote(at->first);
      return false;
    }
  }
  return true;
}

std::string FrameNames::Path(long long frame) const {
  std::string file = before_;
  if (numbered_) {
    char number[32];
    // digits_ is a minimum width: with 5, frame 7 gives 00007, frame -12 gives -0012 and frame
    // 123456 keeps all six digits.
    std::snprintf(number, sizeof number, "%0*lld", digits_, frame);
    file += number;
    file += after_;
  }
  return (fs::path(folder_) / file).string();
}

}  // namespace tavro::tool
