// Running the scheduler's own commands (sbatch, scontrol, ...) without a shell: the arguments
// go to the program as they are, so no file name or option can become a command.
#pragma once

#include <string>
#include <vector>

namespace tavro::tool::farm {

struct ProgramRun {
  bool started = false;  // false: the program was not found or could not be run
  int exit_code = -1;    // its exit code; -1 when it was killed (a signal, or the time limit)
  bool timed_out = false;
  std::string out;
  std::string err;
};

// The program's path when argv0 holds no '/' and a folder of PATH has it; empty otherwise.
std::string FindOnPath(const std::string& name);

// Runs argv (argv[0] looked up on PATH), standard input from /dev/null, and waits at most
// timeout_seconds before killing it.
ProgramRun RunProgram(const std::vector<std::string>& argv, double timeout_seconds);

// The first line of what a failed run said, for a message ("sbatch: error: ...").
std::string FirstLine(const ProgramRun& run);

}  // namespace tavro::tool::farm
