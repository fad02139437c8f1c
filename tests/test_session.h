// An effect instance on the module under test, without a project: the module loaded, global
// setup and parameter setup done, as most tests of the host and the module start.
#pragma once

#include <memory>
#include <string>

#include "host/session/session.h"

namespace tavro::test {

inline std::unique_ptr<host::Session> OpenSession(std::string* error) {
  host::SessionOptions options;
  options.module_path = TAVRO_MODULE_PATH;
  return host::Session::Open(options, error);
}

}  // namespace tavro::test
