// Every kind of output on a disk that fills up or under a file size limit: the write fails
// with one line naming the file and the reason, and the file that was there stays as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/media/contact_sheet.h"
#include "host/media/image_read.h"
#include "host/media/image_write.h"
#include "host/media/movie_writer.h"
#include "host/panel/cairo_drawbot.h"
#include "host/pixels/world.h"

namespace tavro::host {
namespace {

namespace fs = std::filesystem;

// Noise, so that no encoder makes the file small.
OwnedWorld Noise(int w, int h, Depth depth, unsigned seed) {
  OwnedWorld world(w, h, depth);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto v = [&] { return static_cast<float>(rng() % 1000) / 999.0f; };
      if (depth == Depth::k8) {
        world.At<PF_Pixel8>(x, y) = {255, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                     static_cast<uint8_t>(rng())};
      } else {
        world.At<PF_PixelFloat>(x, y) = {1.0f, v(), v(), v()};
      }
    }
  return world;
}

// One kind of output written to path.
struct Output {
  const char* name;  // the file's name, its extension the format
  std::function<bool(const std::string& path, std::string* error)> write;
};

bool WriteMovie(const std::string& path, FrameFormat format, std::string* error) {
  MovieWriter::Settings s;
  s.width = 96;
  s.height = 64;
  auto movie = MovieWriter::Open(path, format, s, error);
  if (!movie) return false;
  for (unsigned n = 0; n < 4; ++n) {
    if (!movie->Append(Noise(96, 64, Depth::k8, n).world(), error)) return false;
  }
  return movie->Finish(error);
}

bool WriteSheet(const std::string& path, std::string* error) {
  auto sheet = ContactSheet::Create(4, 96, 64, error);
  if (!sheet) return false;
  for (unsigned n = 0; n < 4; ++n) {
    CairoSurface cell = sheet->Cell(Noise(96, 64, Depth::k8, n).world(), error);
    if (!cell) return false;
    sheet->Place(n, n, cell.get());
  }
  return sheet->Write(path, error);
}

const Output kOutputs[] = {
    {"frame8.png",
     [](const std::string& p, std::string* e) {
       return WriteFrameImage(Noise(96, 64, Depth::k8, 1).world(), p, 8, e);
     }},
    {"frame16.png",
     [](const std::string& p, std::string* e) {
       return WriteFrameImage(Noise(96, 64, Depth::k32, 2).world(), p, 16, e);
     }},
    {"frame.tif",
     [](const std::string& p, std::string* e) {
       return WriteFrameImage(Noise(96, 64, Depth::k32, 3).world(), p, 16, e);
     }},
    {"frame.exr",
     [](const std::string& p, std::string* e) {
       return WriteFrameImage(Noise(96, 64, Depth::k32, 4).world(), p, 32, e);
     }},
    {"half.exr",
     [](const std::string& p, std::string* e) {
       return WriteFrameImage(Noise(96, 64, Depth::k32, 5).world(), p, 16, e);
     }},
    {"movie.mov",
     [](const std::string& p, std::string* e) { return WriteMovie(p, FrameFormat::kMov, e); }},
    {"movie.mp4",
     [](const std::string& p, std::string* e) { return WriteMovie(p, FrameFormat::kMp4, e); }},
    {"sheet.png", WriteSheet},
};

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// In a child process: the write under a limit of `limit` bytes a file, SIGXFSZ ignored, so
// that writes past it fail as on a full disk. Exits 0 when the write said it failed, naming
// the file; prints the message for the parent.
[[noreturn]] void WriteUnderLimit(const Output& output, const std::string& path, rlim_t limit) {
  std::signal(SIGXFSZ, SIG_IGN);
  // The soft limit alone, lifted again after the write: the test's own output goes to a file.
  rlimit r{limit, RLIM_INFINITY};
  setrlimit(RLIMIT_FSIZE, &r);
  std::string error;
  const bool ok = output.write(path, &error);
  r.rlim_cur = RLIM_INFINITY;
  setrlimit(RLIMIT_FSIZE, &r);
  // The sheet's labels leave fonts in fontconfig's caches, which the leak check would report.
  ReleaseFontCaches();
  std::fprintf(stderr, "[%s]\n", error.c_str());
  // Named by its own name alone, never by the temporary one written.
  const bool named = error.rfind(path + ": ", 0) == 0 && error.find(".tavro-") == std::string::npos;
  std::exit(!ok && named ? 0 : 1);
}

class MediaWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tavro-media-write-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A full disk can cut a file anywhere: in its header, in its pixels, or in its last bytes
// (the close that flushes them). Each write fails, says so in one line naming the file and
// the reason, and leaves the file that was there, and nothing else.
TEST_F(MediaWrites, AFileThatCannotBeWrittenWholeFailsAndKeepsTheOldOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Output& output : kOutputs) {
    SCOPED_TRACE(output.name);
    const std::string path = (dir_ / output.name).string();
    std::string error;
    ASSERT_TRUE(output.write(path, &error)) << error;
    const auto whole = static_cast<rlim_t>(fs::file_size(path));
    const std::string old = "the file that was there";
    for (const rlim_t limit : {rlim_t{1}, rlim_t{600}, whole / 2, whole - 1}) {
      SCOPED_TRACE("limit " + std::to_string(limit) + " of " + std::to_string(whole));
      std::ofstream(path, std::ios::binary | std::ios::trunc) << old;
      EXPECT_EXIT(WriteUnderLimit(output, path, limit), ::testing::ExitedWithCode(0),
                  "\\[[^\n]*(cannot write|File too large)[^\n]*\\]\n");
      EXPECT_EQ(Bytes(path), old);
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
      EXPECT_EQ(names, std::vector<std::string>{output.name});
    }
    fs::remove(path);
  }
}

