// `tavro panel` end to end: the panel drawn to a PNG of the size it reports, a gesture script
// that reshapes "Opacity (TP)" with what each event did, the edit saved and read back by
// `tavro params`, and clear errors with exit code 1 for a bad script or control.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/tool_run.h"

namespace tavro {
namespace {

using nlohmann::json;
using test::ReadFile;
using test::Scratch;
using test::Tool;
using test::ToolRun;

// TAVRO_SOURCE_DIR comes from the build, so the example is found whatever directory the tests run
// in. The expectations below, such as six controls and a middle opacity point at (0.5, 1), hold
// for this project's contents.
const std::string kProject = std::string(TAVRO_SOURCE_DIR) + "/examples/basic.json";

// Only the project path is quoted here. The rest goes in as written, so a caller has to quote
// names with spaces itself, as in --control 'Opacity (TP)'.
ToolRun Panel(const std::string& project, const std::string& args) {
  return Tool("panel '" + project + "' " + args);
}

// Truncation lets a later case reuse a name. The unnamed stream closes at the end of its
// statement, so the text is on disk before the caller gets the path and starts the tool.
std::string Written(const std::string& name, const std::string& text) {
  const std::string path = Scratch(name);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path;
}

// The width and height in a PNG's header (IHDR, bytes 16 to 23, big-endian).
std::pair<uint32_t, uint32_t> PngSize(const std::string& path) {
  const std::string png = ReadFile(path);
  // A file too short to hold both words gives 0 x 0, which fails the size comparison instead of
  // reading past the end.
  if (png.size() < 24) return {0, 0};
  const auto word = [&](size_t at) {
    uint32_t v = 0;
    // Bytes 00 00 01 2C give 0, 0, 1, then 1 * 256 + 44 = 300. Without the cast, a byte from 0x80
    // up would be sign-extended where char is signed and would overwrite the higher bits.
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return {word(16), word(20)};
}

TEST(TavroPanel, DrawsTheWholePanelOrOneControlAtTheSizeItReports) {
  const std::string whole = Scratch("panel_whole.png"), one = Scratch("panel_one.png");
  ToolRun r = Panel(kProject, "-o '" + whole + "' --json");
  // Asserted rather than expected, because parsing the output of a failed run would throw and hide
  // the tool's own error text.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json all = json::parse(r.out);
  ASSERT_EQ(all.at("controls").size(), 6u);
  EXPECT_EQ(all.at("controls")[0].at("name"), "Editor (TP)");
  const auto [width, height] = PngSize(whole);
  EXPECT_EQ(width, all.at("picture").at("width"));
  EXPECT_EQ(height, all.at("picture").at("height"));

  r = Panel(kProject, "-o '" + one + "' --control 'Opacity (TP)' --json");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json single = json::parse(r.out);
  EXPECT_EQ(single.at("controls").size(), 1u);
  EXPECT_LT(single.at("picture").at("height"), all.at("picture").at("height"));
  std::filesystem::remove(whole);
  std::filesystem::remove(one);
}

// The middle point of the example's opacity curve, at (0.5, 1), pulled down to half.
const char kReshape[] = R"(# the middle point of the example's opacity curve, at (0.5, 1)
control Opacity (TP)
move curve 0.5 1
press curve 0.5 1
drag curve 0.5 0.75
release curve 0.5 0.5
)";

TEST(TavroPanel, AGestureScriptReshapesACurveAndTheSavedProjectHoldsIt) {
  const std::string script = Written("panel_reshape.txt", kReshape);
  const std::string picture = Scratch("panel_reshaped.png"), saved = Scratch("panel_saved.json");
  ToolRun r = Panel(
      kProject, "--gestures '" + script + "' -o '" + picture + "' --save '" + saved + "' --json");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json steps = json::parse(r.out).at("steps");
  // Steps count the script's commands, not its lines: the leading remark gives none, control is
  // step 0, then move, press, drag and release are 1 to 4.
  EXPECT_EQ(steps[1].at("event"), "PF_Event_ADJUST_CURSOR");
  EXPECT_EQ(steps[1].at("cursor"), "PF_Cursor_PEN_DRAG");
  // The Info texts give the curve position in percent: x 0.5 reads 50.0 % and y 1 reads 100.0 %.
  EXPECT_EQ(steps[1].at("info")[0],
            json({"Curve Control Point", "At : 50.0 %  |  Value : 100.0 %"}));
  EXPECT_EQ(steps[2].at("event"), "PF_Event_DO_CLICK");
  // A click handler sets send_drag to be sent the drags that follow, which the next two steps rely
  // on.
  EXPECT_EQ(steps[2].at("send_drag"), true);
  EXPECT_EQ(steps[2].at("redraw"), true);
  EXPECT_EQ(steps[3].at("changed")[0], "Opacity (TP)");
  EXPECT_EQ(steps[4].at("event"), "PF_Event_DRAG");
  // The release arrives as one more drag event, marked as the last. It carries the final position,
  // so the saved point ends at 0.5 and not at the 0.75 of the drag before it.
  EXPECT_EQ(steps[4].at("last_time"), true);
  EXPECT_EQ(steps[4].at("result"), 0);
  EXPECT_TRUE(std::filesystem::exists(picture));

  r = Tool("params '" + saved + "' --json");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Parameters are read by position here, so the name is checked next: a parameter added earlier
  // in the list would shift the index.
  const json opacity = json::parse(r.out).at("params")[48];
  EXPECT_EQ(opacity.at("name"), "Opacity (TP)");
  EXPECT_EQ(opacity.at("value").at("points")[1].at("y"), 0.5);

  // The text output names the cursor and the Info texts.
  r = Panel(kProject, "--gestures '" + script + "' -o '" + picture + "'");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("line 3  move curve 0.5 1 at \\([0-9]+, [0-9]+\\) in \"Opacity \\(TP\\)\": "
                        "PF_Event_ADJUST_CURSOR -> 0, cursor PF_Cursor_PEN_DRAG, info \"Curve "
                        "Control Point\" \"At : 50.0 %  \\|  Value : 100.0 %\"\n")))
      << r.out;
  for (const std::string& f : {script, picture, saved}) std::filesystem::remove(f);
}

