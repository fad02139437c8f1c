// The module the fuzz targets load: the one built beside them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/core/module.h"

namespace tavro::fuzz {

inline std::string ModulePath() { return TAVRO_MODULE_PATH; }

inline const host::Module& Module() {
  static const std::unique_ptr<host::Module> module = [] {
    std::string error;
    auto m = host::Module::Load(ModulePath(), &error);
    if (!m) {
      std::fprintf(stderr, "cannot load the module: %s\n", error.c_str());
      std::abort();
    }
    return m;
  }();
  return *module;
}

}  // namespace tavro::fuzz
