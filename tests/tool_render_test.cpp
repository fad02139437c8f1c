// `tavro render` end to end: numbered frames at each depth, the contact sheet, and errors
// that name what failed and leave no file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/media/image_read.h"
#include "tests/tool_run.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::Scratch;
using test::Tool;

const std::string kRing = std::string(TAVRO_SOURCE_DIR) + "/examples/ring.json";

TEST(TavroRender, FramesAreNumberedPngsAtTheDepthAskedAndTheSheetHoldsThemAll) {
  const std::string dir = Scratch("render_out");
  // Leftovers of an earlier run would upset the checks at the end, that frame 3 is absent and that
  // the folder holds only .png files, so the folder is cleared first.
  fs::remove_all(dir);
  // A PNG sample has at most 16 bits, so depth 32 is expected back as 16. The folder is kept
  // between depths, and each run writes over the frames of the one before: frames that read 8 bits
  // and then 16 show that the second run replaced them.
  for (const auto& [depth, bits] : {std::pair{"8", 8}, std::pair{"16", 16}, std::pair{"32", 16}}) {
    SCOPED_TRACE(depth);
    const test::ToolRun r =
        Tool("render '" + kRing + "' --frames 4-6 --downsample 4 --depth " + depth +
             " --threads 2 -o '" + dir + "' --contact-sheet '" + dir + "/sheet.png'");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("frame_00004.png .. "), std::string::npos) << r.out;
    for (int f = 4; f <= 6; ++f) {
      host::Rgba16Image image;
      std::string error;
      ASSERT_TRUE(
          host::ReadRgba16Image(dir + "/frame_0000" + std::to_string(f) + ".png", &image, &error))
          << error;
      // Downsampling by 4 divides both sides, so 160 x 90 fits a composition of 640 x 360.
      EXPECT_EQ(image.width, 160);
      EXPECT_EQ(image.height, 90);
      EXPECT_EQ(image.file_bit_depth, bits);
    }
    host::ImageHeader sheet;
    std::string error;
    ASSERT_TRUE(host::ReadImageHeader(dir + "/sheet.png", &sheet, &error)) << error;
    EXPECT_GT(sheet.width, 2 * 160);  // two columns of three frames
  }
  EXPECT_FALSE(fs::exists(dir + "/frame_00003.png"));
  // The contact sheet is in this folder too, so a temporary file left beside it or beside a frame,
  // under any other extension, fails here.
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
  fs::remove_all(dir);
}

TEST(TavroRender, ErrorsNameTheProblemAndLeaveNoFile) {
  const std::string dir = Scratch("render_errors");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string missing = dir + "/missing.json";
  // The stream is a temporary that is destroyed at the end of the statement, which flushes and
  // closes the file before the tool reads it.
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
    // A case that brings its own -o is run again without the one appended above, and that second
    // run is the one checked, so the tool sees a single output path. The other cases keep the
    // first run's result.
    const test::ToolRun r2 = c.args.find("-o ") != std::string::npos ? Tool("render " + c.args) : r;
    EXPECT_EQ(r2.exit_code, 1);
    EXPECT_NE(r2.err.find(c.says), std::string::npos) << r2.err;
  }
  // This has to come before the render below, which succeeds and writes to the same folder. Frame
  // 0 is the first frame of a default render, so its absence shows that no refused run got as far
  // as a finished frame.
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
  // The frame has the same name whichever way it is blurred, so each way gets a folder of its own.
  for (int i = 0; i < 3; ++i) {
    const std::string out = dir + "/" + std::to_string(i);
    const test::ToolRun r =
        Tool("render '" + kRing + "' --frames 15 --downsample 2 -o '" + out + "'" + ways[i]);
    ASSERT_EQ(r.exit_code, 0) << ways[i] << ": " << r.err;
    host::Rgba16Image image;
    std::string error;
    ASSERT_TRUE(host::ReadRgba16Image(out + "/frame_00015.png", &image, &error)) << error;
    // The decoded samples are kept rather than the file's bytes, so the comparisons below are
    // about the picture and not about how the PNG was packed.
    seen[i] = image.rgba;
  }
  // The first run names no way and the second names the continuous one. Equal samples from two
  // separate processes show both that continuous is the default and that the render repeats
  // exactly.
  EXPECT_TRUE(seen[0] == seen[1]);
  EXPECT_FALSE(seen[1] == seen[2]);
  fs::remove_all(dir);
}

