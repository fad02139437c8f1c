// `tavro encode`: frames already on disk (what `tavro render` or a farm wrote) to a movie,
// through the movie writer `tavro render -o ring.mp4` uses, so the movie is written the same
// way: under another name, and given its own only when whole.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "host/media/image_read.h"
#include "host/media/image_sequence.h"
#include "host/media/image_write.h"
#include "host/media/movie_writer.h"
#include "host/pixels/world_convert.h"
#include "host/project/json_read.h"
#include "tools/command.h"
#include "tools/frame_names.h"
#include "tools/frame_options.h"

namespace tavro::tool {
namespace {

namespace fs = std::filesystem;

// The command line as raw text. CLI11 writes into these fields while parsing, after
// AddEncodeCommand has returned, so they live in a shared_ptr that the callback holds; Run does
// all the checking.
struct Options {
  std::string pattern;
  std::string output;
  std::string frame_rate = "30";
  std::string frames;
  // Tells a --frames that was given, even with empty text, from one left out: Run asks its count()
  // instead of testing the string.
  CLI::Option* frames_option = nullptr;
  bool quiet = false;
};

// The number of the signal that asked for a stop, or 0. The handler only stores it; the frame loop
// and the writer's should_stop look at it and do the cleaning up outside the handler.
std::atomic<int> gEncodeStop{0};
void OnEncodeStop(int signal) { gEncodeStop = signal; }

int Fail(const std::string& message, int code = 1) {
  std::cerr << "tavro encode: " << message << "\n";
  return code;
}

// "30", "29.97" or "30000/1001": frames a second as a ratio, above 0 and at most 1000.
bool ReadFrameRate(const std::string& text, long long* scale, long long* duration) {
  const size_t slash = text.find('/');
  auto whole = [](const std::string& t, long long* v) {
    // Nine digits at most keep stoll from throwing, and keep the products below (n * d, 1000 * d)
    // well inside a long long.
    if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos)
      return false;
    *v = std::stoll(t);
    return true;
  };
  long long n = 0, d = 1;
  if (slash != std::string::npos) {
    if (!whole(text.substr(0, slash), &n) || !whole(text.substr(slash + 1), &d)) return false;
  } else {
    const size_t dot = text.find('.');
    const std::string ints = text.substr(0, dot);
    const std::string decimals = dot == std::string::npos ? "" : text.substr(dot + 1);
    // d is used here only to check that the decimals are digits, and is set again below. An empty
    // side is refused, so "30." and ".5" both fail.
    if (!whole(ints, &n) || decimals.size() > 3 ||
        (dot != std::string::npos && !whole(decimals, &d)))
      return false;
    // 29.97 gives d = 100 and n = 29 * 100 + 97 = 2997, the exact ratio 2997/100; it is not turned
    // into 30000/1001.
    d = 1;
    for (size_t i = 0; i < decimals.size(); ++i) d *= 10;
    n = n * d + (decimals.empty() ? 0 : std::stoll(decimals));
  }
  // Multiplying instead of dividing keeps the limit exact. A zero denominator, as in 30/0, is
  // refused here.
  if (n <= 0 || d <= 0 || n > 1000 * d) return false;
  // Lowest terms: 60000/2000 becomes 30/1.
  const long long g = std::gcd(n, d);
  *scale = n / g;
  *duration = d / g;
  // The bound is the largest signed 32-bit value, since Run casts both numbers to the movie
  // writer's A_u_long and A_long.
  return *scale <= 0x7fffffff && *duration <= 0x7fffffff;
}

// Settles the options and the whole list of files first, then reads, converts and appends one
// frame at a time, so only one image is held here at once. Returns 0, 1 for an error or 130 when
// stopped by a signal.
int Run(const Options& o) {
  long long scale = 0, duration = 0;
  if (!ReadFrameRate(o.frame_rate, &scale, &duration))
    return Fail("--frame-rate " + host::Quote(o.frame_rate) +
                ": expected frames a second above 0 and at most 1000: 30, 29.97 or 30000/1001");
  host::FrameFormat format{};
  std::string error;
  if (o.output.empty()) return Fail("-o: the name is empty");
  if (!host::FrameFormatOf(o.output, &format, &error) || !host::IsMovie(format))
    return Fail("-o " + host::Quote(o.output) + ": expected a movie, .mp4 or .mov");
  std::error_code ec;
  if (fs::is_directory(o.output, ec))
    return Fail("-o " + host::Quote(o.output) + ": is a folder; name the movie file");

  // The files, in frame order: those the list names, or every file of the sequence.
  std::vector<std::string> files;
  if (o.frames_option->count() > 0) {
    std::vector<long long> frames;
    std::string why;
    if (!ParseFrameList(o.frames, &frames, &why))
      return Fail("--frames " + host::Quote(o.frames) + why);
    // tavro farm builds its paths with FrameNames too, so the pattern and list it hands to its
    // movie job lead to the same files here.
    FrameNames names;
    if (!names.Read(o.pattern, "frame", false, frames, &error)) return Fail(error);
    if (names.movie()) return Fail(host::Quote(o.pattern) + ": names a movie, not frames");
    for (long long f : frames) {
      // Every listed file is looked for before the movie is opened, so a gap is reported before
      // any time goes into encoding.
      if (!fs::is_regular_file(names.Path(f), ec))
        return Fail("frame " + std::to_string(f) + ": " + names.Path(f) +
                    " is missing; no movie is written");
      files.push_back(names.Path(f));
    }
  } else {
    if (!host::IsSequencePattern(o.pattern))
      return Fail(host::Quote(o.pattern) +
                  ": expected a numbered pattern such as out/ring.####.png or out/ring.%04d.png");
    host::ImageSequence seq;
    if (!host::FindImageSequence(o.pattern, &seq, &error)) return Fail(error);
    for (int64_t n = seq.first; n <= seq.last; ++n) files.push_back(seq.FileOf(n));
  }

  // Empty until the first frame has been read, because the movie takes its size from that frame.
  // Declared ahead of the lambdas, which capture it by reference.
  std::unique_ptr<host::MovieWriter> movie;
  struct sigaction stop {
  }, old_int{}, old_term{};
  stop.sa_handler = OnEncodeStop;
  sigemptyset(&stop.sa_mask);
  // Cleared before the handlers go in: a signal that lands right after sigaction must not be wiped
  // out.
  gEncodeStop = 0;
  sigaction(SIGINT, &stop, &old_int);
  sigaction(SIGTERM, &stop, &old_term);
  auto restore = [&] {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
  };
  auto stopped = [&] {
    // The writer is destroyed while the handlers are still in place, so a second Ctrl-C during its
    // clean-up only sets the flag again instead of ending the process. 130 is the shell's code for
    // SIGINT (128 + 2), used for SIGTERM as well.
    movie.reset();
    restore();
    return Fail(std::string("stopped by ") +
                    (gEncodeStop == SIGINT ? "Ctrl-C (SIGINT)" : "SIGTERM") +
                    "; no movie is written",
                130);
  };
  for (size_t i = 0; i < files.size(); ++i) {
    if (gEncodeStop != 0) return stopped();
    host::LayerImage image;
    if (!host::ReadLayerImage(files[i], &image, &error)) {
      restore();
      return Fail(error + "; no movie is written");
    }
    // The world keeps the file's own depth; whatever is neither 8 nor 16 bits goes to the 32-bit
    // one.
    const host::Depth depth = image.bits == 8    ? host::Depth::k8
                              : image.bits == 16 ? host::Depth::k16
                                                 : host::Depth::k32;
    const std::shared_ptr<const host::OwnedWorld> world = host::WorldOfImage(image, depth, 1, 1);
    if (!movie) {
      host::MovieWriter::Settings s;
      s.width = image.width;
      s.height = image.height;
      // The rate is time_scale / frame_duration: at 30000/1001 each frame lasts 1001 ticks of a
      // clock with 30000 ticks a second.
      s.time_scale = static_cast<A_u_long>(scale);
      s.frame_duration = static_cast<A_long>(duration);
      // Finishing flushes the encoder and can take seconds: a stop then counts too.
      s.should_stop = [] { return gEncodeStop != 0; };
      movie = host::MovieWriter::Open(o.output, format, s, &error);
      if (!movie) {
        restore();
        return Fail(error);
      }
    }
    if (!movie->Append(world->world(), &error)) {
      // After a stop the failure is put down to the signal, not to the encoder, and the exit code
      // is 130 instead of 1.
      if (gEncodeStop != 0) return stopped();
      movie.reset();
      restore();
      return Fail(files[i] + ": " + error + "; no movie is written");
    }
  }
  const bool finished = movie->Finish(&error);
  // Only a Finish that failed is reported as stopped. A signal that comes too late to make it fail
  // leaves a finished movie and exit code 0.
  if (!finished && gEncodeStop != 0) return stopped();
  movie.reset();
  restore();
  if (!finished) return Fail(error);
  if (!o.quiet)
    std::cout << "Encoded " << files.size() << " frame" << (files.size() == 1 ? "" : "s") << " ("
              << files.front() << (files.size() > 1 ? " .. " + files.back() : "") << ") to "
              << o.output << "\n";
  // Flushed before the stream is tested, so that a closed pipe or a full disk shows in the exit
  // code and not after it.
  std::cout.flush();
  return std::cout ? 0 : Fail("cannot write the output");
}

}  // namespace

