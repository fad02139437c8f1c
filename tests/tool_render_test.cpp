// `tavro render` end to end: numbered frames at each depth, the contact sheet, and errors
// that name what failed and leave no file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/pixels/png.h"
#include "tests/tool_run.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::Scratch;
using test::Tool;

const std::string kRing = std::string(TAVRO_SOURCE_DIR) + "/examples/ring.json";

TEST(TavroRender, FramesAreNumberedPngsAtTheDepthAskedAndTheSheetHoldsThemAll) {
  const std::string dir = Scratch("render_out");
  fs::remove_all(dir);
  for (const auto& [depth, bits] : {std::pair{"8", 8}, std::pair{"16", 16}, std::pair{"32", 16}}) {
    SCOPED_TRACE(depth);
    const test::ToolRun r =
        Tool("render '" + kRing + "' --frames 4-6 --downsample 4 --depth " + depth +
             " --threads 2 -o '" + dir + "' --contact-sheet '" + dir + "/sheet.png'");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("frame_00004.png .. "), std::string::npos) << r.out;
    for (int f = 4; f <= 6; ++f) {
      host::PngImage image;
      std::string error;
      ASSERT_TRUE(host::ReadPng(dir + "/frame_0000" + std::to_string(f) + ".png", &image, &error))
          << error;
      EXPECT_EQ(image.width, 160);
      EXPECT_EQ(image.height, 90);
      EXPECT_EQ(image.file_bit_depth, bits);
    }
    int w = 0, h = 0;
    std::string error;
    ASSERT_TRUE(host::ReadPngSize(dir + "/sheet.png", &w, &h, &error)) << error;
    EXPECT_GT(w, 2 * 160);  // two columns of three frames
  }
  EXPECT_FALSE(fs::exists(dir + "/frame_00003.png"));
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
  fs::remove_all(dir);
}

TEST(TavroRender, ErrorsNameTheProblemAndLeaveNoFile) {
  const std::string dir = Scratch("render_errors");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string missing = dir + "/missing.json";
  std::ofstream(missing) << R"({"format": "tavro-project", "version": 1,
    "composition": {"width": 64, "height": 64, "frame_rate": 30, "duration": 10},
    "layers": [{"name": "A", "image": "nowhere.png"}], "effect": {"layer": "A"}})";
  const std::string wide = dir + "/wide.json";
  std::ofstream(wide) << R"({"format": "tavro-project", "version": 1,
    "composition": {"width": 20000, "height": 8, "frame_rate": 30, "duration": 10},
    "layers": [{"name": "A", "solid": {"color": "#ffffff"}}], "effect": {"layer": "A"}})";
  struct Case {
    std::string args;
    std::string says;
  };
  const Case cases[] = {
      {"'" + missing + "'", "nowhere.png"},
      {"'" + wide + "'", "the frames would be 20000 x 8 pixels"},
      {"'" + kRing + "' -o /proc/tavro", "/proc/tavro"},
      {"'" + kRing + "' --protocol fast", "--protocol"},
      {"'" + kRing + "' --depth 12", "--depth"},
      {"'" + kRing + "' --motion-blur smooth", "--motion-blur"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const test::ToolRun r = Tool("render " + c.args + " -o '" + dir + "/out'");
    const test::ToolRun r2 = c.args.find("-o ") != std::string::npos ? Tool("render " + c.args) : r;
    EXPECT_EQ(r2.exit_code, 1);
    EXPECT_NE(r2.err.find(c.says), std::string::npos) << r2.err;
  }
  EXPECT_FALSE(fs::exists(dir + "/out/frame_00000.png"));
  // Downsampled within a PNG's side, the same composition renders.
  EXPECT_EQ(Tool("render '" + wide + "' --downsample 2 -o '" + dir + "/out'").exit_code, 0);
  fs::remove_all(dir);
}

// The host blurs continuously unless asked for the moments alone, which draw the ring's
// blurred bars in visible steps: the two differ, and each comes out the same again.
TEST(TavroRender, MotionBlurIsContinuousUnlessTheMomentsAreAsked) {
  const std::string dir = Scratch("render_blur");
  fs::remove_all(dir);
  std::vector<uint16_t> seen[3];
  const char* ways[] = {"", " --motion-blur continuous", " --motion-blur moments"};
  for (int i = 0; i < 3; ++i) {
    const std::string out = dir + "/" + std::to_string(i);
    const test::ToolRun r =
        Tool("render '" + kRing + "' --frames 15 --downsample 2 -o '" + out + "'" + ways[i]);
    ASSERT_EQ(r.exit_code, 0) << ways[i] << ": " << r.err;
    host::PngImage image;
    std::string error;
    ASSERT_TRUE(host::ReadPng(out + "/frame_00015.png", &image, &error)) << error;
    seen[i] = image.rgba;
  }
  EXPECT_TRUE(seen[0] == seen[1]);
  EXPECT_FALSE(seen[1] == seen[2]);
  fs::remove_all(dir);
}

// 10,000 instances of a 2000 x 2000 layer filling a 1920 x 1080 frame, 256 samples each,
// would keep the renderer busy for days: both protocols refuse the frame at once, with the
// module's message, and write nothing.
TEST(TavroRender, AFrameBeyondTheWorkLimitIsRefusedWithTheModulesMessage) {
  const std::string dir = Scratch("render_huge");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string project = dir + "/huge.json";
  std::ofstream(project) << R"({"format": "tavro-project", "version": 1,
    "composition": {"width": 1920, "height": 1080, "frame_rate": 30, "duration": 10,
                    "shutter_angle": 180},
    "layers": [{"name": "Path", "solid": {"color": "#000000"},
                "masks": [{"name": "Line", "closed": false, "vertices": [[0, 540], [1920, 540]]}]},
               {"name": "Big", "solid": {"color": "#ffffff", "width": 2000, "height": 2000}}],
    "effect": {"layer": "Path", "params": {"Mask Path": "Line", "Layer": "Big",
      "Repetitions": 10000, "Motion Blur Limit": "Ridiculous",
      "Phase": {"keyframes": [{"frame": 0, "value": 0}, {"frame": 1, "value": 3600}]}}}})";
  for (const char* protocol : {"smart", "legacy"}) {
    SCOPED_TRACE(protocol);
    const test::ToolRun r =
        Tool("render '" + project + "' --protocol " + protocol + " -o '" + dir + "/out'");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("frame 0: the module failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("million pixel samples, above the limit of 4000 million"),
              std::string::npos)
        << r.err;
  }
  EXPECT_FALSE(fs::exists(dir + "/out/frame_00000.png"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavro
