// A file written through descriptors whose every result is looked at: the image libraries
// write through it (an OpenImageIO IOProxy, a Cairo stream), so that a full disk or a file
// size limit that cuts the file anywhere, its last bytes included, is seen as a failure.
// The libraries' own file writing trusts fwrite and fclose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavro::host {

class CheckedFile {
 public:
  CheckedFile() = default;
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;
  ~CheckedFile();

  // Opens an existing file (the atomic writer's temporary one) for writing from its start.
  [[nodiscard]] bool Open(const std::string& path);
  // All of size bytes at offset, or false with the first failure kept. Nothing is written
  // after a failure.
  bool WriteAt(const void* data, size_t size, int64_t offset);
  size_t ReadAt(void* data, size_t size, int64_t offset) const;
  int64_t Size() const;
  // Closes the file; false when any write or the close failed.
  [[nodiscard]] bool Close();
  bool failed() const { return err_ != 0; }
  // The system's reason for the first failure ("No space left on device"), or empty.
  std::string Reason() const;

 private:
  int fd_ = -1;
  int err_ = 0;
};

}  // namespace tavro::host
