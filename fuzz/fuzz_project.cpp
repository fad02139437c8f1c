// Project files: read, applied to an effect instance (curves through the module), saved, and
// the saved text read and applied again: a save must always load again, to the same values,
// so saving it once more writes the very same text.
#include <png.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz/fuzz_module.h"
#include "host/project/project.h"
#include "host/session/session.h"

namespace {

// A folder with the project's name in it and a small image beside it ("dot.png"), so that
// image layers load too.
std::string ProjectPath() {
  const std::string dir = "/tmp/tavro_fuzz_project_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const uint8_t pixels[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 9, 9, 9};
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 2;
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, (dir + "/dot.png").c_str(), 0, pixels, 0, nullptr))
    std::abort();
  return dir + "/project.json";
}

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tavro::host::CurveForm;
  static const std::string path = ProjectPath();
  // Held loaded for the whole run: each session's load then only counts up, and its unload
  // never unmaps the module's coverage counters while libFuzzer reads them.
  static const tavro::host::Module& keep_loaded = tavro::fuzz::Module();
  (void)keep_loaded;
  const std::string text(reinterpret_cast<const char*>(data), size);
  tavro::host::Project project;
  std::string error;
  if (!tavro::host::ParseProject(text, path, &project, &error)) return 0;
  // A session of its own, as the tool opens one for each project: values a project leaves
  // out are the defaults, not what an earlier input left.
  tavro::host::SessionOptions options;
  options.module_path = tavro::fuzz::ModulePath();
  const std::unique_ptr<tavro::host::Session> session = tavro::host::Session::Open(options, &error);
  if (!session) Fail("cannot open a session", error);
  if (!session->ApplyProject(std::move(project), &error)) return 0;

  const CurveForm forms[] = {CurveForm::kPoints, CurveForm::kHex, CurveForm::kBase64};
  const CurveForm form = forms[size % 3];
  std::string saved, again;
  if (!session->SaveText(path, form, &saved, &error)) Fail("a loaded project does not save", error);
  tavro::host::Project reloaded;
  if (!tavro::host::ParseProject(saved, path, &reloaded, &error))
    Fail("a saved project does not parse again", error + "\n" + saved);
  if (!session->ApplyProject(std::move(reloaded), &error))
    Fail("a saved project does not apply again", error + "\n" + saved);
  if (!session->SaveText(path, form, &again, &error))
    Fail("a reloaded project does not save", error);
  if (again != saved) Fail("saved again, a project changes", saved + "\n---- then ----\n" + again);
  return 0;
}
