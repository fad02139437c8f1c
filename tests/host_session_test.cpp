// One effect instance with a project applied: the frame the module is asked at, and saving.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "host/session/session.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<host::Session> Open(const std::string& project, std::string* error) {
  host::SessionOptions options;
  options.module_path = TAVRO_MODULE_PATH;
  if (project.empty()) return host::Session::Open(options, error);
  return host::Session::OpenProject(project, options, error);
}

TEST(HostSession, AFrameIsSetOnlyWhenTheModuleCanBeAskedForIt) {
  std::string error;
  auto s = Open(std::string(TAVRO_SOURCE_DIR) + "/examples/basic.json", &error);  // 30 fps
  ASSERT_TRUE(s) << error;
  ASSERT_TRUE(s->SetFrame(2147483647));
  for (double frame : {std::nan(""), 2147483648.0, -2147483649.0, 1e300}) {
    EXPECT_FALSE(s->SetFrame(frame)) << frame;
    EXPECT_EQ(s->Frame(), 2147483647) << frame;
  }
}

TEST(HostSession, ASessionWithoutAProjectHasNothingToSave) {
  std::string error;
  auto s = Open("", &error);
  ASSERT_TRUE(s) << error;
  const std::string path =
      (fs::path(::testing::TempDir()) / (std::to_string(getpid()) + "_nothing.json")).string();
  EXPECT_FALSE(s->Save(path, host::CurveForm::kPoints, &error));
  EXPECT_EQ(error, path + ": nothing to save: the session has no project");
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace tavro
