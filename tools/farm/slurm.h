// Slurm behind the farm's Scheduler: an sbatch array job (one task per chunk of frames), its
// state from scontrol, scancel to cancel. Only Slurm's own commands are used, run without a
// shell; what the scripts embed is quoted (shell_quote.h).
#pragma once

#include <string>
#include <vector>

#include "tools/farm/scheduler.h"

namespace tavro::tool::farm {

// The tasks in `scontrol -o show job ID` output, one line per job record: an array's tasks
// that have not started share one record ("ArrayTaskId=2-5" or "2,4-5%2"), which is spread
// into one TaskState each. Lines without a JobState are skipped.
std::vector<TaskState> ParseSlurmJobs(const std::string& text);

// A time limit in seconds as sbatch --time takes it, whole minutes rounded up: "D-HH:MM:00".
std::string SlurmTime(long long seconds);

}  // namespace tavro::tool::farm
