/*
 * Drives Slurm through its command-line programs and reads what they print back into plain values.
 * CheckResources vets the partition and memory texts that Script writes unquoted on #SBATCH lines,
 * so it belongs before Script. Script only returns text; Submit takes the path of a script file
 * and yields the job id that Status, Cancel and LogFile work from. Ready fills max_tasks_, the
 * class's one piece of state, so MaxTasks has an answer only after it.
 */
#include "tools/farm/slurm.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "host/project/json_read.h"
#include "tools/farm/process.h"
#include "tools/farm/shell_quote.h"

namespace tavro::tool::farm {
namespace {

// Slurm's commands retry an unreachable controller for about ten seconds; past this the
// command is taken as not answering.
constexpr double kCommandSeconds = 60;

// Tells whether a task in this state may still write frames. The whole word must match, and a word
// not in the list counts as ended.
bool Active(const std::string& state) {
  static const char* const kActive[] = {"PENDING",     "RUNNING",   "SUSPENDED",    "COMPLETING",
                                        "CONFIGURING", "REQUEUED",  "REQUEUE_HOLD", "REQUEUE_FED",
                                        "RESIZING",    "SIGNALING", "STAGE_OUT"};
  return std::find(std::begin(kActive), std::end(kActive), state) != std::end(kActive);
}

// "0-3", "2,4-5", "1-9%2" (at most two at once): the indices.
std::vector<int> TaskIds(const std::string& text) {
  std::vector<int> ids;
  // The part after '%' limits how many tasks run at once and names no index. Without a '%', find
  // gives npos and the whole text is kept.
  const std::string list = text.substr(0, text.find('%'));
  std::stringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    const size_t dash = item.find('-');
    char* end = nullptr;
    // strtol stops at the dash, so "4-5" gives 4 here and 5 from the text after the dash. An item
    // without a dash is a range of one.
    const long first = std::strtol(item.c_str(), &end, 10);
    if (end == item.c_str()) continue;
    long last = first;
    if (dash != std::string::npos) last = std::strtol(item.c_str() + dash + 1, nullptr, 10);
    // An array is at most MaxArraySize long; a range wider than any is not ours to spread.
    if (first < 0 || last < first || last - first > 4000000) continue;
    for (long i = first; i <= last; ++i) ids.push_back(static_cast<int>(i));
  }
  return ids;
}

// The value of KEY= in a line of Key=Value words.
std::string Field(const std::string& line, const std::string& key) {
  size_t at = 0;
  while ((at = line.find(key + "=", at)) != std::string::npos) {
    // The key has to start the line or follow a space; otherwise a search for JobId would stop at
    // ArrayJobId.
    if (at == 0 || line[at - 1] == ' ') {
      const size_t begin = at + key.size() + 1;
      const size_t end = line.find(' ', begin);
      return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    at += key.size();
  }
  return "";
}

// A Slurm partition's name as sbatch takes it on a directive line.
bool PartitionName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  // None of these characters is a space, a quote or a newline, which lets Script write the name on
  // its #SBATCH line as it is.
  return name.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-") ==
         std::string::npos;
}

// Takes a whole number with no leading zero, alone or with one unit letter at its very end: 4000
// and 4G pass; 0, 04G, 4g and 4GB do not.
bool MemorySize(const std::string& text) {
  if (text.empty() || text.size() > 12 || text[0] < '1' || text[0] > '9') return false;
  size_t digits = text.find_first_not_of("0123456789");
  if (digits == std::string::npos) return true;
  return digits == text.size() - 1 && std::string("KMGT").find(text.back()) != std::string::npos;
}

// A path on an #SBATCH line: inside double quotes sbatch takes every character but '"',
// and in an output file name '%' names a replacement (written %%) and a backslash turns
// them off.
bool DirectivePath(const std::string& folder, const std::string& name, std::string* quoted) {
  std::string out = "\"";
  // Only the folder is escaped. name is the caller's own pattern, whose '%' must keep its meaning:
  // folder /r/50% with %j.log gives "/r/50%%/%j.log".
  for (char c : folder) {
    // Where char is signed, the bytes of a UTF-8 name are negative and would be refused as below
    // 0x20 without this cast.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || u < 0x20 || u == 0x7F) return false;
    out += c;
    if (c == '%') out += '%';
  }
  *quoted = out + "/" + name + "\"";
  return true;
}

// Builds one dependency term: ids 12 and 15 with kind afterok give afterok:12:15. Without ids the
// result is empty, which Script reads as nothing to wait for.
std::string Join(const std::vector<std::string>& ids, const std::string& kind) {
  std::string out;
  for (const std::string& id : ids) out += (out.empty() ? "" : ":") + id;
  return out.empty() ? "" : kind + ":" + out;
}

class Slurm : public Scheduler {
 public:
  std::string Name() const override { return "Slurm"; }

