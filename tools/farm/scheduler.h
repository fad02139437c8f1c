// What `tavro farm` asks of a scheduler: check that jobs can be sent, write a job's script,
// submit it, ask how its tasks stand, cancel it. Slurm (slurm.h) is the one there is; another
// scheduler with a command-line submitter stands beside it behind the same interface. The
// frames, their chunks and resuming (chunks.h) know nothing of any scheduler.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tavro::tool::farm {

// One argument of a task's command: text as it is, or the place of the task's own frame list
// or of the number of cores the scheduler gave the task.
struct Arg {
  enum Kind { kText, kFrames, kCores };
  Kind kind = kText;
  std::string text;
};
inline Arg Text(std::string text) { return Arg{Arg::kText, std::move(text)}; }

// What every task of a job is given; empty or zero: the scheduler's default.
struct Resources {
  std::string partition;
  int cores = 0;             // per task
  std::string memory;        // per task: a whole number and K, M, G or T ("4G")
  long long time_limit = 0;  // seconds a task may run
};

struct Job {
  std::string name;  // letters, digits, '.', '_' and '-'
  // One task per entry, each rendering the frames of its list ("0-9"); empty for a job of
  // one task (the movie).
  std::vector<std::string> chunks;
  std::vector<Arg> command;  // absolute paths only: the nodes share files, not folders
  Resources resources;
  std::string log_folder;  // where each task's output goes (absolute, existing at submission)
  // Jobs this one waits for: to end well, or to end at all.
  std::vector<std::string> after_ok, after_any;
};

// How one task stands (or the job, for a job of one task).
struct TaskState {
  int task = -1;          // the array index; -1 for a job of one task
  std::string state;      // the scheduler's word: PENDING, RUNNING, COMPLETED, FAILED, ...
  std::string reason;     // why it is pending or ended as it did, when the scheduler says
  std::string exit_code;  // as the scheduler shows it ("1:0")
  bool active = false;    // pending or running: it may still write frames
  bool ok = false;        // ended well
};

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual std::string Name() const = 0;
  // Whether the resources read as this scheduler takes them (a partition's name, a size),
  // before anything is written. False with *error naming the option.
  virtual bool CheckResources(const Resources& resources, std::string* error) const = 0;
  // Whether jobs can be sent now: the submit command is on the PATH, the controller answers,
  // the partition (when named) exists. False with *error saying which and what to do.
  virtual bool Ready(const Resources& resources, std::string* error) = 0;
  // The job's script, every path and value in it quoted so that none can change what runs.
  // False with *error when a path cannot be carried in the script (named).
  virtual bool Script(const Job& job, std::string* script, std::string* error) const = 0;
  // Sends the script at path; *id is the job's id.
  virtual bool Submit(const std::string& script_path, std::string* id, std::string* error) = 0;
  // How the job's tasks stand; empty when the scheduler knows the job no longer (it forgets
  // jobs some minutes after they end).
  virtual bool Status(const std::string& id, std::vector<TaskState>* tasks, std::string* error) = 0;
  virtual bool Cancel(const std::string& id, std::string* error) = 0;
  // The file a task's output went to (task -1 for a job of one task).
  virtual std::string LogFile(const std::string& log_folder, const std::string& id,
                              int task) const = 0;
  // The most tasks one job may have, as Ready found it; 0 when no limit is known.
  virtual size_t MaxTasks() const = 0;
  // The commands that follow a job, for the message after submitting it.
  virtual std::string FollowHint(const std::string& id) const = 0;
};

std::unique_ptr<Scheduler> MakeSlurm();

}  // namespace tavro::tool::farm
