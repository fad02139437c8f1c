// `tavro farm`: the frames of `tavro render` sent to a cluster's scheduler as an array job of
// frame chunks, each task a `tavro render --frames CHUNK`, with a job after them that makes
// the movie (`tavro encode`). Run again, it sends only the frames that are missing and not
// being rendered. What a scheduler does lives behind tools/farm/scheduler.h; the chunks and
// resuming (tools/farm/chunks.h) are the same for any.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/core/files.h"
#include "host/media/image_write.h"
#include "host/project/json_read.h"
#include "host/project/time_base.h"
#include "host/session/session.h"
#include "tools/command.h"
#include "tools/farm/chunks.h"
#include "tools/farm/record.h"
#include "tools/farm/scheduler.h"
#include "tools/frame_names.h"
#include "tools/frame_options.h"

namespace tavro::tool {
namespace {

namespace fs = std::filesystem;
using farm::Arg;
using farm::FrameListText;
using farm::Text;

// The command line before checking. Numbers such as chunk and cores stay text so that Run can
// refuse them in its own words, quoting what was typed. The Option pointers tell an option that
// was given empty from one left out.
struct Options {
  std::string project;
  FrameOptions frame;
  std::string output;
  std::string chunk = "10";
  std::string partition;
  CLI::Option* partition_option = nullptr;
  std::string cores = "4";
  std::string memory;
  CLI::Option* memory_option = nullptr;
  std::string time_limit;
  CLI::Option* time_limit_option = nullptr;
  std::string movie;
  CLI::Option* movie_option = nullptr;
  int depth = 8;
  std::string motion_blur = "continuous";
  std::string exr_values = "linear";
  std::string background;
  CLI::Option* background_option = nullptr;
  bool wait = false;
  bool dry_run = false;
  bool status = false;
};

// Prints the message and returns the exit code, so that Run can write return Fail(...). Follow
// calls it for the message alone.
int Fail(const std::string& message) {
  std::cerr << "tavro farm: " << message << "\n";
  return 1;
}

void Warn(const std::string& message) { std::cerr << "tavro farm: warning: " << message << "\n"; }

// A whole number from low to high, all of text.
bool ReadWhole(const std::string& text, long long low, long long high, long long* value) {
  // At most nine digits, so stoll cannot overflow. A sign, a space or a decimal point makes the
  // text fail as well.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *value = std::stoll(text);
  return *value >= low && *value <= high;
}

bool ReadBackground(const std::string& text) {
  if (text == "checker") return true;
  // Seven characters are # and rrggbb, nine are # and rrggbbaa. The search below starts at index 1
  // to step over the #.
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return false;
  return text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
}

// Works on the text alone, so the path need not exist and symbolic links are not followed: in
// /data, "out/../ring/" becomes "/data/ring". The last slash is dropped, except for the root. If
// the current folder cannot be read, the path is only tidied and may stay relative.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::absolute(path, ec);
  std::string text = (ec ? fs::path(path) : p).lexically_normal().string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Folders a node keeps to itself: what is written there on this machine is not what a node
// sees under the same name.
std::string NodeLocal(const std::string& absolute) {
  // Returns the folder of this list that holds the path, or empty text when none does. The path
  // must be absolute and normalised, as Absolute makes it, since only its beginning is compared.
  std::vector<std::string> local = {"/tmp", "/var/tmp", "/dev/shm", "/run"};
  // A job or a login session often gets a TMPDIR of its own, so it joins the list; a relative
  // value could never match an absolute path.
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && t[0] == '/')
    local.push_back(fs::path(t).lexically_normal().string());
  for (std::string l : local) {
    while (l.size() > 1 && l.back() == '/') l.pop_back();
    // The added slash keeps /tmpfiles/a from passing for something inside /tmp.
    if (absolute == l || absolute.rfind(l + "/", 0) == 0) return l;
  }
  return "";
}

// Adds to a list instead of printing, so that Run can hold the warnings back until no option is
// left to refuse.
void WarnIfNodeLocal(std::vector<std::string>* warnings, const std::string& what,
                     const std::string& absolute) {
  const std::string local = NodeLocal(absolute);
  if (!local.empty())
    warnings->push_back(
        what + " " + absolute + " is in " + local +
        ", which each node keeps to itself: the nodes will not see it (use a shared folder)");
}

// The name the farm's files take after the frames': "ring" for out/ring.####.png.
std::string BaseName(const std::string& output, bool folder) {
  if (folder) return "frames";
  // stem() drops only the last extension: ring.####.png becomes "ring.####", the hashes go and
  // leave "ring.", and the trim below gives "ring".
  std::string name = fs::path(output).stem().string();
  const size_t hashes = name.find('#');
  if (hashes != std::string::npos) {
    // When the hashes end the name, find_first_not_of returns npos and erase takes everything to
    // the end.
    name.erase(hashes, name.find_first_not_of('#', hashes) - hashes);
  } else if (const size_t percent = name.find('%'); percent != std::string::npos) {
    // Takes out the whole number format, from the percent sign through its d: "ring.%04d" becomes
    // "ring.".
    name.erase(percent, name.find('d', percent) + 1 - percent);
  }
  const char* const trim = "._- ";
  const size_t begin = name.find_first_not_of(trim);
  // A pattern that is only a number, such as ####.png, leaves nothing to name the folder after, so
  // it gets the name a plain folder gets.
  if (begin == std::string::npos) return "frames";
  return name.substr(begin, name.find_last_not_of(trim) + 1 - begin);
}

// Cuts the base to 40 bytes and puts an underscore for whatever is not a letter, a digit, a dot,
// an underscore or a hyphen: "my ring" gives tavro-frames-my_ring.
std::string JobName(const std::string& base, const std::string& kind) {
  std::string name = "tavro-" + kind + "-" + base.substr(0, 40);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
  return name;
}

std::string Plural(size_t n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The last line a task printed (its error, when it failed).
std::string LastLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A log that is not there gives empty text, and Report then names the log without quoting from
  // it.
  if (!in) return "";
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // Reads only the last 4096 bytes, so a long log costs no more than a short one. A last line
  // longer than that loses its beginning.
  in.seekg(std::max<std::streamoff>(0, size - 4096));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // A carriage return ends a line too, so of a progress line redrawn in place only the final text
  // is kept.
  const size_t nl = text.find_last_of("\r\n");
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

// Everything about the farm render that the options and the files say, before anything is
// sent.
struct Farm {
  // Run fills this struct step by step; Ask, Report and Follow then work from it, so they need the
  // frames, names, paths and scheduler set before they are called.
  std::unique_ptr<farm::Scheduler> scheduler;
  // In the order they are cut into chunks. Run refuses an empty list before going on, and Report
  // relies on that when it takes front() and back().
  std::vector<long long> frames;
  FrameNames names;
  std::string folder;      // the frames' folder, absolute
  std::string farm_dir;    // FOLDER/NAME.farm
  std::string log_folder;  // FARM_DIR/logs
  std::string record_path;
  std::string base;
  std::string movie;  // absolute, or empty
  farm::Resources resources;
  size_t chunk = 10;
  // The two Args that are not plain text stand for values that belong to a task, its frames and
  // its cores, so one command serves the whole array.
  std::vector<Arg> render;  // the render command, frames and cores in place
  // Empty when no movie was asked for.
  std::vector<std::string> encode;
  // All the frames as text, for the movie job, whichever of them this run sends.
  std::string frame_list;
};

// Frames whose files are there; a frame's file is written under another name and renamed,
// so one that exists is whole.
std::set<long long> MissingFrames(const Farm& f) {
  std::set<long long> missing;
  for (long long frame : f.frames) {
    std::error_code ec;
    // A file that cannot be looked at counts as missing too: the error goes into ec and the test
    // is false.
    if (!fs::is_regular_file(f.names.Path(frame), ec)) missing.insert(frame);
  }
  return missing;
}

// How the recorded jobs stand now.
struct JobView {
  farm::RecordedJob job;
  std::vector<farm::TaskState> states;  // empty: the scheduler knows it no longer
  bool asked = false;                   // the scheduler was asked (not in a dry run)
};

// One look at the scheduler, merged over the jobs on record. It is out of date as soon as it is
// made, so Follow makes a new one on each round.
struct Standing {
  std::vector<JobView> jobs;
  // Frames of tasks still pending or running. Run leaves them out of what it sends, which keeps
  // two tasks from rendering the same frame.
  std::set<long long> in_flight;
  bool movie_active = false;
  std::string error;  // the scheduler could not be asked
};

// Puts the scheduler's view of each task beside the frames the record gives that task. With ask
// false nothing is queried: the states stay empty, and so does in_flight.
Standing Ask(Farm& f, const farm::Record& record, bool ask) {
  Standing s;
  for (const farm::RecordedJob& job : record.jobs) {
    JobView v{job, {}, ask};
    // A job whose query failed is marked as not asked, so Report does not take its empty states to
    // mean that the scheduler has forgotten it. The loop goes on to the other jobs.
    if (ask && !f.scheduler->Status(job.id, &v.states, &s.error)) v.asked = false;
    for (const farm::TaskState& t : v.states) {
      if (!t.active) continue;
      if (job.kind == "movie") {
        s.movie_active = true;
        continue;
      }
      // The scheduler knows only task numbers; which frames a number stands for was written to the
      // record when the job was sent.
      for (const farm::RecordedTask& rt : job.tasks) {
        if (rt.task != t.task) continue;
        std::vector<long long> frames;
        std::string why;
        if (ParseFrameList(rt.frames, &frames, &why))
          s.in_flight.insert(frames.begin(), frames.end());
      }
    }
    s.jobs.push_back(std::move(v));
  }
  return s;
}

// Numbers of tasks, not of frames, and without the movie's job.
struct Counts {
  size_t pending = 0, running = 0, failed = 0;
};

// The frames' tasks (the movie's job is told apart); a task that ended badly counts only
// while frames of it are missing, not once they were sent again and written.
Counts CountTasks(const Standing& s, const std::set<long long>& missing) {
  Counts c;
  for (const JobView& v : s.jobs) {
    if (v.job.kind == "movie") continue;
    for (const farm::TaskState& t : v.states) {
      if (t.active && t.state == "PENDING") {
        ++c.pending;
      } else if (t.active) {
        // Every active state other than PENDING counts as running, whatever the scheduler calls
        // it.
        ++c.running;
      } else if (!t.ok) {
        for (const farm::RecordedTask& rt : v.job.tasks) {
          std::vector<long long> frames;
          std::string why;
          if (rt.task != t.task || !ParseFrameList(rt.frames, &frames, &why)) continue;
          // One missing frame is enough for the task to count, and it counts once however many are
          // missing: with frames 10-19 lost but for 10 and 11, failed goes up by 1.
          bool lost = false;
          for (long long fr : frames) lost = lost || missing.count(fr) != 0;
          if (lost) ++c.failed;
        }
      }
    }
  }
  return c;
}

// The frames missing, what renders them and which tasks ended badly with the scheduler's
// reason; only failures whose frames are still missing (a chunk sent again and rendered is
// history). True when every frame (and the movie, when asked for) is written.
bool Report(const Farm& f, const Standing& s, std::ostream& out) {
  // Looked up anew here, so the report tells what is on disk now even when the Standing is a
  // little older.
  const std::set<long long> missing = MissingFrames(f);
  out << f.names.Path(f.frames.front())
      << (f.frames.size() > 1 ? " .. " + f.names.Path(f.frames.back()) : "") << ": "
      << f.frames.size() - missing.size() << " of " << Plural(f.frames.size(), "frame")
      << " written\n";
  if (!missing.empty())
    out << "  missing: " << FrameListText(std::vector<long long>(missing.begin(), missing.end()))
        << "\n";
  for (const JobView& v : s.jobs) {
    // With no answer from the scheduler there is nothing to say about this job; the lines on files
    // above and below still hold.
    if (!v.asked) continue;
    const bool movie = v.job.kind == "movie";
    if (v.states.empty()) {
      // A movie's job that the scheduler has forgotten needs no line, since the movie's file is
      // checked at the end. A forgotten frames job is told only while one of its frames is
      // missing.
      if (!movie) {
        bool lost = false;
        for (const farm::RecordedTask& rt : v.job.tasks) {
          std::vector<long long> frames;
          std::string why;
          if (!ParseFrameList(rt.frames, &frames, &why)) continue;
          for (long long fr : frames) lost = lost || missing.count(fr) != 0;
        }
        if (lost)
          out << "  job " << v.job.id << ": " << f.scheduler->Name()
              << " no longer knows it; its logs are in " << f.log_folder << "\n";
      }
      continue;
    }
    // A task cancelled before it started leaves no record of its own in Slurm, and one that
    // ended minutes ago may be forgotten before the others.
    for (const farm::RecordedTask& rt : v.job.tasks) {
      bool known = false;
      for (const farm::TaskState& t : v.states) known = known || t.task == rt.task;
      std::vector<long long> frames;
      std::string why;
      bool still_missing = false;
      if (!known && ParseFrameList(rt.frames, &frames, &why))
        for (long long fr : frames) still_missing = still_missing || missing.count(fr) != 0;
      if (still_missing)
        out << "  job " << v.job.id << " task " << rt.task << " (frames " << rt.frames
            << "): " << f.scheduler->Name()
            << " has no record of it: cancelled before it started, or ended long ago\n";
    }
    for (const farm::TaskState& t : v.states) {
      std::string frames_text;
      // The movie's job has no frames to look up, so this starts as true and the job's state alone
      // decides whether it is told.
      bool still_missing = movie;
      for (const farm::RecordedTask& rt : v.job.tasks) {
        if (rt.task != t.task) continue;
        frames_text = rt.frames;
        std::vector<long long> frames;
        std::string why;
        if (ParseFrameList(rt.frames, &frames, &why))
          for (long long fr : frames) still_missing = still_missing || missing.count(fr) != 0;
      }
      if (t.ok || !still_missing) continue;
      const std::string what = movie ? "job " + v.job.id + " (the movie)"
                                     : "job " + v.job.id + " task " + std::to_string(t.task) +
                                           " (frames " + frames_text + ")";
      out << "  " << what << ": " << t.state;
      if (!t.reason.empty()) out << ", " << t.reason;
      // A task that is still active gets its state and reason only; exit code and log are for one
      // that has ended.
      if (!t.active) {
        // Slurm writes an exit code as code:signal, so 0:0 adds nothing to the state.
        if (!t.exit_code.empty() && t.exit_code != "0:0") out << ", exit code " << t.exit_code;
        // The movie's job has no chunks, so -1 takes the place of a task number.
        const std::string log = f.scheduler->LogFile(f.log_folder, v.job.id, movie ? -1 : t.task);
        const std::string last = LastLine(log);
        out << "; log " << log;
        if (!last.empty()) out << ": " << last;
      }
      out << "\n";
    }
  }
  // Stays true when no movie was asked for, so that the frames alone decide the result.
  bool movie_ok = true;
  if (!f.movie.empty()) {
    std::error_code ec;
    movie_ok = fs::is_regular_file(f.movie, ec);
    out << "  movie " << f.movie << ": "
        << (movie_ok         ? "written"
            : s.movie_active ? "to come"
                             : "not written")
        << "\n";
  }
  return missing.empty() && movie_ok;
}

// Follows the jobs until none of them may still write anything, with a line of progress.
bool Follow(Farm& f, const farm::Record& record) {
  // On a terminal one line is redrawn in place; in a log file a new line is written only when the
  // text has changed.
  const bool tty = isatty(STDERR_FILENO) != 0;
  std::string last_line;
  Standing s;
  // atof gives 0 for text that is no number, so anything unreadable, not above 0 or over 60 falls
  // back to 2 seconds. A value of 0.5 makes the wait 500 ms.
  auto seconds = [] {
    const char* p = std::getenv("TAVRO_FARM_POLL_SECONDS");
    const double v = p != nullptr ? std::atof(p) : 0;
    return v > 0 && v <= 60 ? v : 2.0;
  }();
  for (;;) {
    // The scheduler is asked before the files are looked at. The other way round, a task that
    // ended in between would look ended with its last frames still missing, and be counted as a
    // failure.
    s = Ask(f, record, true);
    if (!s.error.empty()) {
      std::cerr << (tty ? "\n" : "");
      Fail("cannot follow the jobs: " + s.error);
      return false;
    }
    const std::set<long long> missing = MissingFrames(f);
    const Counts c = CountTasks(s, missing);
    const size_t written = f.frames.size() - missing.size();
    const std::string line = std::to_string(written) + "/" + std::to_string(f.frames.size()) +
                             " frames written; tasks: " + std::to_string(c.running) + " running, " +
                             std::to_string(c.pending) + " pending, " + std::to_string(c.failed) +
                             " ended badly" + (s.movie_active ? "; the movie to come" : "");
    // The escape code clears to the end of the line, so a shorter text leaves no tail of the
    // longer one before it.
    if (tty)
      std::cerr << "\r" << line << "\033[K" << std::flush;
    else if (line != last_line)
      std::cerr << line << "\n";
    last_line = line;
    // Tasks that ended badly do not keep the loop going; only work that may still write a file
    // does.
    bool active = s.movie_active || c.pending + c.running > 0;
    if (!active) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  }
  if (tty) std::cerr << "\n";
  // A movie job waiting on frames that failed would wait in the queue for ever.
  for (const JobView& v : s.jobs)
    for (const farm::TaskState& t : v.states)
      if (v.job.kind == "movie" && t.state == "PENDING") {
        // The loop ends only when no movie job is active, so a PENDING one found here is one the
        // scheduler's answer marked as not active.
        std::string error;
        if (f.scheduler->Cancel(v.job.id, &error))
          Warn("job " + v.job.id +
               " (the movie) waited for frames that were not written, and is "
               "cancelled; running the command again sends the frames and the movie");
        else
          Warn(error);
      }
  // The Standing is the one from the last round, taken before the cancelling above, but the files
  // are checked again.
  const bool whole = Report(f, s, std::cout);
  if (!whole)
    Fail("not every frame is written; run the same command again to send what is missing");
  return whole;
}

// Goes from cheap to lasting: options, project, names, record, then the scheduler, and only after
// the dry run's return are folders made and jobs submitted. A refusal before that point leaves the
// disk and the queue as they were. Returns the exit code.
int Run(Options& o) {
  Farm f;
  f.scheduler = farm::MakeSlurm();
  std::string error;

  // Every option is read before anything is asked of the scheduler or written.
  long long chunk = 0;
  if (!ReadWhole(o.chunk, 1, static_cast<long long>(kMaxFrames), &chunk))
    return Fail("--chunk " + host::Quote(o.chunk) +
                ": expected a whole number of frames from 1 to " + std::to_string(kMaxFrames));
  f.chunk = static_cast<size_t>(chunk);
  long long cores = 0;
  if (!ReadWhole(o.cores, 1, 1024, &cores))
    return Fail("--cpus-per-task " + host::Quote(o.cores) +
                ": expected a whole number from 1 to 1024");
  f.resources.cores = static_cast<int>(cores);
  if (o.partition_option->count() > 0 && o.partition.empty())
    return Fail("--partition: the name is empty");
  if (o.memory_option->count() > 0 && o.memory.empty()) return Fail("--mem: the size is empty");
  f.resources.partition = o.partition;
  f.resources.memory = o.memory;
  if (!f.scheduler->CheckResources(f.resources, &error)) return Fail(error);
  double per_frame = 0;
  if (o.time_limit_option->count() > 0) {
    char* end = nullptr;
    // strtod stops at the first character it cannot use, so end must be the end of the text: "30s"
    // is refused. Writing !(per_frame > 0) also turns away nan, and the upper limit turns away
    // inf.
    per_frame = std::strtod(o.time_limit.c_str(), &end);
    if (o.time_limit.empty() || end != o.time_limit.c_str() + o.time_limit.size() ||
        !(per_frame > 0) || per_frame > 1e6)
      return Fail("--time-limit " + host::Quote(o.time_limit) + ": expected seconds above 0");
  }
  if (o.depth != 8 && o.depth != 16 && o.depth != 32)
    return Fail("--depth " + std::to_string(o.depth) + ": expected 8, 16 or 32");
  if (o.motion_blur != "continuous" && o.motion_blur != "moments")
    return Fail("--motion-blur " + host::Quote(o.motion_blur) + ": expected continuous or moments");
  if (o.exr_values != "linear" && o.exr_values != "display")
    return Fail("--exr-values " + host::Quote(o.exr_values) + ": expected linear or display");
  if (o.background_option->count() > 0 && !ReadBackground(o.background))
    return Fail("--background " + host::Quote(o.background) +
                ": expected a colour #rrggbb or #rrggbbaa, or checker");
  if (o.movie_option->count() > 0) {
    host::FrameFormat format{};
    std::string why;
    if (!host::FrameFormatOf(o.movie, &format, &why) || !host::IsMovie(format))
      return Fail("--movie " + host::Quote(o.movie) + ": expected a movie, .mp4 or .mov");
    f.movie = Absolute(o.movie);
  }
  FrameChoice choice;
  if (!ReadFrameOptions(o.frame, &choice, &error)) return Fail(error);

  host::SessionOptions session_options;
  session_options.module_path = o.frame.module;
  session_options.version = choice.version;
  // The project is opened on this machine to learn its frames, its rate and its layers, so a
  // project that does not load is refused before a job is sent.
  std::unique_ptr<host::Session> session =
      host::Session::OpenProject(o.project, session_options, &error);
  if (!session) return Fail(error);
  const host::Composition& c = session->project().composition;
  f.frames = choice.frames;
  // No --frames means the whole composition, numbered from 0 to duration - 1.
  if (f.frames.empty()) {
    // Checked before the list is filled, so an enormous duration costs an error message and not
    // the memory for its frames.
    if (c.duration > static_cast<int64_t>(kMaxFrames))
      return Fail("the composition has " + std::to_string(c.duration) + " frames, more than " +
                  std::to_string(kMaxFrames) + " in one run; name some with --frames");
    for (long long fr = 0; fr < c.duration; ++fr) f.frames.push_back(fr);
  }
  if (f.frames.empty()) return Fail(o.project + ": the composition holds no frame to render");
  if (!FramesInComposition(f.frames, c, &error)) return Fail(error);
  for (long long fr : f.frames) {
    const std::string problem =
        host::FrameProblem(host::ModuleTimeBase(c), static_cast<double>(fr));
    if (!problem.empty()) return Fail("frame " + std::to_string(fr) + ": " + problem);
  }
  f.frame_list = FrameListText(f.frames);

  // The frames' names as render makes them, each frame its own; the tasks are given the
  // same pattern made absolute.
  if (o.output.empty()) return Fail("-o: the name is empty");
  std::string output = Absolute(o.output);
  // Absolute drops the last slash, but the slash is what says "a folder" for a name that does not
  // exist yet, so it is put back: out/ becomes /data/out/.
  if (o.output.back() == '/' && output.back() != '/') output += '/';
  std::error_code ec;
  const fs::path out_path(output);
  const std::string out_name = out_path.filename().string();
  // A folder is one that exists, a name that ends in a slash, or a name with no extension and no
  // number in it: out/ring is a folder, out/ring.####.png is not. Used here only to choose the
  // base name.
  const bool folder_form = fs::is_directory(out_path, ec) || output.back() == '/' ||
                           (!out_path.has_extension() && out_name.find('#') == std::string::npos &&
                            out_name.find('%') == std::string::npos);
  if (!f.names.Read(output, "frame", false, f.frames, &error)) return Fail(error);
  if (f.names.movie())
    return Fail("-o " + host::Quote(o.output) +
                ": the farm renders frames (-o out/ring.####.png); --movie names the movie made "
                "from them");
  f.folder = Absolute(f.names.folder());
  f.base = BaseName(output, folder_form);
  // For /data/out/ring.####.png this is /data/out/ring.farm. A later run finds the record again
  // only if the output gives the same folder and base.
  f.farm_dir = (fs::path(f.folder) / (f.base + ".farm")).string();
  f.log_folder = f.farm_dir + "/logs";
  f.record_path = f.farm_dir + "/jobs.json";

  // What the tasks run: this tool, the module and the project by absolute paths, every
  // option of the render passed on.
  std::string tool = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec || tool.empty()) return Fail("cannot find this program's own path (/proc/self/exe)");
  const std::string project = Absolute(o.project);
  const std::string module = Absolute(o.frame.module);
  f.render = {Text(tool),
              Text("render"),
              Text(project),
              Text("--frames"),
              Arg{Arg::kFrames, ""},
              Text("-o"),
              Text(output),
              Text("--threads"),
              Arg{Arg::kCores, ""},
              Text("--module"),
              Text(module),
              Text("--host-version"),
              Text(o.frame.host_version),
              Text("--quality"),
              Text(o.frame.quality),
              Text("--downsample"),
              Text(o.frame.downsample),
              Text("--protocol"),
              Text(o.frame.protocol),
              Text("--depth"),
              Text(std::to_string(o.depth)),
              Text("--motion-blur"),
              Text(o.motion_blur),
              Text("--exr-values"),
              Text(o.exr_values)};
  // Passed on only when given, so that a render without it keeps its own default.
  if (o.background_option->count() > 0) {
    f.render.push_back(Text("--background"));
    f.render.push_back(Text(o.background));
  }
  // The limit goes to the render for each frame and to the scheduler for the task: 90 seconds and
  // chunks of 10 give 90 * 10 + 120 = 1020 seconds. Every task gets the time of a full chunk, even
  // when fewer frames are left in it.
  if (per_frame > 0) {
    f.render.push_back(Text("--time-limit"));
    f.render.push_back(Text(o.time_limit));
    // No task outlives its frames' limits, with a margin for starting.
    f.resources.time_limit = static_cast<long long>(per_frame * static_cast<double>(f.chunk)) + 120;
  }
  if (!f.movie.empty()) {
    // Handed over as a ratio, a form that tavro encode reads exactly, so a rate such as 30000/1001
    // is not rounded on the way.
    const std::string rate =
        std::to_string(c.time.time_scale) + "/" + std::to_string(c.time.time_step);
    // The list names all the frames, not just those sent now, and tavro encode makes no movie when
    // one of them is missing.
    f.encode = {tool,           "encode", output,     "-o",        f.movie,
                "--frame-rate", rate,     "--frames", f.frame_list};
  }

  // What the nodes need to see where this machine sees it; said once everything else has
  // passed, so that a refusal is the one message.
  std::vector<std::string> warnings;
  WarnIfNodeLocal(&warnings, "the project", project);
  WarnIfNodeLocal(&warnings, "the module", module);
  WarnIfNodeLocal(&warnings, "the tavro program", tool);
  WarnIfNodeLocal(&warnings, "the frames' folder", f.folder);
  if (!f.movie.empty()) WarnIfNodeLocal(&warnings, "the movie", f.movie);
  const fs::path project_dir = fs::path(project).parent_path();
  for (const host::ProjectLayer& layer : session->project().layers) {
    if (layer.solid || layer.image.empty()) continue;
    const std::string image = Absolute(layer.image_path);
    WarnIfNodeLocal(&warnings, "layer " + host::Quote(layer.name) + "'s image", image);
    const std::string rel = fs::path(image).lexically_relative(project_dir).string();
    // Only an image the project names by a relative path gets this warning. For a project in
    // /data/proj, ../art/a.png is /data/art/a.png, and the relative path starts with the two dots.
    // An empty result means no relative path could be formed.
    if (fs::path(layer.image).is_relative() && (rel.empty() || rel.rfind("..", 0) == 0))
      warnings.push_back("layer " + host::Quote(layer.name) + "'s image " +
                         host::Quote(layer.image) +
                         " is found through a path outside the project's folder; the nodes "
                         "must see " +
                         image);
  }

  farm::Record record;
  // Read before anything is sent, because new jobs are added to this record and the whole of it is
  // written back.
  if (!farm::ReadRecord(f.record_path, &record, &error)) return Fail(error);
  if (record.scheduler.empty()) record.scheduler = f.scheduler->Name();

  if (o.status) {
    // Without a scheduler the files can still tell what is written, so this is a warning and not
    // an error.
    if (!f.scheduler->Ready(f.resources, &error)) {
      Warn(error + "; what the files say:");
      Report(f, Ask(f, record, false), std::cout);
      return 0;
    }
    if (o.wait) return Follow(f, record) ? 0 : 1;
    const Standing s = Ask(f, record, true);
    if (!s.error.empty()) Warn(s.error);
    // A plain --status returns 0 even with frames missing, as it only reports; together with
    // --wait the exit code says whether everything was written.
    Report(f, s, std::cout);
    return 0;
  }

  // What to send: the chunks as this command splits the frames, each with its frames still
  // missing and not in a task still pending or running.
  if (!o.dry_run && !f.scheduler->Ready(f.resources, &error)) return Fail(error);
  // A dry run does not ask the scheduler, so it works where there is none. Nothing is then known
  // to be in flight, and each missing frame counts as one to send.
  Standing standing = Ask(f, record, !o.dry_run);
  // A warning is not enough here, unlike under --status: without knowing what is in flight, frames
  // could be sent a second time.
  if (!standing.error.empty()) return Fail(standing.error);
  const std::set<long long> missing = MissingFrames(f);
  // The chunks are cut from the full list and not from what is missing, so their borders stay the
  // same from run to run while the frames and --chunk do. With frames 0-29 in tens and only 12
  // missing, the one task to send comes from chunk 10-19.
  const std::vector<farm::TaskPlan> tasks =
      farm::PlanTasks(farm::SplitIntoChunks(f.frames, f.chunk), missing, standing.in_flight);

  const size_t max_tasks = f.scheduler->MaxTasks();
  // A limit of 0 switches the check off.
  if (max_tasks > 0 && tasks.size() > max_tasks)
    return Fail("--chunk " + o.chunk + ": " + Plural(tasks.size(), "task") +
                " to send, more than " + f.scheduler->Name() + " takes in one job (" +
                std::to_string(max_tasks) + "); give a larger chunk");
  farm::Job frames_job;
  frames_job.name = JobName(f.base, "frames");
  frames_job.command = f.render;
  frames_job.resources = f.resources;
  frames_job.log_folder = f.log_folder;
  // A chunk's place in this list becomes its task number in the record, so the order must stay
  // that of tasks.
  for (const farm::TaskPlan& t : tasks) frames_job.chunks.push_back(FrameListText(t.frames));
  std::string frames_script;
  // Made before any folder is, so a script that cannot be built leaves nothing behind.
  if (!tasks.empty() && !f.scheduler->Script(frames_job, &frames_script, &error))
    return Fail(error);

  // The movie follows the frames sent now, and any still being rendered from before; it is
  // made again only when a frame is new or the movie is not there.
  bool movie_needed = false;
  if (!f.movie.empty()) {
    movie_needed = !tasks.empty() || !fs::is_regular_file(f.movie, ec);
    // With no frames to send, a movie job that is already waiting or running will make the movie;
    // a second one would write the same file.
    if (tasks.empty() && standing.movie_active) movie_needed = false;
  }
  farm::Job movie_job;
  movie_job.name = JobName(f.base, "movie");
  for (const std::string& a : f.encode) movie_job.command.push_back(Text(a));
  // The movie's job shares the partition and memory of the frames but asks for one core, and sets
  // no time limit, since --time-limit is about rendering frames.
  movie_job.resources.partition = f.resources.partition;
  movie_job.resources.cores = 1;
  movie_job.resources.memory = f.resources.memory;
  movie_job.log_folder = f.log_folder;
  // A set, because a job with several active tasks must be named only once.
  std::set<std::string> still_running;
  for (const JobView& v : standing.jobs)
    if (v.job.kind == "frames")
      for (const farm::TaskState& t : v.states)
        if (t.active) still_running.insert(v.job.id);
  // These older jobs only have to end, well or not, before the movie starts; the job sent now must
  // end well (after_ok).
  movie_job.after_any.assign(still_running.begin(), still_running.end());

  for (const std::string& w : warnings) Warn(w);
  if (o.dry_run) {
    std::cout << "# " << Plural(missing.size(), "frame") << " of " << f.frames.size()
              << " missing; " << Plural(tasks.size(), "task") << " of up to " << f.chunk
              << " frames to send" << (standing.in_flight.empty() ? "" : " (others in flight)")
              << "; nothing is submitted in a dry run\n";
    if (!tasks.empty()) std::cout << "# " << f.farm_dir << "/render.sh\n" << frames_script;
    if (movie_needed) {
      // No job has been submitted, so there is no number yet; the printed script shows this word
      // where the number will go.
      if (!tasks.empty()) movie_job.after_ok = {"FRAMES_JOB_ID"};
      std::string movie_script;
      if (!f.scheduler->Script(movie_job, &movie_script, &error)) return Fail(error);
      std::cout << "# " << f.farm_dir << "/movie.sh\n" << movie_script;
    }
    std::cout.flush();
    return std::cout ? 0 : Fail("cannot write the output");
  }

  if (tasks.empty() && !movie_needed) {
    if (standing.in_flight.empty() && !standing.movie_active) {
      std::cout << "Every frame is written (" << Plural(f.frames.size(), "frame") << " in "
                << f.folder << "); nothing to send\n";
      if (!f.movie.empty()) std::cout << "The movie is written: " << f.movie << "\n";
    } else {
      std::cout << "Nothing new to send: the missing frames are being rendered\n";
    }
    // Even with nothing to send, --wait follows the jobs on record. When all of them have ended,
    // Follow asks once, reports and returns.
    if (o.wait) return Follow(f, record) ? 0 : 1;
    return 0;
  }

  // Made before submitting, because Slurm does not create the folder for a job's output. This also
  // makes the .farm folder above it, where the script and the record go.
  fs::create_directories(f.log_folder, ec);
  if (ec || !fs::is_directory(f.log_folder))
    return Fail("cannot make " + f.log_folder + (ec ? ": " + ec.message() : ""));
  if (!f.movie.empty()) {
    fs::create_directories(fs::path(f.movie).parent_path(), ec);
    if (ec) return Fail("cannot make the movie's folder: " + ec.message());
  }
  // Writes the script, submits it and records the job, in that order, since the scheduler is given
  // the script's path and the record needs the job's number. On failure it returns false with the
  // reason in error.
  auto submit = [&](const farm::Job& job, const std::string& script, const std::string& file,
                    const std::string& kind, const std::vector<farm::TaskPlan>& plan,
                    std::string* id) {
    const std::string path = f.farm_dir + "/" + file;
    if (!host::WriteFileAtomically(path, script, &error)) return false;
    fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
    if (!f.scheduler->Submit(path, id, &error)) return false;
    farm::RecordedJob rj{*id, kind, {}};
    // Task numbers count from 0 in the order of the chunks. Ask depends on this pairing to turn a
    // task back into its frames. The movie passes an empty plan and so gets no tasks.
    for (size_t k = 0; k < plan.size(); ++k)
      rj.tasks.push_back({static_cast<int>(k), job.chunks[k]});
    record.jobs.push_back(rj);
    // Written after each job and not once at the end, so the frames job stays on record if the
    // movie's job then fails to go out.
    if (!farm::WriteRecord(f.record_path, record, &error)) {
      // The job is in the queue by now, so the message must give its number: the next run will not
      // find it in the record.
      error = "job " + *id + " was submitted, but " + error;
      return false;
    }
    return true;
  };
  std::string frames_id;
  if (!tasks.empty()) {
    if (!submit(frames_job, frames_script, "render.sh", "frames", tasks, &frames_id))
      return Fail(error);
    size_t sent = 0;
    // Counts the frames that are really sent, which can be fewer than tasks times chunk when part
    // of a chunk is already written.
    for (const farm::TaskPlan& t : tasks) sent += t.frames.size();
    std::cout << "Submitted job " << frames_id << ": " << Plural(sent, "frame") << " in "
              << Plural(tasks.size(), "task") << " (" << f.farm_dir << "/render.sh)\n";
  }
  if (movie_needed) {
    // A movie job from before waits on frames that were sent again: it would wait for ever.
    for (const JobView& v : standing.jobs)
      if (v.job.kind == "movie")
        for (const farm::TaskState& t : v.states)
          if (t.state == "PENDING" && !f.scheduler->Cancel(v.job.id, &error)) Warn(error);
    // With no frames job sent now there is nothing that must end well, and only the older jobs in
    // after_any hold the movie back.
    if (!frames_id.empty()) movie_job.after_ok = {frames_id};
    std::string movie_script, movie_id;
    // Built only now, because the script must name the frames job by the number its submission
    // returned.
    if (!f.scheduler->Script(movie_job, &movie_script, &error) ||
        !submit(movie_job, movie_script, "movie.sh", "movie", {}, &movie_id))
      return Fail(error);
    std::cout << "Submitted job " << movie_id << ": the movie " << f.movie
              << (frames_id.empty() ? "" : " once job " + frames_id + " has ended well") << "\n";
  }
  // This point is reached only after a submission. If it was not the frames, it was the movie,
  // which is then the last job on record.
  const std::string follow = frames_id.empty() ? record.jobs.back().id : frames_id;
  std::cout << "Follow it with " << f.scheduler->FollowHint(follow)
            << ", or tavro farm ... --status; "
            << "task logs in " << f.log_folder << "\n";
  std::cout.flush();
  // The record now holds the new jobs beside the earlier ones, so Follow waits for those as well.
  if (o.wait) return Follow(f, record) ? 0 : 1;
  return std::cout ? 0 : Fail("cannot write the output");
}

}  // namespace