  // Judges only the form of the values and starts no program, so it works without Slurm installed.
  // Empty values pass, as they stand for the scheduler's default.
  bool CheckResources(const Resources& r, std::string* error) const override {
    if (!r.partition.empty() && !PartitionName(r.partition)) {
      *error = "--partition " + host::Quote(r.partition) +
               ": a Slurm partition is named with letters, digits, '_', '.' and '-'";
      return false;
    }
    if (!r.memory.empty() && !MemorySize(r.memory)) {
      *error = "--mem " + host::Quote(r.memory) +
               ": expected a whole number of megabytes, or one with K, M, G or T (such as 4G)";
      return false;
    }
    return true;
  }

  // Stops at the first check that fails. Looking for sbatch comes first, so that a machine without
  // Slurm's commands gets that message and not one about a silent controller.
  bool Ready(const Resources& r, std::string* error) override {
    if (FindOnPath("sbatch").empty()) {
      *error =
          "sbatch is not on the PATH: the frames are sent to Slurm through its own commands "
          "(install Slurm's client, or see the job with --dry-run)";
      return false;
    }
    const ProgramRun ping = RunProgram({"scontrol", "ping"}, kCommandSeconds);
    // The exit code alone does not decide: the text must also report a controller as UP, and one
    // is enough when several are listed.
    if (!ping.started || ping.exit_code != 0 || ping.out.find("is UP") == std::string::npos) {
      *error = "the Slurm controller does not answer (scontrol ping: " + FirstLine(ping) +
               "); nothing was submitted";
      return false;
    }
    // Array indices run from 0 to one less than MaxArraySize.
    const ProgramRun config = RunProgram({"scontrol", "show", "config"}, kCommandSeconds);
    const size_t at = config.out.find("MaxArraySize");
    // A limit that cannot be read does not fail Ready; max_tasks_ keeps its value, 0 at first.
    // "MaxArraySize = 1001" gives 1001, which is also the number of tasks, since indices 0 to 1000
    // are allowed.
    if (config.exit_code == 0 && at != std::string::npos) {
      const size_t eq = config.out.find('=', at);
      if (eq != std::string::npos)
        max_tasks_ = std::strtoul(config.out.c_str() + eq + 1, nullptr, 10);
    }
    if (r.partition.empty()) return true;
    // %R prints the bare partition name, where %P would add a '*' to the default one and break the
    // comparison below. -h drops the heading line, which would otherwise be read as a partition.
    const ProgramRun parts = RunProgram({"sinfo", "-h", "-o", "%R"}, kCommandSeconds);
    if (!parts.started || parts.exit_code != 0) {
      *error = "cannot list Slurm's partitions (sinfo: " + FirstLine(parts) + ")";
      return false;
    }
    std::stringstream lines(parts.out);
    std::string line, names;
    while (std::getline(lines, line)) {
      if (line == r.partition) return true;
      names += (names.empty() ? "" : ", ") + line;
    }
    *error = "--partition " + host::Quote(r.partition) + ": Slurm has no such partition (" +
             (names.empty() ? "it lists none" : "it has " + names) + ")";
    return false;
  }