void AddEncodeCommand(CLI::App& app, int& exit_code) {
  auto o = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand(
      "encode", "Make a movie of frames already written (tavro render's frames)");
  cmd->add_option("pattern", o->pattern,
                  "the frames: a numbered pattern such as out/ring.####.png or out/ring.%04d.png "
                  "(every file of the sequence, in order, none missing)")
      ->required()
      ->type_name("PATTERN");
  cmd->add_option("-o,--output", o->output,
                  "the movie: .mp4 (H.264) or .mov (ProRes 4444 with alpha, or QuickTime "
                  "Animation where ProRes is missing)")
      ->required()
      ->type_name("OUT.mp4|OUT.mov");
  cmd->add_option("--frame-rate", o->frame_rate, "frames a second: 30, 29.97 or 30000/1001")
      ->type_name("R")
      ->capture_default_str();
  o->frames_option = cmd->add_option("--frames", o->frames,
                                     "only these frame numbers, in order, as tavro render takes "
                                     "them (0-59, 1,5,10-20); each must be there")
                         ->type_name("LIST");
  cmd->add_flag("-q,--quiet", o->quiet, "print nothing but errors");
  cmd->footer(
      "Every frame must be the size of the first. The movie is written under another name and "
      "renamed when whole, so an error, Ctrl-C or a full disk leaves no part of one. Exit code "
      "1 with a message for a frame that is missing or cannot be read.");
  // The callback shares ownership of the options but holds exit_code by reference, so the caller's
  // variable must outlive the parse.
  cmd->callback([o, &exit_code] { exit_code = Run(*o); });
}

}  // namespace tavro::tool
