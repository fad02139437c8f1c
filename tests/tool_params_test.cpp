// `tavro params` end to end: the panel's state after changes made as a user makes them, a
// saved project that loads again, and a clear error with a non-zero exit for a bad value or
// frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/tool_run.h"

namespace tavro {
namespace {

using nlohmann::json;
using test::Scratch;
using test::Tool;
using test::ToolRun;

const std::string kProject = std::string(TAVRO_SOURCE_DIR) + "/examples/basic.json";

ToolRun Params(const std::string& project, const std::string& args) {
  return Tool("params '" + project + "' " + args);
}

// A parameter of the --json output by its declared name (a check box by its label), which
// must name exactly one.
json Param(const json& out, const std::string& name) {
  json found;
  int matches = 0;
  for (const json& p : out.at("params")) {
    if (p.at("name") == name) {
      found = p;
      ++matches;
    }
  }
  EXPECT_EQ(matches, 1) << "parameters called \"" << name << "\"";
  return found;
}

// The panel follows every change of a supervised parameter, within one session too.
TEST(TavroParams, ThePanelStateFollowsEveryChange) {
  struct Expect {
    const char* name;
    const char* field;
    json value;
  };
  struct Case {
    const char* args;
    std::vector<Expect> expect;
  };
  const Case cases[] = {
      // "X & Y Separate" off: one slider, renamed, the second greyed out and folded.
      {"--set 'X & Y Separate=off'",
       {{"X Scale Random", "panel_name", "Scale Random"},
        {"X Scale Random", "enabled", true},
        {"Y Scale Random", "panel_name", "Y Scale Random"},
        {"Y Scale Random", "enabled", false},
        {"Y Scale Random", "folded", true}}},
      {"--set 'X & Y Separate=off' --set 'X & Y Separate=on'",
       {{"X Scale Random", "panel_name", "X Scale Random"}, {"Y Scale Random", "enabled", true}}},
      // "Fixed Start Point" on: the segment controls give way to the overlap control.
      {"--set 'Fixed Start Point=on'",
       {{"Start %", "enabled", false},
        {"End %", "enabled", false},
        {"Overlap At %", "enabled", true}}},
      {"", {{"Start %", "enabled", true}, {"Overlap At %", "enabled", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = Params(kProject, std::string(c.args) + " --json");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json out = json::parse(r.out);
    for (const Expect& e : c.expect) {
      EXPECT_EQ(Param(out, e.name).at(e.field), e.value) << e.name << " " << e.field;
    }
  }
}

TEST(TavroParams, TheTableShowsRenamedAndDisabledRows) {
  const ToolRun r = Params(kProject, "--set 'X & Y Separate=off'");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  20 +Scale Random +0 +renamed from "
                                                  "\"X Scale Random\"\n")))
      << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  21 +Y Scale Random +0 +disabled, folded\n")))
      << r.out;
}

// A keyframed value changed at a frame gets a keyframe there.
TEST(TavroParams, AChangeSavedLoadsAgain) {
  const std::string saved = Scratch("params_saved.json");
  ToolRun r =
      Params(kProject, "--set Repetitions=7 --set Scale=80 --time 30 --save '" + saved + "'");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = Params(saved, "--json --time 30");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json out = json::parse(r.out);
  EXPECT_EQ(Param(out, "Repetitions").at("value"), 7);
  EXPECT_EQ(Param(out, "Scale").at("value"), 80.0);
  EXPECT_EQ(Param(out, "Scale").at("keyframes"), 3);
  std::remove(saved.c_str());
}

// One clear message, exit code 1 and no output file; a frame the module cannot be asked for
// is refused, not clamped to another frame.
TEST(TavroParams, BadValuesAndFramesAreRefusedWithoutWriting) {
  struct Case {
    const char* args;
    const char* message;  // a regular expression
  };
  const Case cases[] = {
      {"--set Repetitions=99999", "Repetitions\": 99999 is outside the valid range 0 to 10000"},
      {"--time nan --set Scale=80", "^tavro params: --time: frame nan is not a finite number"},
      {"--time 1e300 --set Scale=80",
       "^tavro params: --time: frame 1e\\+300 is beyond the times the module can be asked for"},
      {"--time -2147483649 --set Scale=80", "^tavro params: --time: frame -2147483649 is beyond"},
  };
  const std::string never = Scratch("params_never.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = Params(kProject, std::string(c.args) + " --save '" + never + "'");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(std::regex_search(r.err, std::regex(c.message))) << r.err;
    EXPECT_FALSE(std::filesystem::exists(never)) << "a failed run wrote its output file";
  }
}

TEST(TavroParams, HelpNamesTheOptions) {
  const ToolRun r = Tool("params --help");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("--set NAME=VALUE"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tavro