// A bad script or control: the line is named, nothing is written.
TEST(TavroPanel, ABadScriptOrControlIsNamedAndNothingIsWritten) {
  struct Case {
    const char* what;
    std::string script;  // empty: no --gestures
    std::string args;
    const char* message;  // a regular expression
  };
  // The first two scripts are wrong on their second line, hence ":2:" in both messages. The
  // pattern [^\n]* takes up the scratch directory in front of the file name.
  const Case cases[] = {
      {"an unknown action", "control Opacity (TP)\nmvoe 10 10\n", "",
       "^tavro panel: [^\n]*script.txt:2: unknown action \"mvoe\""},
      {"an unknown control in a script", "move 1 1\ncontrol Colour (TP)\n", "",
       "script.txt:2: the panel shows no control \"Colour \\(TP\\)\""},
      {"an unknown --control", "", "--control 'Colour (TP)'",
       "--control \"Colour \\(TP\\)\": no such control"},
  };
  // No other test here writes these two names, so a file found after a run comes from a failing
  // case.
  const std::string picture = Scratch("panel_never.png"), saved = Scratch("panel_never.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string args = c.args + " -o '" + picture + "' --save '" + saved + "'";
    if (!c.script.empty()) args += " --gestures '" + Written("script.txt", c.script) + "'";
    const ToolRun r = Panel(kProject, args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(std::regex_search(r.err, std::regex(c.message))) << r.err;
    EXPECT_FALSE(std::filesystem::exists(picture));
    EXPECT_FALSE(std::filesystem::exists(saved));
  }
}

// A curve of 35 points, more than the editor once showed (a hover answered error 514 and the
// run failed): hovered, dragged and saved like any other.
TEST(TavroPanel, ACurveOf35PointsIsEditedAndSaved) {
  std::string points;
  // x goes from 0 to 1 in steps of 1/34, so i = 17 gives 0.500000. The comma goes before each
  // point but the first, as JSON allows none after the last.
  for (int i = 0; i <= 34; ++i) {
    points += (i ? ", " : "") + std::string("{\"x\": ") +
              (i == 34 ? std::string("1") : std::to_string(i / 34.0)) + ", \"y\": 0.5}";
  }
  std::string text = ReadFile(kProject);
  const std::string at = "\"Repetitions\": 12,";
  // The curve is inserted right after an existing entry of the example. That entry must stay there
  // exactly as spelled: if it isn't found, replace throws std::out_of_range.
  text.replace(text.find(at), at.size(), at + " \"Size (TP)\": {\"points\": [" + points + "]},");
  const std::string project = Written("panel_long.json", text);
  // The gesture takes the last point, at (1, 0.5), and has no drag line, so the release alone must
  // carry the change to 0.25. It is therefore step 3.
  const std::string script =
      Written("panel_long.txt",
              "control Size (TP)\nmove curve 1 0.5\npress curve 1 0.5\nrelease curve 1 0.25\n");
  const std::string picture = Scratch("panel_long.png"), saved = Scratch("panel_long_saved.json");
  ToolRun r = Panel(
      project, "--gestures '" + script + "' -o '" + picture + "' --save '" + saved + "' --json");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json steps = json::parse(r.out).at("steps");
  EXPECT_EQ(steps[1].at("result"), 0);
  EXPECT_EQ(steps[1].at("cursor"), "PF_Cursor_PEN_DRAG");
  EXPECT_EQ(steps[3].at("changed")[0], "Size (TP)");
  r = Tool("params '" + saved + "' --json");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // "Size (TP)" comes one place after "Opacity (TP)", which the reshaping test reads at 48.
  const json size = json::parse(r.out).at("params")[49].at("value").at("points");
  // Checked before indexing: all 35 points must survive the save, and index 34 is the one that was
  // moved.
  ASSERT_EQ(size.size(), 35u);
  EXPECT_EQ(size[34].at("y"), 0.25);
  for (const std::string& f : {project, script, picture, saved}) std::filesystem::remove(f);
}

TEST(TavroPanel, HelpNamesTheGestureOption) {
  const ToolRun r = Tool("panel --help");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("--gestures FILE"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tavro
