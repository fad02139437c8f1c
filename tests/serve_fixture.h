// The ring example served as `tavro serve` serves a project, for the tests of host/serve: a
// folder of the test's own with the example copied in, a live session on it with the module
// under test, and the app on that session behind a guard with the tests' token.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/serve/serve_app.h"

namespace tavro::test {

inline constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// The tests' token, and the port their requests name in Host.
inline host::serve::GuardOptions ServeGuard(int port) {
  host::serve::GuardOptions guard;
  guard.token = kToken;
  guard.port = port;
  return guard;
}

inline std::unique_ptr<host::serve::LiveSession> OpenLive(const std::string& project,
                                                          std::string* error) {
  host::SessionOptions options;
  options.module_path = TAVRO_MODULE_PATH;
  return host::serve::LiveSession::Open(project, options, error);
}

class ServeFixture : public ::testing::Test {
 protected:
  // The folder prefix_PID_TEST made anew (tests of several processes may share the temporary
  // folder), with the ring example in it as ring.json.
  void CopyRing(const std::string& prefix) {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           (prefix + "_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    project_ = (dir_ / "ring.json").string();
    std::filesystem::copy_file(std::filesystem::path(TAVRO_SOURCE_DIR) / "examples" / "ring.json",
                               project_);
  }
  // The project opened live and the app on it; a fatal failure when it does not open.
  void OpenApp(const host::serve::GuardOptions& guard) {
    std::string error;
    live_ = OpenLive(project_, &error);
    ASSERT_TRUE(live_) << error;
    app_ = std::make_unique<host::serve::ServeApp>(*live_, guard);
  }
  void TearDown() override {
    app_.reset();
    live_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::string project_;
  std::unique_ptr<host::serve::LiveSession> live_;
  std::unique_ptr<host::serve::ServeApp> app_;
};

}  // namespace tavro::test
