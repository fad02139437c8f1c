// Reading files named by users: modules, project files and layer images. Only regular files
// are read: a FIFO would block for ever, a device would never end, and a folder is no file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tavro::host {

// Opens path for reading when it is a regular file of at most max_bytes, without blocking on
// a FIFO on the way. Null with *error ("PATH: not a regular file (a folder)", "PATH: cannot
// open (No such file or directory)", "PATH: too large: ...") otherwise.
std::FILE* OpenRegularFile(const std::string& path, std::uintmax_t max_bytes, std::string* error);

// The whole of path, read through OpenRegularFile.
bool ReadRegularFile(const std::string& path, std::uintmax_t max_bytes, std::string* bytes,
                     std::string* error);

}  // namespace tavro::host
