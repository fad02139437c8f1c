// Bad input end to end: `tavro params` and `tavro info` run as a user runs them on project
// files, images, modules and command lines that once crashed, hung, lost data, were taken
// when they should have been refused, or got an unclear message. Each gets its exit code
// and one message naming the file (or option), the place and the problem, and leaves the
// output file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tool_run.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

using test::ReadFile;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A project of two solids, the first with a mask, and the effect on the first; params are
// the effect's values, layer replaces the second layer, masks the first layer's masks.
std::string Project(const std::string& params, const std::string& layer = "",
                    const std::string& masks = "") {
  return R"({"composition": {"width": 64, "height": 48, "frame_rate": 30, "duration": 30},
 "layers": [{"name": "Base", "solid": {"color": "#000000"}, "masks": [)" +
         (masks.empty() ? R"({"name": "Line", "vertices": [[4, 4], [60, 40]]})" : masks) +
         "]},\n  " +
         (layer.empty()
              ? R"({"name": "Dot", "solid": {"color": "#ffffff", "width": 4, "height": 4}})"
              : layer) +
         "],\n \"effect\": {\"layer\": \"Base\", \"params\": {" + params + "}}}\n";
}

std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string ScaleKeys(size_t n) {
  std::string keys;
  for (size_t i = 0; i < n; ++i)
    keys +=
        (i ? ", " : "") + std::string(R"({"frame": )") + std::to_string(i) + R"(, "value": 50})";
  return R"("Scale": {"keyframes": [)" + keys + "]}";
}

// A minimal PNG header of the size given, enough for the size to be read.
std::string PngOfSize(uint32_t width, uint32_t height) {
  std::string png = "\x89PNG\r\n\x1a\n";
  const auto word = [&](uint32_t w) {
    for (int s = 24; s >= 0; s -= 8) png += static_cast<char>((w >> s) & 0xFF);
  };
  word(13);
  png += "IHDR";
  word(width);
  word(height);
  png += std::string("\x08\x06\x00\x00\x00", 5);
  word(0);  // the CRC is not reached: the size is refused first
  return png;
}

class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tavro-hostile-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

struct Case {
  const char* what;
  std::string project;  // written as bad.json, the file the command reads
  std::string args;     // after the file; {dir} is the scratch folder
  int exit_code;
  std::vector<std::string> message;  // each in the one line on stderr
  std::function<void(const std::string& dir)> setup = nullptr;
  std::string stdout_to = "";  // where the standard output goes (a file in {dir} by default)
  std::string file = "bad.json";
};

std::string Expand(std::string s, const std::string& dir) {
  for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir);
  return s;
}

TEST_F(HostileInput, EveryBadInputGetsItsExitCodeAndOneClearMessage) {
  const std::string module = TAVRO_MODULE_PATH;
  const std::string tool = std::string("timeout 60 '") + TAVRO_TOOL_PATH + "'";
  const std::string basic = ReadFile(std::string(TAVRO_SOURCE_DIR) + "/examples/basic.json");
  const std::string points_1e7 =
      R"j("Opacity (TP)": {"points": [{"x": 0, "y": 1}, {"x": 1e7, "y": 1}, {"x": 1, "y": 1}]})j";
  const Case cases[] = {
      // Crashes: an uncaught exception.
      {"a number beyond a double",
       Project(R"("Scale": 1e400)"),
       "",
       1,
       {"bad.json: effect.params[\"Scale\"]: the number 1e400 is too large"}},
      {"a --set name that is not UTF-8",
       Project(""),
       "--set $'\\xff=1'",
       1,
       {"--set \"\\xff\": the parameter name is not UTF-8 text"}},
      {"a --set value that is not UTF-8",
       Project(""),
       "--set $'Layer=\\xff'",
       1,
       {"--set \"Layer\": the value \"\\xff\" is not UTF-8 text"}},
      // Stack overflow while parsing or checking.
      {"nesting in a value",
       Project("\"Repetitions\": " + Nested(300000)),
       "",
       1,
       {"bad.json: effect.params[\"Repetitions\"][0][0]", "nested more than 100 levels deep"}},
      {"nesting under an unknown key",
       Project("").insert(1, "\"extra\": {\"a\": " + Nested(300000) + "}, "),
       "",
       1,
       {"bad.json: extra.a[0][0]", "nested more than 100 levels deep"}},
      // Hangs.
      {"a FIFO as an image",
       Project("", R"({"name": "Dot", "image": "fifo.png"})"),
       "",
       1,
       {"bad.json: layers[1].image: ", "fifo.png: not a regular file (a FIFO)"},
       [](const std::string& dir) { ASSERT_EQ(mkfifo((dir + "/fifo.png").c_str(), 0600), 0); }},
      {"100000 keyframes of one parameter", Project(ScaleKeys(100000)), "", 0, {}},
      {"more keyframes than a parameter may have",
       Project(ScaleKeys(200001)),
       "",
       1,
       {"bad.json: effect.params[\"Scale\"].keyframes: more than 200000 keyframes"}},
      {"an object of 100000 keys",
       Project([] {
         std::string keys;
         for (int i = 0; i < 100000; ++i) keys += "\"k" + std::to_string(i) + "\": 1, ";
         return keys + "\"Repetitions\": 1";
       }()),
       "",
       1,
       {"bad.json: effect.params[\"k0\"]: unknown parameter \"k0\""}},
      {"a file above the size limit",
       "",
       "",
       1,
       {"bad.json: too large: 67108865 bytes, at most 67108864"},
       [](const std::string& dir) {
         WriteFile(dir + "/bad.json", "{}");
         ASSERT_EQ(truncate((dir + "/bad.json").c_str(), 67108865), 0);
       }},
      // Saved projects that would not load again.
      {"a frame rate that is saved as 0",
       Project("").replace(Project("").find("30,"), 2, "0.0001"),
       "",
       1,
       {"bad.json: composition.frame_rate: frame rate 0.0001 is below 0.001"}},
      {"parameter keyframes at one time to the host",
       Project(R"("Scale": {"keyframes": [{"frame": 10, "value": 1}, )"
               R"({"frame": 10.000000000000002, "value": 2}]})"),
       "",
       1,
       {"bad.json: effect.params[\"Scale\"].keyframes[1].frame: keyframes at frames 10 and "
        "10.000000000000002 are at one time to the host"}},
      {"mask keyframes at one time to the host",
       Project("", "",
               R"({"keyframes": [{"frame": 10, "vertices": [[0, 0]]}, )"
               R"({"frame": 10.000000000000002, "vertices": [[1, 1]]}]})"),
       "",
       1,
       {"bad.json: layers[0].masks[0].keyframes: keyframes at frames 10 and"}},
      // Accepted when it should be refused.
      {"a key twice at the top level",
       Project("").insert(1, "\"version\": 1, \"version\": 1, "),
       "",
       1,
       {"bad.json: the top level: the key \"version\" is given twice"}},
      {"a key twice in the parameters",
       Project(R"("Scale": 10, "Scale": 20)"),
       "",
       1,
       {"bad.json: effect.params: the key \"Scale\" is given twice"}},
      {"a key twice in a mask vertex",
       Project("", "", R"({"vertices": [{"x": 1, "y": 2, "x": 3}]})"),
       "",
       1,
       {"bad.json: layers[0].masks[0].vertices[0]: the key \"x\" is given twice"}},
      {"an empty --save", Project(""), "--save ''", 1, {"--save: the file name is empty"}},
      {"a project with text after a NUL byte",
       basic + std::string("\0 this is not JSON {{{", 22),
       "",
       1,
       {"bad.json:", "malformed JSON: a NUL byte"}},
      {"the table to a full device",
       Project(""),
       "",
       1,
       {"cannot write the output (No space left on device)"},
       nullptr,
       "/dev/full"},
      {"the JSON to a full device",
       Project(""),
       "--json",
       1,
       {"cannot write the output (No space left on device)"},
       nullptr,
       "/dev/full"},
      {"an image path with a NUL",
       Project("", R"({"name": "Dot", "image": "dot.png\u0000.txt"})"),
       "",
       1,
       {"bad.json: layers[1].image: \"dot.png\\u0000.txt\" holds a NUL character"}},
      {"a --time between frames",
       Project(""),
       "--time 0.5 --set Scale=80",
       1,
       {"--time: frame 0.5 is between the times the module can be asked for"}},
      {"a --time beyond a double",
       Project(""),
       "--time 1e400 --set Scale=80",
       1,
       {"--time: the number 1e400 is too large"}},
      {"an empty --time",
       Project(""),
       "--time '' --set Scale=80",
       2,
       {"--time: expected a frame number, got \"\""}},
      // Unclear messages.
      {"a frame rate \"nan\"",
       Project("").replace(Project("").find("30,"), 2, "\"nan\""),
       "",
       1,
       {"bad.json: composition.frame_rate: frame rate \"nan\" is not a positive rate"}},
      {"an image above the side limit",
       Project("", R"({"name": "Dot", "image": "wide.png"})"),
       "",
       1,
       {"bad.json: layers[1].image: ",
        "wide.png: the image is 16385 x 2 pixels; a layer image has at most 16384 a side"},
       [](const std::string& dir) { WriteFile(dir + "/wide.png", PngOfSize(16385, 2)); }},
      {"a curve x of 1e7",
       Project(points_1e7),
       "",
       1,
       {"bad.json: effect.params[\"Opacity (TP)\"].points[1].x: 10000000.0 is outside 0 to 1"}},
      {"a folder as an image",
       Project("", R"({"name": "Dot", "image": "."})"),
       "",
       1,
       {"bad.json: layers[1].image: ", "not a regular file (a folder)"}},
      {"--set a number beyond a double",
       Project(""),
       "--set Scale=1e999",
       1,
       {"--set \"Scale\": the number 1e999 is too large"}},
      // Legal input refused or misread.
      {"a 255-byte file name to save to",
       Project(""),
       "--save {dir}/" + std::string(250, 'n') + ".json",
       0,
       {}},
      {"a project whose name is not UTF-8, as JSON",
       Project(""),
       "--json",
       0,
       {},
       nullptr,
       "",
       "name_\xff.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string dir = dir_.string();
    if (!c.project.empty()) WriteFile(Path(c.file), c.project);
    if (c.setup) c.setup(dir);
    const std::string out = Path("out.json"), err = Path("stderr.txt");
    WriteFile(out, "untouched\n");
    const std::string stdout_to = c.stdout_to.empty() ? Path("stdout.txt") : c.stdout_to;
    const std::string cmd = tool + " params '" + Path(c.file) + "' --module '" + module + "' " +
                            Expand(c.args, dir) +
                            (c.args.find("--save") == std::string::npos ? " --save " + out : "") +
                            " >" + stdout_to + " 2>" + err;
    const int status = std::system(("bash -c \"$(cat <<'EOF'\n" + cmd + "\nEOF\n)\"").c_str());
    ASSERT_TRUE(WIFEXITED(status)) << cmd;
    const std::string message = ReadFile(err);
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << message;
    if (c.exit_code == 0) {
      EXPECT_EQ(message, "");
    } else {
      // One line, from the tool, naming what it was given (a command line that cannot be
      // parsed gets CLI11's message and its hint).
      if (c.exit_code == 1) {
        EXPECT_EQ(message.rfind("tavro params: ", 0), 0u) << message;
        EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
      }
      for (const std::string& m : c.message)
        EXPECT_NE(message.find(m), std::string::npos) << message;
      EXPECT_EQ(ReadFile(out), "untouched\n") << "a refused run touched its output file";
    }
  }
}

// A 360-degree shutter opening half a frame early, at 29.97 fps, on the first and last frames
// the module can be asked for: the interval reaches past the host's 32-bit times, where it
// once wrapped (the close time of the last frame came out near -2^31, and the open time of
// the first near 2^31, through a signed overflow). It is held within them: the shutter opens
// at the first time there is, or closes at the last, the frame plans, and the last frames render.
TEST_F(HostileInput, TheShutterAtTheEndsOfTimeStaysWithinThem) {
  WriteFile(Path("ends.json"),
            R"({"composition": {"width": 64, "height": 48, "frame_rate": 29.97, "duration": 2145339,
                "shutter_angle": 360, "shutter_phase": -180},
 "layers": [{"name": "Base", "solid": {"color": "#000000"},
             "masks": [{"name": "Line", "vertices": [[4, 4], [60, 40]]}]},
            {"name": "Dot", "solid": {"color": "#ffffff", "width": 4, "height": 4}}],
 "effect": {"layer": "Base", "params": {"Mask Path": "Line", "Layer": "Dot",
            "Phase": {"keyframes": [{"frame": -2145338, "value": 0},
                                    {"frame": 2145338, "value": 360}]}}}})");
  struct Row {
    long long frame;
    long long open, close;
  };
  const Row rows[] = {
      {-2145338, INT32_MIN, -2147482838},
      {-2145337, -2147482838, -2147481837},
      {2145337, 2147481836, 2147482837},
      {2145338, 2147482837, INT32_MAX},
  };
  const std::string project = "'" + dir_.string() + "/ends.json'";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.frame);
    const std::string frame = std::to_string(r.frame);
    const test::ToolRun plan = test::Tool("plan " + project + " --frame " + frame);
    ASSERT_EQ(plan.exit_code, 0) << plan.err;
    const std::string shutter =
        "(shutter " + std::to_string(r.open) + " to " + std::to_string(r.close) + ")";
    EXPECT_NE(plan.out.find(shutter), std::string::npos) << plan.out;
    // A composition starts at frame 0, so render is refused the negative frames that plan
    // (which plans any frame the module can be asked for) still takes.
    if (r.frame < 0) continue;
    for (const char* protocol : {"smart", "legacy"}) {
      const test::ToolRun render =
          test::Tool("render " + project + " -q --protocol " + protocol + " --frames " + frame +
                     " -o '" + Path(protocol) + "'");
      EXPECT_EQ(render.exit_code, 0) << protocol << ": " << render.err;
    }
  }
}