// The tool's frames and stills under a 4 KB file size limit: the render fails (it once exited
// 0 with every PNG cut at the limit) and the frames that were there stay.
TEST_F(MediaWrites, ARenderThatCannotWriteItsFramesFailsAndKeepsTheOldOnes) {
  fs::create_directories(dir_ / "frames");
  const std::string old = "the frame that was there";
  const std::pair<std::string, std::string> cases[] = {
      {(dir_ / "frames").string(), (dir_ / "frames" / "frame_00001.png").string()},
      {(dir_ / "still.png").string(), (dir_ / "still.png").string()},
  };
  for (const auto& [out, kept] : cases) {
    SCOPED_TRACE(out);
    std::ofstream(kept, std::ios::binary) << old;
    const std::string err = (dir_ / "err.txt").string();
    const std::string cmd = "bash -c \"trap '' XFSZ; ulimit -f 4; TAVRO_MODULE='" +
                            std::string(TAVRO_MODULE_PATH) + "' exec '" + TAVRO_TOOL_PATH +
                            "' render '" + TAVRO_SOURCE_DIR + "/examples/ring.json' --frames " +
                            (out == kept ? "1" : "0-2") + " -o '" + out + "'\" 2>'" + err + "'";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_NE(Bytes(err).find("cannot write (File too large)"), std::string::npos) << Bytes(err);
    EXPECT_EQ(Bytes(kept), old);
    fs::remove(err);
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ / "frames"))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"frame_00001.png"});
}

// A real full disk: a 256 KB tmpfs, mounted in a mount namespace of the test's own, under
// the ring's 60 frames. The render fails on the first frame that does not fit, and every
// file left is a whole frame (it once exited 0 with 35 frames cut and an old one emptied).
TEST_F(MediaWrites, ARenderOntoAFullDiskFailsAndLeavesOnlyWholeFrames) {
  const std::string disk = (dir_ / "disk").string(), copy = (dir_ / "copy").string();
  const std::string err = (dir_ / "err.txt").string();
  fs::create_directories(disk);
  const std::string script =
      "mount -t tmpfs -o size=256k tmpfs '" + disk + "' 2>/dev/null || exit 77; " +
      "printf old > '" + disk + "/frame_00059.png'; TAVRO_MODULE='" + TAVRO_MODULE_PATH + "' '" +
      TAVRO_TOOL_PATH + "' render '" + TAVRO_SOURCE_DIR + "/examples/ring.json' -o '" + disk +
      "' 2>'" + err + "'; rc=\\$?; cp -r '" + disk + "' '" + copy + "'; exit \\$rc";
  // The script in double quotes: its own $ are escaped from the shell that starts unshare.
  const std::string cmd = "unshare -rm sh -c \"" + script + "\" 2>/dev/null";
  const int status = std::system(cmd.c_str());
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 77 || !fs::exists(copy)) {
    GTEST_SKIP() << "mounting a tmpfs in a mount namespace is not allowed here";
  }
  EXPECT_EQ(code, 1);
  EXPECT_NE(Bytes(err).find("cannot write (No space left on device)"), std::string::npos)
      << Bytes(err);
  EXPECT_EQ(Bytes(copy + "/frame_00059.png"), "old");
  int whole = 0;
  for (const auto& e : fs::directory_iterator(copy)) {
    const std::string name = e.path().filename();
    if (name == "frame_00059.png") continue;
    SCOPED_TRACE(name);
    LayerImage image;
    std::string error;
    EXPECT_TRUE(ReadLayerImage(e.path().string(), &image, &error)) << error;
    whole += image.width == 640 ? 1 : 0;
  }
  EXPECT_GT(whole, 0);
  EXPECT_LT(whole, 59);
}

}  // namespace
}  // namespace tavro::host
