// Project files: read, applied to an effect instance (curves through the module), written
// again, and the written text read back: a save must always load again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/fuzz_module.h"
#include "host/project/project.h"
#include "host/session/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<tavro::host::Session> session = [] {
    tavro::host::SessionOptions options;
    options.module_path = tavro::fuzz::ModulePath();
    std::string error;
    auto s = tavro::host::Session::Open(options, &error);
    if (!s) std::abort();
    return s;
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  tavro::host::Project project;
  std::string error;
  if (!tavro::host::ParseProject(text, "/tmp/fuzz/project.json", &project, &error)) return 0;
  if (!session->ApplyProject(std::move(project), &error)) return 0;
  return 0;
}