// The options are shared with the callback, because CLI11 fills them after this function has
// returned. The Option pointers kept in them belong to cmd and are good for as long as app is.
void AddFarmCommand(CLI::App& app, int& exit_code) {
  auto o = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand(
      "farm", "Render frames on a cluster: a Slurm array job of frame chunks, resumable");
  cmd->add_option("project", o->project, "project file (JSON)")->required()->type_name("PROJECT");
  AddFrameOptions(cmd, &o->frame, true, "default: the composition's whole duration");
  cmd->add_option("-o,--output", o->output,
                  "where the frames go, as for tavro render: a pattern such as "
                  "out/ring.####.png, or a folder for frame_NNNNN.png files; on a file system "
                  "the nodes share")
      ->type_name("PATTERN|DIR")
      ->required();
  cmd->add_option("--chunk", o->chunk, "frames a task renders (one task per chunk)")
      ->type_name("N")
      ->capture_default_str();
  o->partition_option = cmd->add_option("--partition", o->partition,
                                        "the Slurm partition (default: the cluster's default)")
                            ->type_name("P");
  cmd->add_option("--cpus-per-task", o->cores, "cores for each task; its render's --threads")
      ->type_name("N")
      ->capture_default_str();
  o->memory_option =
      cmd->add_option("--mem", o->memory, "memory for each task, such as 4G")->type_name("SIZE");
  o->time_limit_option =
      cmd->add_option("--time-limit", o->time_limit,
                      "stop a frame that renders longer than this (as tavro render does); a "
                      "task is then given its chunk's frames times this, and two minutes")
          ->type_name("S");
  o->movie_option = cmd->add_option("--movie", o->movie,
                                    "also make a movie of the frames (a job that follows "
                                    "them, running tavro encode)")
                        ->type_name("OUT.mp4|OUT.mov");
  cmd->add_option("--depth", o->depth, "bits per channel of the render, as for tavro render")
      ->type_name("8|16|32")
      ->capture_default_str();
  cmd->add_option("--motion-blur", o->motion_blur, "as for tavro render")
      ->type_name("continuous|moments")
      ->capture_default_str();
  cmd->add_option("--exr-values", o->exr_values, "as for tavro render")
      ->type_name("linear|display")
      ->capture_default_str();
  o->background_option = cmd->add_option("--background", o->background, "as for tavro render")
                             ->type_name("#RRGGBB[AA]|checker");
  cmd->add_flag("--wait", o->wait,
                "follow the jobs until they end, with a line of progress; exit code 0 only "
                "when every frame (and the movie) is written");
  cmd->add_flag("--dry-run", o->dry_run, "print the job scripts; submit and write nothing");
  // --dry-run must be added before this flag, because get_option looks it up by name and throws
  // when it is not there.
  cmd->add_flag("--status", o->status,
                "say which frames are missing, which tasks run and which ended badly (with "
                "the scheduler's reason); sends nothing")
      ->excludes(cmd->get_option("--dry-run"));
  cmd->footer(
      "The frames are split into chunks of --chunk frames; each becomes one task of a Slurm "
      "array job that runs tavro render on its frames with the same module, host version and "
      "options. The job script is written beside the frames (FOLDER/NAME.farm/render.sh, "
      "with the record of the jobs sent and the tasks' logs) and submitted with sbatch. "
      "Running the same command again sends only the frames that are missing and not being "
      "rendered: a chunk whose task failed or was cancelled is sent again, nothing else. The "
      "nodes must share the file system: every path in the script is absolute, and paths a "
      "node would not see get a warning. docs/farm.md tells more.");
  cmd->callback([o, &exit_code] { exit_code = Run(*o); });
}

}  // namespace tavro::tool
