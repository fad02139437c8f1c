/*
 * Flushes standard output and turns a failed write into an error text, with the system's reason
 * when errno holds one.
 */
#include "tools/report/output.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace tavro::tool {

bool OutputWritten(std::string* error) {
  std::cout.flush();
  if (std::cout) return true;
  *error = std::string("cannot write the output (") +
           (errno != 0 ? std::strerror(errno) : "write failed") + ")";
  return false;
}

}  // namespace tavro::tool
