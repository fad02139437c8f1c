/*
 * Holds one descriptor and the first error met on it. Once err_ is set, WriteAt writes nothing
 * more and Close returns false even if closing works. The order is Open, any number of WriteAt
 * calls, Close, then Reason if Close returned false.
 */
#include "host/media/checked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavro::host {

CheckedFile::~CheckedFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool CheckedFile::Open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
  if (fd_ < 0) err_ = errno;
  return fd_ >= 0;
}

bool CheckedFile::WriteAt(const void* data, size_t size, int64_t offset) {
  if (fd_ < 0 && err_ == 0) err_ = EBADF;
  const auto* p = static_cast<const char*>(data);
  while (err_ == 0 && size > 0) {
    const ssize_t n = ::pwrite(fd_, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of nothing at all is a disk that takes no more.
      err_ = n < 0 ? errno : ENOSPC;
      break;
    }
    // pwrite may take fewer bytes than asked: if it takes 10 of 100, the next turn asks for 90 at
    // offset + 10.
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return err_ == 0;
}

size_t CheckedFile::ReadAt(void* data, size_t size, int64_t offset) const {
  if (fd_ < 0) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, static_cast<char*>(data) + done, size - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

int64_t CheckedFile::Size() const {
  struct stat st {};
  return fd_ >= 0 && fstat(fd_, &st) == 0 ? st.st_size : 0;
}

bool CheckedFile::Close() {
  if (fd_ >= 0 && ::close(fd_) != 0 && err_ == 0) err_ = errno;
  // Keeps the destructor from closing the same number again, which may by then belong to another
  // file.
  fd_ = -1;
  return err_ == 0;
}

std::string CheckedFile::Reason() const { return err_ == 0 ? "" : std::strerror(err_); }

}  // namespace tavro::host
