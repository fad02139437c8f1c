// One effect instance with a project applied: the frame the module is asked at, and saving.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "host/project/project.h"
#include "host/session/session.h"
#include "tests/test_session.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// An empty project string selects the helper overload that opens a session with no project; any
// other string is passed on as the project's path.
std::unique_ptr<host::Session> Open(const std::string& project, std::string* error) {
  return project.empty() ? test::OpenSession(error) : test::OpenSession(project, error);
}

TEST(HostSession, AFrameIsSetOnlyWhenTheModuleCanBeAskedForIt) {
  std::string error;
  auto s = Open(std::string(TAVRO_SOURCE_DIR) + "/examples/basic.json", &error);  // 30 fps
  ASSERT_TRUE(s) << error;
  ASSERT_TRUE(s->SetFrame(2147483647));
  // NaN, the first whole numbers past each end of the 32-bit range, and a huge value. Doubles hold
  // both neighbours exactly, so the limit itself is tested, and each refusal must leave the last
  // good frame in place.
  for (double frame : {std::nan(""), 2147483648.0, -2147483649.0, 1e300}) {
    EXPECT_FALSE(s->SetFrame(frame)) << frame;
    EXPECT_EQ(s->Frame(), 2147483647) << frame;
  }
}

TEST(HostSession, ASessionWithoutAProjectHasNothingToSave) {
  std::string error;
  auto s = Open("", &error);
  ASSERT_TRUE(s) << error;
  // The process id keeps test runs that share a temporary directory from seeing each other's file,
  // which matters because the file must not exist afterwards.
  const std::string path =
      (fs::path(::testing::TempDir()) / (std::to_string(getpid()) + "_nothing.json")).string();
  EXPECT_FALSE(s->Save(path, host::CurveForm::kPoints, &error));
  EXPECT_EQ(error, path + ": nothing to save: the session has no project");
  EXPECT_FALSE(fs::exists(path));
}

// Shutter angle and phase in degrees, as a composition's settings give them, reach the module
// as 16.16 fractions of one frame; a save keeps them, and values outside what a composition
// allows are refused.
TEST(HostSession, TheShutterReachesTheModuleAsFractionsOfAFrame) {
  const std::string base = R"({"format": "tavro-project", "version": 1,
    "composition": {"width": 10, "height": 10, "frame_rate": 25, SHUTTER},
    "layers": [{"name": "A", "solid": {"color": "#ffffff", "width": 10, "height": 10}}],
    "effect": {"layer": 1, "params": {}}})";
  // Each call works on a fresh copy of the text, which is not valid JSON until the 7 letters of
  // the placeholder are replaced.
  auto with = [&](const std::string& shutter) {
    std::string text = base;
    text.replace(text.find("SHUTTER"), 7, shutter);
    return text;
  };
  struct Case {
    const char* shutter;
    PF_Fixed angle, phase;
  };
  // The fixed value is degrees / 360 x 65536: 180 gives 32768, 45.5 gives 8283.02, held as 8283,
  // and -0.1 gives -18.2, held as -18.
  for (const Case& c : {Case{R"("shutter_angle": 180, "shutter_phase": -90)", 32768, -16384},
                        Case{R"("shutter_angle": 720, "shutter_phase": 360)", 131072, 65536},
                        Case{R"("shutter_angle": 0, "shutter_phase": 0)", 0, 0},
                        Case{R"("shutter_angle": 45.5, "shutter_phase": -0.1)", 8283, -18}}) {
    SCOPED_TRACE(c.shutter);
    host::Project project;
    std::string error;
    ASSERT_TRUE(host::ParseProject(with(c.shutter), "/tmp/p.json", &project, &error)) << error;
    auto s = Open("", &error);
    ASSERT_TRUE(s) << error;
    ASSERT_TRUE(s->ApplyProject(project, &error)) << error;
    EXPECT_EQ(s->host().In().shutter_angle, c.angle);
    EXPECT_EQ(s->host().In().shutter_phase, c.phase);
    host::Project again;
    // The round trip is compared in the project's own degrees, so a save that went through the
    // coarser 16.16 value would show up for 45.5 or -0.1.
    const std::string saved = host::DumpProjectJson(host::ProjectToJson(project, "/tmp/p.json"));
    ASSERT_TRUE(host::ParseProject(saved, "/tmp/p.json", &again, &error)) << error << saved;
    EXPECT_EQ(again.composition.shutter_angle, project.composition.shutter_angle);
    EXPECT_EQ(again.composition.shutter_phase, project.composition.shutter_phase);
  }
  // One value above and one below the angle's range, a phase just over 360 and a phase of the
  // wrong type; the message has to name both the file and the field.
  for (const char* bad : {R"("shutter_angle": 721)", R"("shutter_angle": -1)",
                          R"("shutter_phase": 360.5)", R"("shutter_phase": "late")"}) {
    host::Project project;
    std::string error;
    EXPECT_FALSE(host::ParseProject(with(bad), "/tmp/p.json", &project, &error)) << bad;
    EXPECT_NE(error.find("/tmp/p.json"), std::string::npos) << error;
    EXPECT_NE(error.find("composition.shutter_"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace tavro
