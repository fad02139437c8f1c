/*
 * Finds the files behind a numbered name pattern and maps composition frames to them.
 * FindImageSequence splits the name at its pattern, lists the folder and accepts the result only
 * if the numbers have no gap. NumberAt then relies on this: it turns a frame into a number within
 * first .. last, and FileOf turns that number into a path.
 */
#include "host/media/image_sequence.h"

#include <cctype>
#include <filesystem>
#include <set>
#include <system_error>

namespace tavro::host {
namespace {

namespace fs = std::filesystem;

// The number pattern in a file name: where it starts, how long it is and its width.
struct Pattern {
  size_t at = std::string::npos;
  size_t length = 0;
  int digits = 0;
};

// Looks for '#' first and for '%' only without one. "a.####.png" gives at 2, length 4, digits 4,
// and "%04d" the same width. "%d" has width 0, while "%4d" is passed over because it would pad
// with spaces.
Pattern FindPattern(const std::string& name) {
  Pattern p;
  const size_t hash = name.find('#');
  if (hash != std::string::npos) {
    size_t end = hash;
    while (end < name.size() && name[end] == '#') ++end;
    return {hash, end - hash, static_cast<int>(end - hash)};
  }
  for (size_t i = name.find('%'); i != std::string::npos; i = name.find('%', i + 1)) {
    size_t j = i + 1;
    int width = 0;
    const bool zero = j < name.size() && name[j] == '0';
    if (zero) ++j;
    // The bound on width keeps a long run of digits from overflowing the int.
    while (j < name.size() && std::isdigit(static_cast<unsigned char>(name[j])) && width < 100) {
      width = width * 10 + (name[j] - '0');
      ++j;
    }
    if (j < name.size() && name[j] == 'd' && (zero || width == 0)) {
      return {i, j + 1 - i, width};
    }
  }
  return p;
}

// The number a file name holds in place of the pattern, or -1 when it is not one of them:
// digits only, zero-padded to the width, and no longer unless without a leading zero.
int64_t NumberIn(const std::string& name, const ImageSequence& s) {
  if (name.size() <= s.prefix.size() + s.suffix.size() ||
      name.compare(0, s.prefix.size(), s.prefix) != 0 ||
      name.compare(name.size() - s.suffix.size(), s.suffix.size(), s.suffix) != 0) {
    return -1;
  }
  const std::string digits =
      name.substr(s.prefix.size(), name.size() - s.prefix.size() - s.suffix.size());
  // Eighteen digits fit an int64_t, so std::stoll below cannot throw.
  if (digits.empty() || digits.size() > 18) return -1;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
  }
  const size_t width = static_cast<size_t>(std::max(1, s.digits));
  // Accepts just the spelling FileOf would write, so no two names share a number: with width 4,
  // "0001" and "12345" pass, "01" and "01234" do not.
  if (digits.size() < width || (digits.size() > width && digits[0] == '0')) return -1;
  return std::stoll(digits);
}

}  // namespace

std::string ImageSequence::FileOf(int64_t number) const {
  std::string n = std::to_string(number);
  if (static_cast<int>(n.size()) < digits) n.insert(0, static_cast<size_t>(digits) - n.size(), '0');
  const std::string name = prefix + n + suffix;
  return folder.empty() ? name : (fs::path(folder) / name).string();
}

int64_t ImageSequence::NumberAt(int64_t frame) const {
  const int64_t n = frame + offset;
  if (n >= first && n <= last) return n;
  if (!loop) return n < first ? first : last;
  const int64_t count = Count();
  // Adding count before the second % lifts the negative remainder C++ gives before the start. For
  // files 1 .. 4, n = 0 gives (-1 + 4) % 4 = 3, so file 4. Count() must not be zero.
  return first + ((n - first) % count + count) % count;
}

bool IsSequencePattern(const std::string& path) {
  return FindPattern(fs::path(path).filename().string()).at != std::string::npos;
}

bool FindImageSequence(const std::string& pattern, ImageSequence* sequence, std::string* error) {
  const fs::path path(pattern);
  const std::string name = path.filename().string();
  const Pattern p = FindPattern(name);
  if (p.at == std::string::npos) {
    *error = pattern + ": no frame number pattern (#### or %04d) in the file name";
    return false;
  }
  ImageSequence s;
  s.folder = path.parent_path().string();
  s.prefix = name.substr(0, p.at);
  s.suffix = name.substr(p.at + p.length);
  s.digits = p.digits;
  if (s.suffix.find('#') != std::string::npos || FindPattern(s.suffix).at != std::string::npos) {
    *error = pattern + ": the file name holds more than one frame number pattern";
    return false;
  }
  std::error_code ec;
  std::set<int64_t> numbers;
  for (fs::directory_iterator it(s.folder.empty() ? fs::path(".") : fs::path(s.folder), ec), end;
       !ec && it != end; it.increment(ec)) {
    const int64_t n = NumberIn(it->path().filename().string(), s);
    if (n >= 0) numbers.insert(n);
  }
  if (ec) {
    *error = pattern + ": cannot list the folder " + (s.folder.empty() ? "." : s.folder) + " (" +
             ec.message() + ")";
    return false;
  }
  if (numbers.empty()) {
    *error = pattern + ": no file of the sequence is there";
    return false;
  }
  s.first = *numbers.begin();
  s.last = *numbers.rbegin();
  // The set is sorted and holds no duplicates, so its size equals Count() exactly when no number
  // is missing.
  if (static_cast<int64_t>(numbers.size()) != s.Count()) {
    int64_t missing = s.first;
    while (numbers.count(missing) != 0) ++missing;
    *error = pattern + ": " + s.FileOf(missing) + " is missing from the sequence " +
             fs::path(s.FileOf(s.first)).filename().string() + " .. " +
             fs::path(s.FileOf(s.last)).filename().string();
    return false;
  }
  // Copied field by field so that the caller's offset, offset_given and loop stay as they were.
  sequence->folder = s.folder;
  sequence->prefix = s.prefix;
  sequence->suffix = s.suffix;
  sequence->digits = s.digits;
  sequence->first = s.first;
  sequence->last = s.last;
  return true;
}

}  // namespace tavro::host
