// `tavro plan` end to end: instances land where the coordinate convention says at every
// resolution and pixel aspect, motion blur shows its samples, and bad options are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tool_run.h"

namespace tavro {
namespace {

using nlohmann::json;
using test::Scratch;
using test::Tool;

// A 10 x 10 square placed 4 times along a straight mask from (100, 50) to (500, 50).
std::string LineProject(const std::string& composition_extra, const std::string& params_extra) {
  return R"({"format": "tavro-project", "version": 1,
    "composition": {"width": 600, "height": 100, "frame_rate": 30, "duration": 10)" +
         composition_extra + R"(},
    "layers": [{"name": "Path", "solid": {"color": "#000000", "width": 600, "height": 100},
                "masks": [{"name": "Line", "closed": false, "vertices": [[100, 50], [500, 50]]}]},
               {"name": "Square", "solid": {"color": "#ffffff", "width": 10, "height": 10}}],
    "effect": {"layer": "Path", "params": {"Mask Path": "Line", "Layer": "Square",
                                           "Repetitions": 4)" +
         params_extra + "}}}";
}

std::string Written(const std::string& name, const std::string& text) {
  const std::string path = Scratch(name);
  std::ofstream(path, std::ios::trunc) << text;
  return path;
}

json Plan(const std::string& project, const std::string& options) {
  const test::ToolRun r = Tool("plan '" + project + "' --json " + options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.exit_code == 0 ? json::parse(r.out) : json::array({json::object()});
}

// Where the centre of a w x h source layer lands under a row-vector matrix.
std::pair<double, double> Centre(const json& m, double w, double h) {
  const double x = w / 2, y = h / 2;
  return {x * m[0].get<double>() + y * m[3].get<double>() + m[6].get<double>(),
          x * m[1].get<double>() + y * m[4].get<double>() + m[7].get<double>()};
}

TEST(TavroPlan, InstancesLandOnTheMaskAtEveryResolutionAndPixelAspect) {
  struct Case {
    const char* what;
    const char* composition;
    const char* options;
    double width;   // the source layer's world at that resolution: every partly covered
    double height;  // pixel counts
    double scaleX;  // output pixels per layer pixel
    double scaleY;
  };
  const Case cases[] = {
      {"full resolution", "", "", 10, 10, 1, 1},
      {"half resolution", "", "--downsample 2", 5, 5, 0.5, 0.5},
      {"a third across, a quarter down", "", "--downsample 3,4", 4, 3, 1.0 / 3, 0.25},
      {"pixel aspect 2", R"(, "pixel_aspect": 2)", "", 10, 10, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const json frames = Plan(Written("line.json", LineProject(c.composition, "")), c.options);
    ASSERT_EQ(frames.size(), 1u);
    const json& f = frames[0];
    EXPECT_EQ(f["frame"], 0);
    EXPECT_EQ(f["motionBlur"], false);
    EXPECT_EQ(f["sampleCount"], 1);
    ASSERT_EQ(f["instances"].size(), 4u);
    for (int k = 0; k < 4; ++k) {
      const json& i = f["instances"][k];
      EXPECT_EQ(i["n"], k);
      EXPECT_EQ(i["index"], k);
      EXPECT_EQ(i["placedSamples"], 1);
      EXPECT_EQ(i["opacity16"], 32768);
      EXPECT_EQ(i["opacity8"], 255);
      ASSERT_EQ(i["matrices"].size(), 1u);
      const auto [x, y] = Centre(i["matrices"][0], c.width, c.height);
      EXPECT_NEAR(x, (100 + 100 * k) * c.scaleX, 1e-3) << "instance " << k;
      EXPECT_NEAR(y, 50 * c.scaleY, 1e-3) << "instance " << k;
    }
    // The first instance's left edge to the last one's right edge, in output pixels.
    EXPECT_NEAR(f["bounds"]["minX"].get<double>(), 100 * c.scaleX - c.width / 2, 1e-3);
    EXPECT_NEAR(f["bounds"]["maxX"].get<double>(), 400 * c.scaleX + c.width / 2, 1e-3);
    EXPECT_NEAR(f["bounds"]["minY"].get<double>(), 50 * c.scaleY - c.height / 2, 1e-3);
  }
}

// The table says how many samples the frame allows each instance, and each row how many of
// them its instance is drawn with: in the ring's frame 15 the reduction leaves 4 of 64.
TEST(TavroPlan, TheTableShowsTheSamplesOfEachInstanceOfThoseAllowed) {
  struct Case {
    const char* project;
    const char* frame;
    std::string header, row;
  };
  const Case cases[] = {
      {"ring.json", "15", "motion blur, up to 64 samples an instance", "4 of 64"},
      {"basic.json", "0", "no motion blur, 1 sample", "1 of 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project);
    const test::ToolRun r = test::Tool(std::string("plan '") + TAVRO_SOURCE_DIR + "/examples/" +
                                       c.project + "' --frame " + c.frame);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream lines(r.out);
    std::string header, line, first;
    std::getline(lines, header);
    while (std::getline(lines, line)) {
      if (line.rfind("     0      0  ", 0) == 0) first = line;
    }
    EXPECT_NE(header.find(c.header), std::string::npos) << header;
    // The samples column of instance 0.
    ASSERT_GE(first.size(), 25u) << r.out;
    EXPECT_EQ(first.substr(15, 10), std::string(10 - c.row.size(), ' ') + c.row) << first;
  }
}

// A shutter of 180 degrees centred on the frame and an animated "Phase": the instances move,
// so each gets matrices spread from the shutter's opening to its closing, as many as the
// motion-blur reduction keeps of the sample count.
TEST(TavroPlan, MotionBlurShowsEveryTimeSample) {
  const std::string project =
      Written("blur.json", LineProject(R"(, "shutter_angle": 180, "shutter_phase": -90)",
                                       R"(, "Motion Blur Limit": "Ridiculous",
                     "Phase": {"keyframes": [{"frame": 0, "value": 0}, {"frame": 9, "value": 90}]})"));
  struct Case {
    const char* options;
    int samples;
  };
  for (const Case& c : {Case{"--frame 4", 256}, Case{"--frame 4 --quality draft", 8},
                        Case{"--frame 4 --host-version 12.12", 2}}) {
    SCOPED_TRACE(c.options);
    const json f = Plan(project, c.options)[0];
    EXPECT_EQ(f["motionBlur"], true);
    // 30 fps with a shutter: 1000 units a frame, the shutter from 3.75 to 4.25 frames.
    EXPECT_EQ(f["time"]["scale"], 30000);
    EXPECT_EQ(f["time"]["current"], 4000);
    EXPECT_EQ(f["time"]["open"], 3750);
    EXPECT_EQ(f["time"]["close"], 4250);
    EXPECT_EQ(f["sampleCount"], c.samples);
    for (const json& i : f["instances"]) {
      EXPECT_GE(i["placedSamples"], 2);
      EXPECT_LE(i["placedSamples"], c.samples);
      EXPECT_EQ(i["matrices"].size(), i["placedSamples"].get<size_t>());
    }
    // 90 degrees of phase over 9 frames, a quarter of the path per 90: the first instance
    // moves 400 / 4 / 9 = 11.1 pixels a frame; half a frame's shutter covers 5.56 of them.
    const json& first = f["instances"][0]["matrices"];
    const double opening = Centre(first.front(), 10, 10).first;
    const double closing = Centre(first.back(), 10, 10).first;
    EXPECT_NEAR(closing - opening, 400.0 / 4 / 9 / 2, 0.05);
  }
  const json frames = Plan(project, "--frames 2-4");
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2]["frame"], 4);
}

// At 24 fps (one time unit a frame) with "Phase" animated, so that a frame taken at another
// time shows: a shutter of no length takes the frame at its own time whatever the phase,
// and a 180-degree shutter centred on the frame opens a quarter frame early, not a whole
// one, because any angle or phase refines the time base.
TEST(TavroPlan, TheShutterMovesTheFrameOnlyByWhatItsAngleAndPhaseSay) {
  const std::string animated =
      R"(, "Phase": {"keyframes": [{"frame": 0, "value": 0}, {"frame": 20, "value": 180}]})";
  struct Case {
    const char* shutter;
    int scale;                 // units a second
    int current, open, close;  // frame 10 in those units
  };
  const Case cases[] = {
      {R"(, "frame_rate": 24)", 24, 10, 10, 10},
      {R"(, "frame_rate": 24, "shutter_phase": -180)", 24000, 10000, 10000, 10000},
      {R"(, "frame_rate": 24, "shutter_phase": -90)", 24000, 10000, 10000, 10000},
      {R"(, "frame_rate": 24, "shutter_angle": 0, "shutter_phase": 0)", 24, 10, 10, 10},
      {R"(, "frame_rate": 24, "shutter_angle": 180, "shutter_phase": -90)", 24000, 10000, 9750,
       10250},
  };
  json still;  // the matrices of the shutter of no length, phase 0
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shutter);
    std::string text = LineProject(c.shutter, animated);
    // The composition's own rate comes from the case.
    text.replace(text.find(R"("frame_rate": 30, )"), 18, "");
    const json f = Plan(Written("shutter.json", text), "--frame 10")[0];
    EXPECT_EQ(f["time"]["scale"], c.scale);
    EXPECT_EQ(f["time"]["current"], c.current);
    EXPECT_EQ(f["time"]["open"], c.open);
    EXPECT_EQ(f["time"]["close"], c.close);
    ASSERT_EQ(f["instances"].size(), 4u);
    const json& first = f["instances"][0]["matrices"];
    if (still.is_null()) still = first;
    if (c.open == c.close) {
      EXPECT_EQ(f["motionBlur"], false);
      EXPECT_EQ(first, still) << "a shutter of no length moved the frame";
    } else {
      // 180 degrees of phase over 20 frames move instance 0 by 400 / 2 / 20 = 10 pixels a
      // frame; the shutter runs from a quarter frame before to a quarter frame after.
      const double at = Centre(still[0], 10, 10).first;
      EXPECT_NEAR(Centre(first.front(), 10, 10).first, at - 2.5, 0.01);
      EXPECT_NEAR(Centre(first.back(), 10, 10).first, at + 2.5, 0.01);
    }
  }
  // The table shows the same interval.
  std::string text = LineProject(R"(, "shutter_phase": -90)", animated);
  const test::ToolRun table = Tool("plan '" + Written("t.json", text) + "' --frame 10");
  EXPECT_EQ(table.exit_code, 0) << table.err;
  EXPECT_NE(table.out.find("(shutter 10000 to 10000)"), std::string::npos) << table.out;
}

TEST(TavroPlan, WithoutAPathNothingIsPlaced) {
  std::string without = LineProject("", "");
  without.replace(without.find(R"("Mask Path": "Line")"), 19, R"("Mask Path": 0)");
  const json f = Plan(Written("nomask.json", without), "")[0];
  EXPECT_TRUE(f["path"].is_null());
  EXPECT_TRUE(f["bounds"].is_null());
  EXPECT_TRUE(f["instances"].empty());
  const test::ToolRun table = Tool("plan '" + Written("t.json", LineProject("", "")) + "'");
  EXPECT_EQ(table.exit_code, 0) << table.err;
  EXPECT_NE(table.out.find("(400.00, 50.00)"), std::string::npos) << table.out;
}

// Frames are taken as `tavro render` takes them: lists, steps, each frame once, ascending.
TEST(TavroPlan, FrameListsPlanEachFrameOnceInOrder) {
  const std::string project = Written("lists.json", LineProject("", ""));
  struct Case {
    const char* options;
    std::vector<long long> frames;
  };
  const Case cases[] = {
      {"", {0}},
      {"--frame 7", {7}},
      {"--frames 2-4", {2, 3, 4}},
      {"--frames 9,0-8x4,4", {0, 4, 8, 9}},
      {"--frames -3--1", {-3, -2, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::vector<long long> planned;
    for (const json& f : Plan(project, c.options))
      planned.push_back(f.value("frame", static_cast<long long>(-999)));
    EXPECT_EQ(planned, c.frames);
  }
}

TEST(TavroPlan, BadOptionsAreRefusedWithTheOptionNamed) {
  const std::string project = Written("opts.json", LineProject("", ""));
  struct Case {
    const char* options;
    int exit_code;
    const char* message;
  };
  const Case cases[] = {
      {"--frames 5-2", 1, "--frames \"5-2\": expected a whole frame N, or A-B with A <= B"},
      {"--frame 1.5", 1, "--frame \"1.5\": expected a whole frame N"},
      {"--downsample 0", 1, "--downsample \"0\": expected N or X,Y"},
      {"--downsample 2,x", 1, "--downsample \"2,x\""},
      {"--quality best", 1, "--quality \"best\": expected draft or high"},
      {"--host-version 13", 1, "--host-version \"13\": expected MAJOR.MINOR"},
      {"--frame 1 --frames 1-2", 2, "excludes"},
      {"--frame 99999999999", 1, "frame 99999999999"},
  };
  for (const Case& c : cases) {
    const test::ToolRun r = Tool("plan '" + project + "' " + c.options);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.options;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.options << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.options;
  }
  const test::ToolRun missing = Tool("plan /nonexistent/project.json");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("/nonexistent/project.json"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace tavro
