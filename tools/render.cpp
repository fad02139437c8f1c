// `tavro render`: frames of a project to image files or a movie, as a host renders them
// (either protocol, several frames at once), with a contact sheet of them all. Ctrl-C or a
// frame over --time-limit stops the render at the module's next instance: finished frames
// stay, and no file of a frame not finished is left.
#include <tbb/global_control.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/core/cpus.h"
#include "host/core/files.h"
#include "host/core/text.h"
#include "host/media/contact_sheet.h"
#include "host/media/image_write.h"
#include "host/media/movie_writer.h"
#include "host/panel/cairo_drawbot.h"
#include "host/render/renderer.h"
#include "host/session/session.h"
#include "tools/command.h"
#include "tools/frame_names.h"
#include "tools/frame_options.h"
#include "tools/options.h"

namespace tavro::tool {
namespace {

namespace fs = std::filesystem;

struct Options {
  std::string project;
  FrameOptions frame;
  std::string output = "out";
  std::string prefix = "frame";
  CLI::Option* prefix_option = nullptr;
  std::string motion_blur = "continuous";
  std::string exr_values = "linear";
  int depth = 8;
  std::string threads;
  std::string background;
  std::string time_limit;
  std::string contact_sheet;
  bool quiet = false;
  // The options whose empty value stands for "not given": given empty, each is refused as any
  // other value it cannot take.
  CLI::Option* threads_option = nullptr;
  CLI::Option* background_option = nullptr;
  CLI::Option* time_limit_option = nullptr;
  CLI::Option* contact_sheet_option = nullptr;
};

// The signal that asked the render to stop (0: none), set by the handler.
std::atomic<int> gStopSignal{0};
// A signal handler may touch an atomic only when it is lock-free; with a hidden lock, a signal
// arriving while the lock is held could hang the process.
static_assert(std::atomic<int>::is_always_lock_free);

// Storing the number is all that is done here. The render notices it when it next calls
// should_stop, and Run turns it into a message afterwards.
void OnStopSignal(int signal) { gStopSignal = signal; }

// From the call on, SIGINT and SIGTERM stop the render and the movie's finish; a second one
// ends the process at once, as it would have without the first. They stay caught until the
// process ends: one that arrives after the last file is written (while the libraries tear
// down) changes nothing, and must not kill a run that has done its work.
void CatchStopSignals() {
  gStopSignal = 0;
  struct sigaction a {};
  a.sa_handler = OnStopSignal;
  a.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&a.sa_mask);
  sigaction(SIGINT, &a, nullptr);
  sigaction(SIGTERM, &a, nullptr);
}

// Frames done, frames per second and time left, redrawn in place on a terminal; with the
// instances drawn of a frame that takes long.
class Progress {
 public:
  Progress(size_t total, bool shown) : total_(total), shown_(shown), start_(Clock::now()) {}
  // Called from commit with the number of frames written so far. The note about instances is
  // dropped, since it may describe the frame just finished; on the last frame the line is ended so
  // that later output starts on its own.
  void Step(size_t done) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = done;
    inside_.clear();
    Draw();
    if (shown_ && done == total_) std::cerr << "\n";
  }
  void Inside(long long frame, A_long done, A_long total) {
    // A thread that is drawing a frame does not wait for the display. If another one holds the
    // lock, this update is skipped and a later one takes its place.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock || !shown_) return;
    const Clock::time_point now = Clock::now();
    // At most ten of these redraws a second, shared by all frames in progress. Step draws without
    // this limit, so no finished frame goes unseen.
    if (now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    inside_ = "  frame " + std::to_string(frame) + ": " + std::to_string(done) + "/" +
              std::to_string(total) + " instances";
    Draw();
  }
  // Ends the line when the render stops before the last frame.
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown_ && done_ != total_) std::cerr << "\n";
  }

 private:
  using Clock = std::chrono::steady_clock;
  void Draw() {
    if (!shown_) return;
    // With 10 of 40 frames done after 5 s, fps is 2 and the 30 left take 15 s. Before the first
    // frame is done fps is 0, and the time left shows as 0 rather than dividing by it.
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const double fps = seconds > 0 ? done_ / seconds : 0;
    const double left = fps > 0 ? (total_ - done_) / fps : 0;
    const int width = 30;
    // Whole-number arithmetic rounds down, so 10 of 40 fills 30 * 10 / 40 = 7 places and the bar
    // is full only at the last frame. The max keeps a total of 0 from dividing by zero.
    const int filled = static_cast<int>(width * done_ / std::max<size_t>(total_, 1));
    char line[160];
    std::snprintf(line, sizeof line, "\r[%s%s] %zu/%zu frames  %.1f fps  %.0f s left",
                  std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(), done_,
                  total_, fps, left);
    // The text began with a carriage return, so it overwrites the old line; the escape code erases
    // what a longer old line would leave at the end.
    std::cerr << line << inside_ << "\033[K" << std::flush;
  }
  std::mutex mutex_;
  size_t total_;
  size_t done_ = 0;
  bool shown_;
  Clock::time_point start_, last_{};
  std::string inside_;
};

