// Reading files named by users (modules, project files and layer images) and writing the
// files the host makes. Only regular files are read: a FIFO would block for ever, a device
// would never end, and a folder is no file. Every file is written whole or not at all.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tavro::host {

// Opens path for reading when it is a regular file of at most max_bytes, without blocking on
// a FIFO on the way. Null with *error ("PATH: not a regular file (a folder)", "PATH: cannot
// open (No such file or directory)", "PATH: too large: ...") otherwise.
[[nodiscard]] std::FILE* OpenRegularFile(const std::string& path, std::uintmax_t max_bytes,
                                         std::string* error);

// The whole of path, read through OpenRegularFile.
[[nodiscard]] bool ReadRegularFile(const std::string& path, std::uintmax_t max_bytes,
                                   std::string* bytes, std::string* error);

#if !defined(_WIN32)
// Writes path without ever leaving a half-written file there: write(temp, error) fills a new
// file in the same folder (under a name of its own, so that a target name as long as the
// file system allows still works), which is then flushed to the disk and renamed over path.
// A file being replaced keeps its permissions; a new one gets 0644. On any failure the
// temporary file is removed, path is as it was, and *error names path. An empty path is
// refused.
using FileWriter = std::function<bool(const std::string& temp, std::string* error)>;

// A file made beside path under a temporary name, for a writer that keeps it open over many
// calls (a movie); WriteFileAtomically is built on it. Until Commit succeeds path is as it
// was, and the temporary file goes with the object.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() { Discard(); }

  // Makes the temporary file (permissions as path's when it exists, else 0644). False with
  // *error ("PATH: cannot write in FOLDER (...)") when none can be made.
  [[nodiscard]] bool Begin(const std::string& path, std::string* error);
  // The temporary file's name; empty before Begin and after Commit or Discard.
  const std::string& temp() const { return temp_; }
  // The file it becomes.
  const std::string& path() const { return path_; }
  // Flushes what was written to the temporary file to the disk, so that a Commit made later
  // (frames are committed in order, one at a time) is only the rename. False with *error the
  // system's reason alone; the temporary file is then removed.
  [[nodiscard]] bool Sync(std::string* error);
  // Flushes the temporary file to the disk (unless Sync did, after the last write) and renames
  // it over path. False with *error the system's reason alone (the caller names the file);
  // the temporary file is then removed.
  [[nodiscard]] bool Commit(std::string* error);
  void Discard();

 private:
  std::string path_, temp_;
  bool synced_ = false;
};
[[nodiscard]] bool WriteFileAtomically(const std::string& path, const FileWriter& write,
                                       std::string* error);
[[nodiscard]] bool WriteFileAtomically(const std::string& path, const std::string& bytes,
                                       std::string* error);
#endif

}  // namespace tavro::host