  bool Script(const Job& job, std::string* script, std::string* error) const override {
    const bool array = !job.chunks.empty();
    std::string log;
    // %A is the array job's id, %a the task's index and %j the id of a plain job. LogFile builds
    // the same names, so the two must change together.
    if (!DirectivePath(job.log_folder, array ? "%A_%a.log" : "%j.log", &log)) {
      *error = job.log_folder + ": a Slurm job's output file cannot be named with '\"', '\\' " +
               "or a control character in its path; render into a folder without them";
      return false;
    }
    std::ostringstream s;
    s << "#!/bin/bash\n";
    if (array)
      s << "# Written by tavro farm: one array task per chunk of frames, each a tavro render of\n"
           "# its frames. Every path is absolute: the nodes share the files, not this folder.\n";
    else
      s << "# Written by tavro farm: the movie from the frames, once they are written.\n";
    s << "#SBATCH --job-name=" << job.name << "\n";
    // Three chunks give 0-2, and an index is a position in job.chunks. The test for array also
    // keeps size() - 1 from wrapping round on an empty list.
    if (array) s << "#SBATCH --array=0-" << job.chunks.size() - 1 << "\n";
    const Resources& r = job.resources;
    if (!r.partition.empty()) s << "#SBATCH --partition=" << r.partition << "\n";
    if (r.cores > 0) s << "#SBATCH --cpus-per-task=" << r.cores << "\n";
    if (!r.memory.empty()) s << "#SBATCH --mem=" << r.memory << "\n";
    if (r.time_limit > 0) s << "#SBATCH --time=" << SlurmTime(r.time_limit) << "\n";
    // The comma between the two kinds asks for both: after_ok 12 and 15 with after_any 9 give
    // afterok:12:15,afterany:9.
    std::string depend = Join(job.after_ok, "afterok");
    const std::string any = Join(job.after_any, "afterany");
    if (!any.empty()) depend += (depend.empty() ? "" : ",") + any;
    if (!depend.empty()) s << "#SBATCH --dependency=" << depend << "\n";
    s << "#SBATCH --output=" << log << "\n";
    // sbatch stops looking for #SBATCH lines at the first command, so the directives must all
    // stand above this one. Because -u makes an unset variable an error, the Slurm variables below
    // are read with a ':-' default.
    s << "set -eu\n";
    // All array tasks run this same script and pick their frames here by index: with chunks "0-9"
    // and "10-19", task 1 sets frames to 10-19. An index without a branch, or none at all, ends
    // with exit code 2 before anything is rendered.
    if (array) {
      s << "case \"${SLURM_ARRAY_TASK_ID:-}\" in\n";
      for (size_t k = 0; k < job.chunks.size(); ++k)
        s << "  " << k << ") frames=" << ShellQuote(job.chunks[k]) << " ;;\n";
      s << "  *) echo \"no chunk ${SLURM_ARRAY_TASK_ID:-(none)} in this job\" >&2; exit 2 ;;\n"
           "esac\n";
    }
    // exec replaces the shell with the command, so the exit code Slurm records is the command's
    // own.
    s << "exec";
    for (size_t i = 0; i < job.command.size(); ++i) {
      // The first two words stay on the exec line; a later text argument starting with '-' opens a
      // new one. Frames and cores are written as variables for the shell to expand when the task
      // runs, in double quotes so that each stays one argument.
      const Arg& a = job.command[i];
      // One option and its value a line.
      if (i > 1 && a.kind == Arg::kText && a.text.rfind("-", 0) == 0) s << " \\\n ";
      if (a.kind == Arg::kFrames)
        s << " \"$frames\"";
      else if (a.kind == Arg::kCores)
        s << " \"${SLURM_CPUS_PER_TASK:-1}\"";
      else
        s << " " << ShellQuote(a.text);
    }
    s << "\n";
    *script = s.str();
    return true;
  }