// "#rrggbb", "#rrggbbaa" or "checker".
bool ReadBackground(const std::string& text, host::RenderSettings* s) {
  if (text == "checker") {
    s->checker = true;
    return true;
  }
  const std::optional<host::HexColour> c = host::ParseHexColour(text);
  if (!c) return false;
  s->background = PF_Pixel{c->a, c->r, c->g, c->b};
  return true;
}

// A whole number of threads from 1 to 1024, or the processors this process may use when not
// given (its CPU affinity and its control group's CPU quota, host/core/cpus.h).
bool ReadThreads(const std::string& text, int* threads) {
  if (text.empty()) {
    *threads = host::AvailableCpus();
    return true;
  }
  if (text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *threads = std::stoi(text);
  return *threads >= 1 && *threads <= 1024;
}

// Seconds, more than 0.
bool ReadSeconds(const std::string& text, double* seconds) {
  // Leaves *seconds as the caller set it; Run starts it at 0, which should_stop takes as no limit.
  if (text.empty()) return true;
  char* end = nullptr;
  // strtod sets errno on overflow but does not clear it on success, so an old ERANGE would be
  // taken for a new one.
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // The number must use up the whole text, so "5s" is refused. Writing !(v > 0) also catches NaN,
  // which fails every comparison, and the upper bound catches infinity.
  if (end != text.c_str() + text.size() || errno == ERANGE || !(v > 0) || v > 1e9) return false;
  *seconds = v;
  return true;
}

int Run(const Options& o) {
  auto fail = [](const std::string& message, int code = 1) {
    std::cerr << "tavro render: " << message << "\n";
    return code;
  };
  FrameChoice choice;
  std::string error;
  if (!ReadFrameOptions(o.frame, &choice, &error)) return fail(error);
  host::RenderSettings s;
  s.downsample_x = choice.downsample_x;
  s.downsample_y = choice.downsample_y;
  s.high_quality = choice.high_quality;
  s.protocol = choice.protocol;
  if (o.depth != 8 && o.depth != 16 && o.depth != 32)
    return fail("--depth " + std::to_string(o.depth) + ": expected 8, 16 or 32");
  s.depth = static_cast<host::Depth>(o.depth);
  if (o.motion_blur != "continuous" && o.motion_blur != "moments")
    return fail("--motion-blur " + host::Quote(o.motion_blur) + ": expected continuous or moments");
  if (o.exr_values != "linear" && o.exr_values != "display")
    return fail("--exr-values " + host::Quote(o.exr_values) + ": expected linear or display");
  const host::ExrValues exr_values =
      o.exr_values == "display" ? host::ExrValues::kDisplay : host::ExrValues::kLinear;
  int threads = 1;
  if (GivenEmpty(o.threads_option, o.threads) || !ReadThreads(o.threads, &threads))
    return fail("--threads " + host::Quote(o.threads) + ": expected a whole number from 1 to 1024");
  if ((!o.background.empty() || GivenEmpty(o.background_option, o.background)) &&
      !ReadBackground(o.background, &s))
    return fail("--background " + host::Quote(o.background) +
                ": expected a colour #rrggbb or #rrggbbaa, or checker");
  if (GivenEmpty(o.contact_sheet_option, o.contact_sheet))
    return fail("--contact-sheet: the file name is empty");
  double time_limit = 0;
  if (GivenEmpty(o.time_limit_option, o.time_limit) || !ReadSeconds(o.time_limit, &time_limit))
    return fail("--time-limit " + host::Quote(o.time_limit) + ": expected seconds above 0");

  host::SessionOptions options;
  options.module_path = o.frame.module;
  options.version = choice.version;
  std::unique_ptr<host::Session> session = host::Session::OpenProject(o.project, options, &error);
  if (!session) return fail(error);
  const host::Composition& c = session->project().composition;

  // Which frames, where to: all checked before anything is made or rendered.
  std::vector<long long>& frames = choice.frames;
  if (frames.empty()) {
    if (c.duration > static_cast<int64_t>(kMaxFrames))
      return fail("the composition has " + std::to_string(c.duration) + " frames, more than " +
                  std::to_string(kMaxFrames) + " in one run; name some with --frames");
    for (long long f = 0; f < c.duration; ++f) frames.push_back(f);
  }
  if (frames.empty()) return fail(o.project + ": the composition holds no frame to render");
  if (!FramesInComposition(frames, c, &error)) return fail(error);
  for (long long f : frames) {
    const std::string problem = host::FrameProblem(host::ModuleTimeBase(c), static_cast<double>(f));
    if (!problem.empty()) return fail("frame " + std::to_string(f) + ": " + problem);
  }
  FrameNames names;
  if (!names.Read(o.output, o.prefix, o.prefix_option->count() > 0, frames, &error))
    return fail(error);
  // Found out before the frames are rendered, not after the first has taken minutes and
  // gigabytes: no frame file is written this large, whatever its format.
  const int out_w = host::DownsampledSide(c.width, s.downsample_x);
  const int out_h = host::DownsampledSide(c.height, s.downsample_y);
  if (out_w > host::kMaxImageSide || out_h > host::kMaxImageSide)
    return fail("the frames would be " + std::to_string(out_w) + " x " + std::to_string(out_h) +
                " pixels, and a frame is written at most " + std::to_string(host::kMaxImageSide) +
                " pixels a side; render with --downsample");
  std::unique_ptr<host::ContactSheet> sheet;
  if (!o.contact_sheet.empty()) {
    sheet = host::ContactSheet::Create(frames.size(), out_w, out_h, &error);
    if (!sheet) return fail("--contact-sheet " + host::Quote(o.contact_sheet) + ": " + error);
  }

  std::error_code ec;
  fs::create_directories(names.folder(), ec);
  if (ec || !fs::is_directory(names.folder()))
    return fail("cannot make the output folder " + names.folder() +
                (ec ? ": " + ec.message() : ""));
  if (access(names.folder().c_str(), W_OK) != 0)
    return fail("the output folder " + names.folder() + " is not writable");

  std::unique_ptr<host::Renderer> renderer =
      host::Renderer::Create(session->host(), session->params(), session->project(), &error);
  if (!renderer) return fail(o.project + ": " + error);
  renderer->pixels().SetMotionBlur(o.motion_blur == "moments"
                                       ? host::pixels::MotionBlur::kMoments
                                       : host::pixels::MotionBlur::kContinuous);
  // From before the movie's temporary file is made through its finish: the encoder's delayed
  // frames can take a second or more, and a stop there must remove the temporary file as a stop
  // in a frame does.
  CatchStopSignals();
  std::unique_ptr<host::MovieWriter> movie;
  if (names.movie()) {
    host::MovieWriter::Settings m;
    m.width = out_w;
    m.height = out_h;
    m.time_scale = c.time.time_scale;
    m.frame_duration = c.time.time_step;
    m.should_stop = [] { return gStopSignal != 0; };
    movie = host::MovieWriter::Open(names.Path(0), names.format(), m, &error);
    if (!movie) return fail(error);
  }

  // Each frame's file is written and flushed to the disk under a temporary name of its own
  // (a PendingFile, as every file the host writes) on the frame's thread, and renamed in frame
  // order, so that the files on disk are always the frames up to one, whole. Temporary files
  // of frames not committed go with the vector.
  const int bits = names.format() == host::FrameFormat::kPng ? std::min(o.depth, 16) : o.depth;
  std::vector<host::PendingFile> pending(names.movie() ? 0 : frames.size());
  std::vector<host::CairoSurface> cells(frames.size());
  size_t written = 0;
  Progress progress(frames.size(), !o.quiet && isatty(STDERR_FILENO));
  host::FrameWork work;
  work.finish = [&](size_t i, host::OwnedWorld& world, std::string* why) {
    const std::string frame = "frame " + std::to_string(frames[i]) + ": ";
    if (sheet) {
      cells[i] = sheet->Cell(world.world(), why);
      if (!cells[i]) return *why = frame + *why, false;
    }
    if (movie) return true;  // appended in frame order by commit
    host::PendingFile& file = pending[i];
    if (!file.Begin(names.Path(frames[i]), why) ||
        !host::WriteFrameImage(world.world(), file, bits, why, exr_values))
      return *why = frame + *why, false;
    std::string reason;
    if (!file.Sync(&reason))
      return *why = frame + names.Path(frames[i]) + ": cannot write (" + reason + ")", false;
    world = host::OwnedWorld();
    return true;
  };
  work.commit = [&](size_t i, host::OwnedWorld& world, std::string* why) {
    const std::string frame = "frame " + std::to_string(frames[i]) + ": ";
    if (movie) {
      if (!movie->Append(world.world(), why)) return *why = frame + *why, false;
    } else {
      std::string reason;
      if (!pending[i].Commit(&reason))
        return *why = frame + names.Path(frames[i]) + ": cannot write (" + reason + ")", false;
    }
    if (sheet) {
      sheet->Place(i, frames[i], cells[i].get());
      cells[i].reset();
    }
    progress.Step(++written);
    return true;
  };
  work.should_stop = [&](size_t, double seconds) {
    return gStopSignal != 0 || (time_limit > 0 && seconds > time_limit);
  };
  work.progress = [&](size_t i, A_long done, A_long total) {
    progress.Inside(frames[i], done, total);
  };

  size_t at = 0;
  host::RenderOutcome outcome;
  {
    // Nothing the render starts uses more threads than asked for.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                              static_cast<size_t>(threads));
    outcome = renderer->Render(std::vector<double>(frames.begin(), frames.end()), s, threads, work,
                               &error, &at);
  }
  // What did not become a frame goes: temporary files of frames not committed, and the movie
  // when it is not whole.
  pending.clear();
  if (outcome != host::RenderOutcome::kDone) {
    progress.Stop();
    movie.reset();
    // Every frame before the one stopped is written, in frame order.
    std::string kept = "no frame is written";
    if (names.movie()) {
      kept = "no movie is written";
    } else if (written == 1) {
      kept = "frame " + std::to_string(frames[0]) + " is written";
    } else if (written > 1) {
      kept = "frames " + std::to_string(frames[0]) + " to " + std::to_string(frames[written - 1]) +
             " (" + std::to_string(written) + " files) are written";
    }
    const std::string frame = "frame " + std::to_string(frames[at]);
    // A failure while a stop was asked for is the stop (the movie writer refuses frames then).
    if (outcome == host::RenderOutcome::kFailed && gStopSignal == 0) return fail(error);
    if (gStopSignal != 0)
      return fail("stopped by " +
                      std::string(gStopSignal == SIGINT ? "Ctrl-C (SIGINT)" : "SIGTERM") +
                      " while rendering " + frame + "; " + kept,
                  130);
    return fail(frame + " ran longer than --time-limit " + o.time_limit + " s and was stopped; " +
                kept);
  }
  if (movie && !movie->Finish(&error)) {
    movie.reset();
    if (gStopSignal != 0)
      return fail("stopped by " +
                      std::string(gStopSignal == SIGINT ? "Ctrl-C (SIGINT)" : "SIGTERM") +
                      " while finishing the movie; no movie is written",
                  130);
    return fail(error);
  }
  if (sheet) {
    const bool ok = sheet->Write(o.contact_sheet, &error);
    // The labels' fonts stay in Cairo's and fontconfig's caches until given back.
    sheet.reset();
    host::ReleaseFontCaches();
    if (!ok) return fail(error);
  }
  if (renderer->Leaks() != 0)
    return fail("the module left " + std::to_string(renderer->Leaks()) +
                " checkout(s) or frame data behind, which the host took back");
  if (!o.quiet) {
    std::cout << "Rendered " << frames.size() << " frame" << (frames.size() == 1 ? "" : "s")
              << " to "
              << (names.movie() ? names.Path(0)
                                : names.Path(frames.front()) +
                                      (frames.size() > 1 ? " .. " + names.Path(frames.back()) : ""))
              << "\n";
    if (!o.contact_sheet.empty()) std::cout << "Contact sheet: " << o.contact_sheet << "\n";
  }
  std::cout.flush();
  if (!std::cout)
    return fail(std::string("cannot write the output (") +
                (errno != 0 ? std::strerror(errno) : "write failed") + ")");
  return 0;
}

}  // namespace