// The options `render` and `plan` share, and `render`'s own: bytes that are not UTF-8 (once
// an uncaught exception in render), empty values, a thread count below one, a prefix that
// leaves the output folder or is longer than a file name can be, a contact sheet too large
// to make, and output that cannot be written. Each is refused with one line naming the option
// and, but for the last, before anything is written.
TEST_F(HostileInput, RenderAndPlanOptionsGetOneClearMessageAndWriteNothing) {
  const std::string tool = std::string("timeout 60 '") + TAVRO_TOOL_PATH + "'";
  const std::string ring = std::string(TAVRO_SOURCE_DIR) + "/examples/ring.json";
  // 5000 frames: their sheet would be 17616 pixels wide.
  WriteFile(Path("long.json"), R"({"composition": {"width": 640, "height": 360, "frame_rate": 30,
    "duration": 5000}, "layers": [{"name": "A", "solid": {"color": "#000000"}}],
    "effect": {"layer": "A"}})");
  struct Row {
    const char* command;
    std::string args;  // {dir} is the scratch folder
    int exit_code;
    std::string message;
    std::string stdout_to = "/dev/null";
  };
  std::vector<Row> rows;
  for (const char* command : {"render", "plan"}) {
    for (const char* option : {"--frames", "--downsample", "--quality", "--host-version"})
      rows.push_back({command, std::string(option) + " $'\\xff'", 1,
                      std::string(option) + " \"\\xff\": expected"});
    rows.push_back({command, "--frame ''", 1, "--frame \"\": expected a whole frame N"});
    rows.push_back({command, "--frames ''", 1, "--frames \"\": expected a whole frame N"});
  }
  rows.push_back({"render", "--protocol $'\\xff'", 1, "--protocol \"\\xff\": expected smart"});
  rows.push_back({"render", "--threads -1", 1, "--threads \"-1\": expected a whole number"});
  rows.push_back({"render", "--prefix ../x", 1, "--prefix \"../x\": a prefix names files in"});
  rows.push_back(
      {"render", "--prefix " + std::string(260, 'p'), 1, "--prefix: the file name \"pppp"});
  rows.push_back({"render", "--frames 0-4999 --contact-sheet {dir}/out/s.png", 1,
                  "--contact-sheet \"" + Path("out/s.png") +
                      "\": a contact sheet of 5000 frames would be 17616 x"});
  rows.push_back({"render", "--frames 0 --downsample 8", 1,
                  "cannot write the output (No space left on device)", "/dev/full"});
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.command) + " " + r.args);
    fs::remove_all(Path("out"));
    const std::string project = r.args.find("4999") != std::string::npos ? Path("long.json") : ring;
    const std::string err = Path("stderr.txt");
    const std::string cmd = tool + " " + r.command + " '" + project + "' --module '" +
                            TAVRO_MODULE_PATH + "' " + Expand(r.args, dir_.string()) +
                            (std::string(r.command) == "render" ? " -o " + Path("out") : "") +
                            " >" + r.stdout_to + " 2>" + err;
    const int status = std::system(("bash -c \"$(cat <<'EOF'\n" + cmd + "\nEOF\n)\"").c_str());
    ASSERT_TRUE(WIFEXITED(status)) << cmd;
    const std::string message = ReadFile(err);
    EXPECT_EQ(WEXITSTATUS(status), r.exit_code) << message;
    EXPECT_EQ(message.rfind("tavro " + std::string(r.command) + ": ", 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
    EXPECT_NE(message.find(r.message), std::string::npos) << message;
    if (r.stdout_to != "/dev/full") {
      EXPECT_FALSE(fs::exists(Path("out"))) << "written";
    }
  }
}

