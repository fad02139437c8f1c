/*
 * Opens and reads regular files within a size limit, and replaces files through a temporary one.
 * ReadRegularFile gets its stream from OpenRegularFile and counts the bytes again as they arrive.
 * For writing, the overload taking bytes wraps them in a writer for the other overload, which
 * takes a PendingFile through Begin, the writer and Commit. A PendingFile's state is its temporary
 * name and whether it was flushed; an empty name means there is nothing to remove.
 */
#include "host/core/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tavro::host {
namespace {

#if !defined(_WIN32)
std::string Kind(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR:
      return "a folder";
    case S_IFIFO:
      return "a FIFO";
    case S_IFSOCK:
      return "a socket";
    case S_IFCHR:
    case S_IFBLK:
      return "a device";
    default:
      return "not a file";
  }
}
#endif

}  // namespace

std::FILE* OpenRegularFile(const std::string& path, std::uintmax_t max_bytes, std::string* error) {
  // c_str() ends at the first NUL, so the system would open a shorter name than the one given.
  if (path.find('\0') != std::string::npos) {
    *error = path.substr(0, path.find('\0')) + ": cannot open (the name holds a NUL character)";
    return nullptr;
  }
#if defined(_WIN32)
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) {
    *error = path + ": cannot open (no such file)";
    return nullptr;
  }
  if (!std::filesystem::is_regular_file(status)) {
    *error = path + ": not a regular file (" +
             (std::filesystem::is_directory(status) ? "a folder" : "a device") + ")";
    return nullptr;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = path + ": cannot open (" + std::strerror(errno) + ")";
    return nullptr;
  }
  struct _stat64 st {};
  const bool sized = _fstat64(_fileno(file), &st) == 0;
  const uint64_t size = sized ? static_cast<uint64_t>(st.st_size) : 0;
#else
  // O_NONBLOCK makes opening a FIFO without a writer return at once; it is cleared again
  // before the regular file is read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = path + ": cannot open (" + std::strerror(errno) + ")";
    return nullptr;
  }
  struct stat st {};
  // The open descriptor is examined, not the path, so the file checked is the very one that is
  // read, even if the name is pointed elsewhere meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = path + ": not a regular file (" + Kind(st.st_mode) + ")";
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    *error = path + ": cannot open (" + std::strerror(errno) + ")";
    // fdopen takes over the descriptor only when it succeeds; until then it must be closed by
    // hand, and afterwards fclose does it.
    close(fd);
    return nullptr;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
#endif
  if (size > max_bytes) {
    *error = path + ": too large: " + std::to_string(size) + " bytes, at most " +
             std::to_string(max_bytes);
    std::fclose(file);
    return nullptr;
  }
  return file;
}

// *bytes is assigned only on success; after a failure it still holds what the caller had in it.
bool ReadRegularFile(const std::string& path, std::uintmax_t max_bytes, std::string* bytes,
                     std::string* error) {
  std::FILE* file = OpenRegularFile(path, max_bytes, error);
  if (file == nullptr) return false;
  std::string read;
  char buffer[1 << 16];
  // With a limit of 100000, two full buffers bring the size to 131072 and the loop stops there: it
  // overshoots by at most one buffer, enough for the check below to see it.
  size_t n = 0;
  // The size was checked when the file was opened; a file growing while it is read is held
  // to the same bound.
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && read.size() <= max_bytes)
    read.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    *error = path + ": cannot read (" + std::strerror(errno) + ")";
    return false;
  }
  if (read.size() > max_bytes) {
    *error = path + ": too large: more than " + std::to_string(max_bytes) + " bytes";
    return false;
  }
  *bytes = std::move(read);
  return true;
}

#if !defined(_WIN32)
bool PendingFile::Begin(const std::string& path, std::string* error) {
  // An object used again first removes the temporary file of an unfinished earlier write.
  Discard();
  const std::filesystem::path target(path);
  std::filesystem::path folder = target.parent_path();
  // A bare name such as "out.json" has no parent, so the current folder is used. The temporary
  // file must share the target's folder because rename cannot cross file systems.
  if (folder.empty()) folder = ".";
  std::string temp = (folder / ".tavro-save.XXXXXX").string();
  // mkstemp creates the file under a name not yet taken and writes that name over the XXXXXX in
  // temp.
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = path + ": cannot write in " + folder.string() + " (" + std::strerror(errno) + ")";
    return false;
  }
  // mkstemp's file is its owner's alone; what the host writes is readable as any file is.
  struct stat old {};
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
  // fchmod ignores the umask, so a new file gets exactly 0644.
  fchmod(fd, stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
  close(fd);
  // Set only once the file exists, so a failed Begin leaves temp() empty.
  path_ = path;
  temp_ = std::move(temp);
  return true;
}

bool PendingFile::Sync(std::string* error) {
  // Written by name, so reopened to flush what the writer left in the file system's cache.
  int err = temp_.empty() ? ENOENT : 0;
  const int sync_fd = err != 0 ? -1 : open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (err == 0 && sync_fd < 0) {
    err = errno;
  } else if (sync_fd >= 0) {
    if (fsync(sync_fd) != 0) err = errno;
    close(sync_fd);
  }
  if (err != 0) {
    // The reason is already in err, since removing the file may overwrite errno.
    Discard();
    *error = std::strerror(err);
    return false;
  }
  // From here Commit skips the flush, so nothing more may be written to the temporary file.
  synced_ = true;
  return true;
}

bool PendingFile::Commit(std::string* error) {
  if (!synced_ && !Sync(error)) return false;
  // rename swaps the name in one step: a reader opening path gets the old file or the complete new
  // one.
  if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    Discard();
    *error = std::strerror(err);
    return false;
  }
  // The temporary name no longer exists; clearing it keeps the destructor's Discard from removing
  // anything.
  temp_.clear();
  synced_ = false;
  return true;
}

void PendingFile::Discard() {
  if (!temp_.empty()) std::remove(temp_.c_str());
  temp_.clear();
  synced_ = false;
}

bool WriteFileAtomically(const std::string& path, const FileWriter& write, std::string* error) {
  if (path.empty()) {
    *error = "cannot save: the file name is empty";
    return false;
  }
  // Each early return below destroys this object, which removes the temporary file.
  PendingFile file;
  if (!file.Begin(path, error)) return false;
  std::string why;
  // The writer reports its reason alone in why; the path is put in front here.
  if (!write(file.temp(), &why)) {
    *error = path + ": cannot write" + (why.empty() ? std::string() : " (" + why + ")");
    return false;
  }
  if (!file.Commit(&why)) {
    *error = path + ": cannot write (" + why + ")";
    return false;
  }
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error) {
  return WriteFileAtomically(
      path,
      [&bytes](const std::string& temp, std::string* why) {
        // No O_CREAT: Begin has already made the file, with its permissions set.
        const int fd = open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
          *why = std::strerror(errno);
          return false;
        }
        int err = 0;
        size_t done = 0;
        while (err == 0 && done < bytes.size()) {
          // write may take only part: if 4 of 10 bytes go out, the next call starts at byte 4 with
          // 6 left.
          const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
          if (n < 0 && errno == EINTR) continue;
          // A write of 0 bytes counts as EIO, or the loop would never end.
          if (n <= 0) err = n < 0 ? errno : EIO;
          if (n > 0) done += static_cast<size_t>(n);
        }
        // close can report a write error that was held back, so it counts too, but an earlier
        // error is kept.
        if (close(fd) != 0 && err == 0) err = errno;
        if (err != 0) *why = std::strerror(err);
        return err == 0;
      },
      error);
}
#endif

}  // namespace tavro::host