void AddRenderCommand(CLI::App& app, int& exit_code) {
  auto o = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("render", "Render frames of a project to images or a movie");
  cmd->add_option("project", o->project, "project file (JSON)")->required()->type_name("PROJECT");
  AddFrameOptions(cmd, &o->frame, true, "default: the composition's whole duration");
  cmd->add_option("-o,--output", o->output,
                  "a folder for PREFIX_NNNNN.png files (made if need be); a pattern such as "
                  "out/ring.####.png (one # a digit) or out/ring.%04d.png; one file for one "
                  "frame; or a movie, ring.mp4 (H.264) or ring.mov (ProRes 4444 with alpha, or "
                  "QuickTime Animation where ProRes is missing). The extension picks the format: "
                  ".png, .tif or .exr")
      ->type_name("DIR|PATTERN|FILE")
      ->capture_default_str();
  o->prefix_option =
      cmd->add_option("--prefix", o->prefix, "file names in the -o folder: PREFIX_NNNNN.png")
          ->capture_default_str();
  cmd->add_option("--motion-blur", o->motion_blur,
                  "how the host blurs an instance over its time samples: continuous (the motion "
                  "through them, sampled every half pixel) or moments (their average alone)")
      ->type_name("continuous|moments")
      ->capture_default_str();
  cmd->add_option("--exr-values", o->exr_values,
                  "what OpenEXR frames hold: linear (light, the sRGB transfer removed, as "
                  "compositing programs read OpenEXR) or display (the frame's values as they are)")
      ->type_name("linear|display")
      ->capture_default_str();
  cmd->add_option("--depth", o->depth,
                  "bits per channel of the render (PNG files hold 8 or 16; TIFF and OpenEXR keep "
                  "32-bit values, those above 1 and below 0 included)")
      ->type_name("8|16|32")
      ->capture_default_str();
  o->threads_option =
      cmd->add_option(
             "--threads", o->threads,
             "threads for frames and their rows (default: the processors this process may use)")
          ->type_name("N");
  o->background_option =
      cmd->add_option("--background", o->background,
                      "flatten frames onto a colour, or a checkerboard (default: transparent)")
          ->type_name("#RRGGBB[AA]|checker");
  o->time_limit_option =
      cmd->add_option("--time-limit", o->time_limit,
                      "stop a frame that renders longer than this, as Ctrl-C does (exit code 1)")
          ->type_name("SECONDS");
  o->contact_sheet_option =
      cmd->add_option("--contact-sheet", o->contact_sheet,
                      "also write every frame into one PNG grid, labelled with its frame number")
          ->type_name("FILE");
  cmd->add_flag("-q,--quiet", o->quiet, "print nothing but errors");
  cmd->footer(
      "Each frame is drawn by the module through the host's pixel services and placed into the "
      "composition over a transparent background (or --background). Files are numbered by "
      "frame, so a range can be split across machines and the results put together. Every "
      "file is written under another name and renamed, so none is ever half written. Ctrl-C "
      "stops the render at the module's next instance: the frames written stay, no part of a "
      "frame is left, and the exit code is 130. Exit code 1 for a project that cannot be read, "
      "a missing image, an output that cannot be written or a frame the module fails (the "
      "message names the frame).");
  cmd->callback([o, &exit_code] { exit_code = Run(*o); });
}

}  // namespace tavro::tool