// Help goes to the standard output like any command's output: when it cannot be written,
// the run fails rather than seem to have shown it.
TEST_F(HostileInput, HelpThatCannotBeWrittenIsAnError) {
  const std::string tool = std::string("timeout 60 '") + TAVRO_TOOL_PATH + "'";
  for (const char* command : {"", "info", "params", "plan", "render", "panel"}) {
    SCOPED_TRACE(command);
    const std::string err = Path("stderr.txt");
    const int status =
        std::system((tool + " " + command + " --help >/dev/full 2>'" + err + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFile(err), "tavro: cannot write the output (No space left on device)\n");
    EXPECT_EQ(std::system((tool + " " + command + " --help >/dev/null").c_str()), 0);
  }
}

// A command line whose first word names no command says which word, and which commands there
// are; one with no word at all still asks for one.
TEST_F(HostileInput, AWordThatNamesNoCommandIsNamed) {
  const std::string tool = std::string("timeout 60 '") + TAVRO_TOOL_PATH + "'";
  const struct {
    const char* args;
    const char* message;
  } rows[] = {
      {"frobnicate basic.json",
       "tavro: no command is called \"frobnicate\" (the commands are "
       "info, params, plan, render, panel, serve"},
      {"$'\\xff'", "tavro: no command is called \"\\xff\""},
      {"", "A subcommand is required"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args);
    const std::string err = Path("stderr.txt");
    const std::string cmd = tool + " " + r.args + " >/dev/null 2>'" + err + "'";
    const int status = std::system(("bash -c \"$(cat <<'EOF'\n" + cmd + "\nEOF\n)\"").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(ReadFile(err).rfind(r.message, 0), 0u) << ReadFile(err);
  }
}

// The panel takes --time as params does: a number beyond a double is too large, not "inf".
TEST_F(HostileInput, APanelTimeBeyondADoubleIsTooLarge) {
  const std::string basic = std::string(TAVRO_SOURCE_DIR) + "/examples/basic.json";
  const std::string err = Path("stderr.txt");
  const int status = std::system((std::string("timeout 60 '") + TAVRO_TOOL_PATH + "' panel '" +
                                  basic + "' --module '" + TAVRO_MODULE_PATH +
                                  "' --time -1e400 >/dev/null 2>'" + err + "' </dev/null")
                                     .c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadFile(err), "tavro panel: --time: the number -1e400 is too large\n");
}

// The module file: a cut copy is refused before the system loader maps it, and a bare name
// is the file of that name, not a library from the loader's search path.
TEST_F(HostileInput, ModuleFilesAreCheckedBeforeTheyAreLoaded) {
  const std::string good = ReadFile(TAVRO_MODULE_PATH);
  WriteFile(Path("cut.so"), good.substr(0, 4096));
  WriteFile(Path("half.so"), good.substr(0, good.size() / 2));
  WriteFile(Path("Tavro.so"), good);
  const std::string tool = std::string("timeout 60 '") + TAVRO_TOOL_PATH + "'";
  struct Run {
    std::string module;
    int exit_code;
    std::string message;
  };
  const Run runs[] = {
      {Path("cut.so"), 1, Path("cut.so") + ": cut short: segment"},
      {Path("half.so"), 1, Path("half.so") + ": cut short: segment"},
      {"Tavro.so", 0, ""},
      {"libz.so.1", 1, "libz.so.1: cannot open"},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.module);
    const std::string err = Path("stderr.txt");
    const std::string cmd = "cd '" + dir_.string() + "' && " + tool + " info --module '" +
                            r.module + "' >/dev/null 2>'" + err + "'";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    const std::string message = ReadFile(err);
    EXPECT_EQ(WEXITSTATUS(status), r.exit_code) << message;
    if (r.exit_code != 0) {
      EXPECT_EQ(message.rfind("tavro info: ", 0), 0u) << message;
      EXPECT_NE(message.find(r.message), std::string::npos) << message;
    }
  }
}

// `tavro panel` on bad names, times, scripts and outputs. Each run gets -o {dir}/pic.png and
// --save {dir}/saved.json (unless the case names its own); a refused run writes neither.
TEST_F(HostileInput, PanelRunsGetTheirExitCodeAndOneClearMessage) {
  const std::string tool = std::string("timeout 60 '") + TAVRO_TOOL_PATH + "'";
  const std::string basic = ReadFile(std::string(TAVRO_SOURCE_DIR) + "/examples/basic.json");
  std::string shutter = basic;
  shutter.insert(shutter.find("\"composition\": {") + 16, "\"shutter_angle\": 180, ");
  const std::string replacement = "\xef\xbf\xbd";  // U+FFFD
  struct PanelCase {
    const char* what;
    std::string args;  // {dir} is the scratch folder
    int exit_code;
    std::string message;      // in the one line on stderr; with exit code 0, in the standard output
    std::string script = "";  // written as {dir}/script.txt
    std::string project = "";  // the project's text, basic.json when empty
    std::string file = "p.json";
    std::string stdout_to = "";
    bool writes = false;  // a failed run that still wrote the picture and the project
  };
  const PanelCase cases[] = {
      // Aborts: JSON output of names that are not UTF-8.
      {"a picture name that is not UTF-8, as JSON", "--json -o $'{dir}/\\xff.png'", 0,
       "/" + replacement + ".png"},
      {"a --save name that is not UTF-8, as JSON", "--json --save $'{dir}/\\xff.json'", 0,
       "/" + replacement + ".json"},
      {"a snapshot name that is not UTF-8, as JSON", "--json --gestures {dir}/script.txt", 0,
       "/" + replacement + ".png", "snapshot {dir}/\xff.png\n"},
      {"a project name that is not UTF-8, as JSON", "--json", 0, "name_" + replacement + ".json",
       "", "", "name_\xff.json"},
      // The wrong time base.
      {"a --time between frames", "--time 0.5", 1,
       "--time: frame 0.5 is between the times the module can be asked for"},
      {"a --time the shutter's time base cannot hold", "--time 3000000", 1,
       "--time: frame 3000000 is beyond the times the module can be asked for", "", shutter},
      // Output that did not arrive.
      {"the steps to a full device", "", 1, "cannot write the output (No space left on device)", "",
       "", "p.json", "/dev/full"},
      {"the JSON to a full device", "--json", 1,
       "cannot write the output (No space left on device)", "", "", "p.json", "/dev/full", true},
      // Names refused or misread.
      {"an empty --save", "--save ''", 1, "--save: the file name is empty"},
      {"an empty -o", "-o ''", 1, "--out: the file name is empty"},
      {"a 255-byte picture name", "-o {dir}/" + std::string(251, 'n') + ".png", 0, "wrote "},
      // Scripts.
      {"a NUL inside a gesture number", "--gestures {dir}/script.txt", 1,
       "script.txt:1: expected a point", std::string("move 10\0junk 20\n", 16)},
      {"a folder as the script", "--gestures {dir}", 1, ": not a regular file (a folder)"},
      // An edit saved that did not load: two handles a float step out of order.
      {"the middle point of the opacity curve pulled to x 0.05", "--gestures {dir}/script.txt", 0,
       "saved ",
       "control Opacity (TP)\npress curve 0.5 1\ndrag curve 0.05 1\nrelease curve 0.05 1\n"},
      {"a carriage return inside a control's name", "--gestures {dir}/script.txt", 1,
       "script.txt:2: the panel shows no control \"Opacity\\r (TP)\"",
       "move 1 1\r\ncontrol Opacity\r (TP)\r\n"},
  };
  for (const PanelCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string dir = dir_.string();
    WriteFile(Path(c.file), c.project.empty() ? basic : c.project);
    if (!c.script.empty()) WriteFile(Path("script.txt"), Expand(c.script, dir));
    const std::string saved = Path("saved.json"), picture = Path("pic.png");
    const std::string err = Path("stderr.txt"), out = Path("stdout.txt");
    WriteFile(saved, "untouched\n");
    std::string args = Expand(c.args, dir);
    if (args.find("-o ") == std::string::npos) args += " -o '" + picture + "'";
    if (args.find("--save") == std::string::npos) args += " --save '" + saved + "'";
    const std::string cmd = tool + " panel $'" + Path(c.file) + "' --module '" + TAVRO_MODULE_PATH +
                            "' " + args + " >" + (c.stdout_to.empty() ? out : c.stdout_to) + " 2>" +
                            err;
    const int status = std::system(("bash -c \"$(cat <<'EOF'\n" + cmd + "\nEOF\n)\"").c_str());
    ASSERT_TRUE(WIFEXITED(status)) << cmd;
    const std::string message = ReadFile(err);
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << message;
    if (c.exit_code == 0) {
      EXPECT_EQ(message, "");
      EXPECT_NE(ReadFile(out).find(c.message), std::string::npos) << ReadFile(out);
      // What was saved loads again.
      if (ReadFile(saved) != "untouched\n") {
        EXPECT_EQ(std::system((tool + " params '" + saved + "' --module '" + TAVRO_MODULE_PATH +
                               "' >/dev/null 2>'" + err + "'")
                                  .c_str()),
                  0)
            << ReadFile(err);
      }
      continue;
    }
    EXPECT_EQ(message.rfind("tavro panel: ", 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
    EXPECT_EQ(message.find('\r'), std::string::npos) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    if (!c.writes) {
      EXPECT_EQ(ReadFile(saved), "untouched\n") << "a refused run saved the project";
      EXPECT_FALSE(fs::exists(picture)) << "a refused run wrote the picture";
    }
  }
}

}  // namespace
}  // namespace tavro
