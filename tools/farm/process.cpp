/*
 * Finds a program on PATH and runs it as a child process, gathering its standard output and
 * standard error through two pipes. RunProgram resolves argv[0] with FindOnPath before it forks,
 * so an unknown program comes back as a run that never started. FirstLine then turns a finished
 * run into one line for a message.
 */
#include "tools/farm/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace tavro::tool::farm {

std::string FindOnPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return "";
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  size_t at = 0;
  // The comparison is <= so that a trailing ':' still yields its empty last entry.
  while (at <= folders.size()) {
    size_t end = folders.find(':', at);
    if (end == std::string::npos) end = folders.size();
    // An empty entry means the current folder: "/a::/b" is searched as /a, . and /b.
    const std::string folder = end > at ? folders.substr(at, end - at) : ".";
    const std::string file = folder + "/" + name;
    struct stat st {};
    if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0)
      return file;
    at = end + 1;
  }
  return "";
}

ProgramRun RunProgram(const std::vector<std::string>& argv, double timeout_seconds) {
  ProgramRun run;
  if (argv.empty()) return run;
  const std::string program = FindOnPath(argv[0]);
  if (program.empty()) return run;
  int out_pipe[2], err_pipe[2];
  // Close-on-exec drops the pipes' own descriptors at execv; the copies dup2 makes lack the flag
  // and stay open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return run;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return run;
  }
  // Built before the fork, so the child has nothing to allocate before execv. The pointers borrow
  // argv's strings.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    execv(program.c_str(), args.data());
    // _exit skips the exit handlers and buffered output copied from the parent. The parent sees a
    // failed execv as exit code 127.
    _exit(127);
  }
  // While the parent held a write end, read would never report the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return run;
  }
  run.started = true;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(static_cast<long long>(timeout_seconds * 1000));
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    const long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      run.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    const int n = poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      // Reading goes on past the size cap, because a full pipe would block the child.
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        // What a scheduler command prints is short; more is cut rather than held.
        if (sinks[i]->size() < (1u << 20)) sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll ignores a negative descriptor, so the other stream can go on alone.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

std::string FirstLine(const ProgramRun& run) {
  const std::string& text = !run.err.empty() ? run.err : run.out;
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return run.timed_out ? "no answer in time" : "no message";
  const size_t end = text.find_first_of("\r\n", begin);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace tavro::tool::farm
