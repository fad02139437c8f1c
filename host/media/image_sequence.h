// Numbered image files as one animated layer: "stars.####.png" names stars.0001.png,
// stars.0002.png and so on ("%04d" says the same). Frame N of the composition shows file
// number N + offset (by default the first file's number, so that frame 0 shows the first
// file); past either end the sequence holds its first or last file, or loops.
#pragma once

#include <cstdint>
#include <string>

namespace tavro::host {

struct ImageSequence {
  std::string folder;  // where the files are ("" for the current folder)
  std::string prefix;  // the file name before the number
  std::string suffix;  // and after it
  int digits = 0;      // the number's width, zero-padded; longer numbers are written whole
  int64_t first = 0;   // the numbers found, every one between them present
  int64_t last = -1;
  int64_t offset = 0;  // file number shown at frame 0: the first file's unless given
  bool offset_given = false;
  bool loop = false;  // past the ends: wrap around rather than hold

  int64_t Count() const { return last - first + 1; }
  std::string FileOf(int64_t number) const;
  // The file number frame shows.
  int64_t NumberAt(int64_t frame) const;
};

// Whether a path's file name holds a number pattern: a run of '#' or a "%0Nd" (or "%d").
bool IsSequencePattern(const std::string& path);

// Finds the files of pattern (a path with a number pattern in its file name). False with
// *error when the folder cannot be listed, no file matches, or a number between the first
// and the last is missing (named).
[[nodiscard]] bool FindImageSequence(const std::string& pattern, ImageSequence* sequence,
                                     std::string* error);

}  // namespace tavro::host
