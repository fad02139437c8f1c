// The module under test, loaded once per test program from the build tree.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/core/module.h"

namespace tavro::test {

// Aborts the program when the module cannot be loaded: no test means anything without it.
inline const host::Module& BuiltModule() {
  static const std::unique_ptr<host::Module> module = [] {
    std::string error;
    auto m = host::Module::Load(TAVRO_MODULE_PATH, &error);
    if (!m) {
      std::fprintf(stderr, "cannot load the module: %s\n", error.c_str());
      std::abort();
    }
    return m;
  }();
  return *module;
}

}  // namespace tavro::test