  bool Submit(const std::string& script_path, std::string* id, std::string* error) override {
    const ProgramRun run = RunProgram({"sbatch", "--parsable", script_path}, kCommandSeconds);
    // --parsable prints the id, followed by ';' and the cluster's name when there is one, so
    // "1234;alpha" is cut to 1234. The digits-only test below matters because the id later becomes
    // an argument of scontrol and scancel and part of log file names.
    std::string out = run.out.substr(0, run.out.find_first_of(";\r\n"));
    if (!run.started || run.exit_code != 0 || out.empty() ||
        out.find_first_not_of("0123456789") != std::string::npos) {
      *error = "sbatch " + script_path + ": " + FirstLine(run);
      return false;
    }
    *id = out;
    return true;
  }

  bool Status(const std::string& id, std::vector<TaskState>* tasks, std::string* error) override {
    tasks->clear();
    // -o puts each record on a line of its own, which ParseSlurmJobs relies on.
    const ProgramRun run = RunProgram({"scontrol", "-o", "show", "job", id}, kCommandSeconds);
    if (!run.started) {
      *error = "scontrol is not on the PATH";
      return false;
    }
    if (run.exit_code != 0) {
      // A job Slurm has forgotten (MinJobAge after it ended) is no error: the files tell.
      if (run.err.find("Invalid job id") != std::string::npos) return true;
      *error = "scontrol show job " + id + ": " + FirstLine(run);
      return false;
    }
    *tasks = ParseSlurmJobs(run.out);
    return true;
  }

  bool Cancel(const std::string& id, std::string* error) override {
    const ProgramRun run = RunProgram({"scancel", id}, kCommandSeconds);
    if (!run.started || run.exit_code != 0) {
      *error = "scancel " + id + ": " + FirstLine(run);
      return false;
    }
    return true;
  }

  std::string LogFile(const std::string& log_folder, const std::string& id,
                      int task) const override {
    // Task 3 of job 1234 gives 1234_3.log, and task -1 gives 1234.log.
    return log_folder + "/" + id + (task >= 0 ? "_" + std::to_string(task) : "") + ".log";
  }

  std::string FollowHint(const std::string& id) const override {
    return "squeue -j " + id + " (or scontrol show job " + id + ")";
  }

  size_t MaxTasks() const override { return max_tasks_; }

 private:
  size_t max_tasks_ = 0;
};

}  // namespace

// Turns each line with a JobState into one entry per array index it names. Tasks still pending can
// share a line, so ArrayTaskId=2,4-5 yields three entries alike but for their index. A line
// without ArrayTaskId keeps task at -1.
std::vector<TaskState> ParseSlurmJobs(const std::string& text) {
  std::vector<TaskState> tasks;
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    TaskState t;
    t.state = Field(line, "JobState");
    if (t.state.empty()) continue;
    t.reason = Field(line, "Reason");
    // Slurm writes None where it has no reason to give; callers get an empty text instead.
    if (t.reason == "None") t.reason.clear();
    t.exit_code = Field(line, "ExitCode");
    t.active = Active(t.state);
    t.ok = t.state == "COMPLETED";
    // A job waiting for one that failed waits for ever (unless Slurm is told to cancel such
    // jobs): it has ended as far as anyone following it is concerned.
    if (t.state == "PENDING" && t.reason == "DependencyNeverSatisfied") t.active = false;
    const std::string ids = Field(line, "ArrayTaskId");
    if (ids.empty()) {
      tasks.push_back(t);
      continue;
    }
    for (int id : TaskIds(ids)) {
      t.task = id;
      tasks.push_back(t);
    }
  }
  std::sort(tasks.begin(), tasks.end(),
            [](const TaskState& a, const TaskState& b) { return a.task < b.task; });
  return tasks;
}

// Writes a limit as days-hours:minutes:seconds, rounded up to whole minutes and at least one. 90
// seconds become 2 minutes, "0-00:02:00"; 90000 seconds are 1500 minutes, "1-01:00:00".
std::string SlurmTime(long long seconds) {
  const long long minutes = std::max(1LL, (seconds + 59) / 60);
  char text[48];
  std::snprintf(text, sizeof text, "%lld-%02lld:%02lld:00", minutes / 1440, minutes / 60 % 24,
                minutes % 60);
  return text;
}

std::unique_ptr<Scheduler> MakeSlurm() { return std::make_unique<Slurm>(); }

}  // namespace tavro::tool::farm