// args with {dir} replaced by dir.
std::string WithDir(std::string args, const std::string& dir) {
  // Each pass searches again from the start and replaces one placeholder, 5 being the length of
  // "{dir}". The loop ends when none is left, so dir must not contain the placeholder itself.
  for (size_t at; (at = args.find("{dir}")) != std::string::npos;) args.replace(at, 5, dir);
  return args;
}

// The names in a folder, sorted.
std::set<std::string> Files(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  // With the error code passed in, a folder that does not exist gives an empty range instead of an
  // exception. Callers therefore get the same empty set for a missing folder as for an empty one.
  for (const auto& entry : fs::directory_iterator(dir, ec))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(TavroRender, FrameListsAndNamePatternsWriteTheFilesNamed) {
  const std::string dir = Scratch("render_names");
  struct Case {
    std::string args;  // {dir} is the output folder
    std::set<std::string> files;
  };
  std::set<std::string> all;  // the composition's 60 frames, by default
  for (int f = 0; f < 60; ++f)
    all.insert("frame_000" + std::string(f < 10 ? "0" : "") + std::to_string(f) + ".png");
  // The lists mix ranges, steps and single frames: 0-59x20,5 means 0, 20 and 40 from the range,
  // plus 5. The patterns differ in padding: #### gives four digits, %03d three, and %d only as
  // many as the number has. A name with no place for a number is accepted for a single frame.
  const Case cases[] = {
      {"-o {dir}", all},
      {"--frame 7 -o {dir}", {"frame_00007.png"}},
      {"--frames 1,5,10-12 -o {dir} --prefix ring",
       {"ring_00001.png", "ring_00005.png", "ring_00010.png", "ring_00011.png", "ring_00012.png"}},
      {"--frames 0-59x20,5 -o '{dir}/r.####.png'",
       {"r.0000.png", "r.0005.png", "r.0020.png", "r.0040.png"}},
      {"--frames 3-4 -o '{dir}/r%03d.png'", {"r003.png", "r004.png"}},
      {"--frames 3-4 -o '{dir}/r.%d.png'", {"r.3.png", "r.4.png"}},
      {"--frame 9 -o {dir}/still.png", {"still.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // The whole folder is compared with the expected names, so files of the previous case must be
    // gone. It also leaves the tool to create the output folder itself.
    fs::remove_all(dir);
    const std::string args = WithDir(c.args, dir);
    const test::ToolRun r = Tool("render '" + kRing + "' --downsample 8 -q " + args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Files(dir), c.files);
  }
  fs::remove_all(dir);
}

// Refused with the option and the problem named, before any file or folder is made.
TEST(TavroRender, BadFramesAndNamesAreRefusedBeforeAnythingIsWritten) {
  const std::string dir = Scratch("render_bad_names");
  fs::remove_all(dir);
  // A folder named as a movie is no movie, and stays empty.
  const std::string movie_folder = Scratch("render_bad_names.mp4");
  fs::create_directories(movie_folder);
  struct Case {
    std::string args;
    std::string says;
  };
  // Several cases sit just past a limit: frame 60 where 59 is the last, and 19 # where 18 digits
  // are allowed. The range 0-99999999 is both too long and outside the composition, and the
  // message expected is the one about its length.
  const Case cases[] = {
      {"--frames 60 -o {dir}", "frame 60 lies outside the composition (frames 0 to 59)"},
      {"--frames 0,-1 -o {dir}", "frame -1 lies outside the composition"},
      {"--frames 1,,2 -o {dir}", "--frames \"1,,2\": expected a whole frame N"},
      {"--frames 1-5x0 -o {dir}", "--frames \"1-5x0\": a step is a whole number from 1"},
      {"--frames 0-99999999 -o {dir}", "more than 100000 frames"},
      {"--frame '' -o {dir}", "--frame \"\": expected a whole frame N"},
      {"--frames 1-2 -o '{dir}/r.##.#.png'", "one place for the frame number"},
      {"--frames 1-2 -o '{dir}/#/r.png'", "belongs in the file name, not a folder"},
      {"--frames 1-2 -o '{dir}/r.%x.png'", "the frame number's place is %d or %0Nd"},
      {"--frames 1-2 -o '{dir}/r.png'", "one file for 2 frames"},
      {"--frames 0-2 -o '{dir}/f." + std::string(40, '#') + ".png'",
       "40 # for the frame number's place, more than the 18 digits"},
      {"--frames 0-2 -o '{dir}/f." + std::string(19, '#') + ".png'", "19 #"},
      {"--frames 1 -o '" + movie_folder + "'", "names a movie, but it is a folder"},
      {"--frames 1-2 -o '{dir}/r.####.png' --prefix x", "--prefix: names frames in a folder"},
      {"--frames 1 -o '{dir}/r.bmp'", "r.bmp"},
      {"--frames 1 -o {dir} --background red", "--background \"red\": expected a colour"},
      {"--frames 1 -o {dir} --time-limit 0", "--time-limit \"0\": expected seconds above 0"},
      {"--frames 1 -o {dir} --time-limit ''", "--time-limit \"\": expected seconds above 0"},
      {"--frames 1 -o {dir} --background ''", "--background \"\": expected a colour"},
      {"--frames 1 -o {dir} --threads ''", "--threads \"\": expected a whole number"},
      {"--frames 1 -o {dir} --contact-sheet ''", "--contact-sheet: the file name is empty"},
      {"--frames 1 -o {dir} --threads 0", "--threads \"0\": expected a whole number from 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string args = WithDir(c.args, dir);
    const test::ToolRun r = Tool("render '" + kRing + "' --downsample 8 " + args);
    EXPECT_EQ(r.exit_code, 1);
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test: nothing may be printed to stderr ahead of the tool's own message.
    EXPECT_EQ(r.err.rfind("tavro render: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // The test does not create this folder after removing it at the top, so if it exists, a
    // refused run made it.
    EXPECT_FALSE(fs::exists(dir));
  }
  // The case that names this folder does not use {dir}, so the check inside the loop says nothing
  // about it.
  EXPECT_TRUE(fs::is_empty(movie_folder));
  fs::remove_all(movie_folder);
}

TEST(TavroRender, BackgroundsFlattenTheFramesAndTheDefaultStaysTransparent) {
  const std::string dir = Scratch("render_background");
  struct Case {
    std::string option;
    std::array<int, 4> corner;  // straight RGBA at (0, 0) and (16, 0), 8 bits
    std::array<int, 4> beside;
  };
  // The first case does double duty: with no background both points have zero alpha, so the ring
  // does not cover them and the later cases see the background alone. The half-transparent red
  // must come back as 255 with alpha 128, not multiplied down to 128. The two checker points fall
  // on squares of different greys.
  const Case cases[] = {
      {"", {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"--background '#ff000080'", {255, 0, 0, 128}, {255, 0, 0, 128}},
      {"--background '#20406a'", {0x20, 0x40, 0x6a, 255}, {0x20, 0x40, 0x6a, 255}},
      {"--background checker", {153, 153, 153, 255}, {102, 102, 102, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    fs::remove_all(dir);
    const test::ToolRun r =
        Tool("render '" + kRing + "' --frame 0 --downsample 4 -o '" + dir + "/f.png' " + c.option);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    host::Rgba16Image image;
    std::string error;
    ASSERT_TRUE(host::ReadRgba16Image(dir + "/f.png", &image, &error)) << error;
    for (int x : {0, 16}) {
      std::array<int, 4> got{};
      // This rounds a 16-bit sample to the nearest 8-bit one, as 255 * 257 = 65535. For alpha 0x80
      // the sample is 128 * 257 = 32896, and (32896 + 128) / 257 gives 128 again. The index has no
      // row term because both points are in the top row, so x = 16 starts at element 64.
      for (int k = 0; k < 4; ++k) got[k] = (image.rgba[x * 4 + k] + 128) / 257;
      EXPECT_EQ(got, x == 0 ? c.corner : c.beside) << "x " << x;
    }
  }
  fs::remove_all(dir);
}

// Frames of a tenth of a second or more (large instances with full motion blur), stopped by a
// signal once the first is written, or by a time limit below a frame's time: the frames written
// stay whole and in order, nothing else is left in the folder.
TEST(TavroRender, AStoppedRenderKeepsFinishedFramesAndLeavesNoPartialFile) {
  const std::string dir = Scratch("render_stop");
  const std::string project = Scratch("render_stop.json");
  // "Phase" gains 7200 / 20 = 360 degrees a frame, and a 180-degree shutter is open for half of
  // that. The large squares are thus smeared over a long way, which is what makes each frame slow
  // enough to be interrupted.
  std::ofstream(project) << R"({"format": "tavro-project", "version": 1,
    "composition": {"width": 640, "height": 360, "frame_rate": 30, "duration": 20,
                    "shutter_angle": 180},
    "layers": [{"name": "Path", "solid": {"color": "#000000"},
                "masks": [{"name": "Line", "closed": false, "vertices": [[0, 180], [640, 180]]}]},
               {"name": "Big", "solid": {"color": "#ffffff", "width": 200, "height": 200}}],
    "effect": {"layer": "Path", "params": {"Mask Path": "Line", "Layer": "Big",
      "Repetitions": 4, "Motion Blur Limit": "Ridiculous",
      "Phase": {"keyframes": [{"frame": 0, "value": 0}, {"frame": 20, "value": 7200}]}}}})";
  struct Case {
    const char* what;
    int signal;  // sent once frame 0 is written; 0 for none
    std::string options;
    int exit_code;
    std::string says;
  };
  // Both signals are expected to give 130. That is the shell's usual 128 + 2 for SIGINT, but for
  // SIGTERM the same convention would give 143, so here the code means "stopped" whichever signal
  // came.
  const Case cases[] = {
      {"Ctrl-C", SIGINT, "", 130, "stopped by Ctrl-C (SIGINT) while rendering frame "},
      {"SIGTERM", SIGTERM, "", 130, "stopped by SIGTERM while rendering frame "},
      {"a time limit", 0, "--time-limit 0.01", 1,
       "frame 0 ran longer than --time-limit 0.01 s and was stopped; no frame is written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    // The folder has to exist before the tool starts, because the path of the error file below
    // goes through it and back out with "..".
    fs::create_directories(dir);
    // The error text is kept beside the output folder, not in it, or it would be counted among the
    // rendered files. The process id keeps test processes that run at the same time apart.
    const std::string err = dir + "/../" + std::to_string(getpid()) + "_stop_err.txt";
    // The exec makes the shell replace itself with the tool, so the forked pid is the tool's own.
    // Without it the signal could reach the shell instead, and the status collected might be the
    // shell's.
    const std::string cmd = std::string("exec '") + TAVRO_TOOL_PATH + "' render '" + project +
                            "' --module '" + TAVRO_MODULE_PATH + "' --threads 1 -o '" + dir + "' " +
                            c.options + " >/dev/null 2>'" + err + "'";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      // Reached only if the shell could not be started. _exit leaves without running the test
      // process's exit handlers or flushing its copied buffers a second time, and 127 matches no
      // expected code.
      _exit(127);
    }
    if (c.signal != 0) {
      // If frame 0 does not appear in time the signal is sent all the same, so that the wait below
      // can end. The missing frame then shows up in the file count.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (!fs::exists(dir + "/frame_00000.png") && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      kill(pid, c.signal);
    }
    int status = 0;
    // Waiting first means the tool has ended, so the error file read next is complete.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string message = test::ReadFile(err);
    std::remove(err.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << message;
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << message;
    EXPECT_EQ(message.rfind("tavro render: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    // Frames 0 .. n-1, each a whole PNG, and nothing else.
    const std::set<std::string> files = Files(dir);
    EXPECT_LT(files.size(), 20u);
    // The time limit case gets no lower bound, since the message it expects says that frame 0
    // itself was not written.
    if (c.signal != 0) {
      EXPECT_GE(files.size(), 1u);
    }
    size_t n = 0;
    // The set is sorted and the numbers are zero-padded, so the nth name must be frame n. With
    // frames 0 and 2 only, the second name would be compared with frame_00001.png and fail, as
    // would any stray file. Decoding each one then shows that it was not cut short.
    for (const std::string& name : files) {
      char expected[32];
      std::snprintf(expected, sizeof expected, "frame_%05zu.png", n++);
      EXPECT_EQ(name, expected);
      host::Rgba16Image image;
      std::string error;
      EXPECT_TRUE(host::ReadRgba16Image(dir + "/" + name, &image, &error)) << error;
    }
  }
  fs::remove_all(dir);
  std::remove(project.c_str());
}

// OpenEXR frames hold linear light unless --exr-values display asks for the frame's values;
// either file reads back as a layer to the same picture.
TEST(TavroRender, OpenExrFramesAreLinearUnlessDisplayValuesAreAsked) {
  const std::string ring = std::string(TAVRO_SOURCE_DIR) + "/examples/ring.json";
  const std::string linear = Scratch("linear.exr"), display = Scratch("display.exr");
  ASSERT_EQ(Tool("render '" + ring + "' --frame 15 --depth 32 -o '" + linear + "'").exit_code, 0);
  ASSERT_EQ(
      Tool("render '" + ring + "' --frame 15 --depth 32 --exr-values display -o '" + display + "'")
          .exit_code,
      0);
  // Without this check, an --exr-values option that had no effect would still pass the comparison
  // below.
  EXPECT_NE(test::ReadFile(linear), test::ReadFile(display));
  host::LayerImage a, b;
  std::string error;
  // The reader is given only the path, so it must find out from the file itself which kind of
  // values it holds.
  ASSERT_TRUE(host::ReadLayerImage(linear, &a, &error)) << error;
  ASSERT_TRUE(host::ReadLayerImage(display, &b, &error)) << error;
  ASSERT_EQ(a.world->Pixels().size(), b.world->Pixels().size());
  // The largest difference in any colour channel over the picture. The limit of 1e-4 allows for
  // float rounding in the conversion and is far below one 8-bit step, about 0.004.
  double worst = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const PF_PixelFloat p = a.world->At<PF_PixelFloat>(x, y),
                          q = b.world->At<PF_PixelFloat>(x, y);
      if (q.alpha < 1e-3f) continue;  // no colour to compare under no alpha
      for (auto [u, v] : {std::pair{p.red, q.red}, {p.green, q.green}, {p.blue, q.blue}})
        worst = std::max(worst, static_cast<double>(std::abs(u - v)));
    }
  EXPECT_LT(worst, 1e-4);
  const test::ToolRun bad =
      Tool("render '" + ring + "' --frame 15 --exr-values raw -o '" + linear + "'");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("--exr-values \"raw\": expected linear or display"), std::string::npos)
      << bad.err;
  std::remove(linear.c_str());
  std::remove(display.c_str());
}

// A stop at any moment of a movie's render, its finish included (the encoder's delayed frames
// take most of a short movie's time): the tool is never killed by the signal, and either says
// it stopped (exit 130) and leaves no file, or has written the whole movie.
TEST(TavroRender, AMovieStoppedAtAnyMomentLeavesNoTemporaryFile) {
  const std::string dir = Scratch("render_movie_stop");
  const std::string movie = dir + "/m.mp4";
  // Which stage a delay hits depends on the speed of the machine, so no outcome is tied to a
  // delay: each run may end either way, provided the exit code, the message and the folder agree.
  for (int delay_ms : {0, 200, 260, 320, 400}) {
    SCOPED_TRACE(delay_ms);
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A sibling of the folder, not a file in it: the loop below takes the first file in the folder
    // as the sign that the movie has been opened.
    const std::string err = dir + ".err";
    const std::string cmd = std::string("exec '") + TAVRO_TOOL_PATH + "' render '" +
                            TAVRO_SOURCE_DIR + "/bench/ring_hd.json' --module '" +
                            TAVRO_MODULE_PATH + "' --frames 0-4 -q -o '" + movie + "' 2>'" + err +
                            "'";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The movie's temporary file appears when the writer opens, before the first frame.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (Files(dir).empty() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    // The tool may already have finished by now. Its pid stays reserved until waitpid collects it,
    // so the signal cannot reach an unrelated process.
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string message = test::ReadFile(err);
    std::remove(err.c_str());
    // A tool killed by the signal has no exit code to examine, so the test stops here and names
    // the signal.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 130) {
      EXPECT_EQ(message.rfind("tavro render: stopped by SIGTERM while ", 0), 0u) << message;
      EXPECT_NE(message.find("no movie is written"), std::string::npos) << message;
      // Comparing with the empty set rules out the temporary file as well as the movie.
      EXPECT_EQ(Files(dir), std::set<std::string>{});
    } else {
      // Any exit other than 130 must be a complete success, with the movie under its final name
      // and the temporary file gone.
      EXPECT_EQ(WEXITSTATUS(status), 0) << message;
      EXPECT_EQ(Files(dir), std::set<std::string>{"m.mp4"});
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavro
