// A one-node Slurm cluster of the test's own: munged, slurmctld and slurmd started on this
// machine on loopback, on free ports, with their state, spool, sockets and logs in a
// temporary folder, and stopped by their process ids when the test ends. Nothing of the
// machine's own Slurm or munge configuration is used or changed but the munge key.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tavro::test {

class SlurmCluster {
 public:
  SlurmCluster() = default;
  SlurmCluster(const SlurmCluster&) = delete;
  SlurmCluster& operator=(const SlurmCluster&) = delete;
  ~SlurmCluster() { Stop(); }

  // Starts the cluster and points SLURM_CONF at it. False with *why when this machine
  // cannot run one (what is missing, or the daemon's last log line).
  bool Start(std::string* why) {
    for (const char* program : {"/usr/sbin/munged", "/usr/bin/munge", "/usr/sbin/slurmctld",
                                "/usr/sbin/slurmd", "/usr/bin/sbatch", "/usr/bin/scontrol"})
      if (access(program, X_OK) != 0)
        return Why(why, std::string(program) +
                            " is missing: scripts/setup installs Debian's slurm-wlm and munge");
    if (geteuid() != 0) return Why(why, "slurmd must run as root to start jobs; run as root");
    const passwd* munge = getpwnam("munge");
    if (munge == nullptr) return Why(why, "there is no user munge for munged to run as");
    if (access("/etc/munge/munge.key", F_OK) != 0)
      return Why(why, "/etc/munge/munge.key is missing (the munge package makes it)");

    // The daemons leave the processes that start them; as their subreaper this process
    // collects them when they end, so none lingers even as a zombie.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    char dir_template[] = "/tmp/tavro-slurm-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) return Why(why, "cannot make a temporary folder");
    dir_ = dir_template;
    // munged refuses a socket folder that every user cannot reach.
    chmod(dir_.c_str(), 0755);
    const std::string munge_dir = dir_ + "/munge";
    mkdir(munge_dir.c_str(), 0755);
    if (chown(munge_dir.c_str(), munge->pw_uid, munge->pw_gid) != 0)
      return Why(why, "cannot give " + munge_dir + " to munge");
    socket_ = munge_dir + "/socket";
    munge_pid_file_ = munge_dir + "/munged.pid";
    Spawn({"/usr/sbin/runuser", "-u", "munge", "--", "/usr/sbin/munged", "--socket=" + socket_,
           "--pid-file=" + munge_pid_file_, "--log-file=" + munge_dir + "/munged.log",
           "--seed-file=" + munge_dir + "/munged.seed"},
          dir_ + "/munged.out");
    if (!WaitFor([&] { return Quiet("/usr/bin/munge -n -S '" + socket_ + "' >/dev/null"); }, 10))
      return Why(why, "munged did not start: " + LastLine(munge_dir + "/munged.log") +
                          LastLine(dir_ + "/munged.out"));

    const int ctld_port = FreePort(), slurmd_port = FreePort();
    if (ctld_port <= 0 || slurmd_port <= 0 || ctld_port == slurmd_port)
      return Why(why, "no free port on loopback");
    conf_ = dir_ + "/slurm.conf";
    std::ofstream conf(conf_);
    conf << "ClusterName=tavrotest\n"
         << "SlurmctldHost=localhost\n"
         << "SlurmUser=root\nSlurmdUser=root\n"
         << "AuthType=auth/munge\nAuthInfo=socket=" << socket_ << "\n"
         << "StateSaveLocation=" << dir_ << "/state\n"
         << "SlurmdSpoolDir=" << dir_ << "/spool\n"
         << "SlurmctldPidFile=" << dir_ << "/slurmctld.pid\n"
         << "SlurmdPidFile=" << dir_ << "/slurmd.pid\n"
         << "SlurmctldLogFile=" << dir_ << "/slurmctld.log\n"
         << "SlurmdLogFile=" << dir_ << "/slurmd.log\n"
         << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
         << "SelectType=select/cons_tres\nSelectTypeParameters=CR_Core\n"
         << "ReturnToService=2\nMpiDefault=none\n"
         // Jobs are looked at again soon after their state changes, so a test waits less.
         << "SchedulerParameters=sched_interval=1\n"
         // The node is the one written here whatever this machine has: on a machine of two
         // cores Slurm would otherwise drain a node of four for "Low CPUs".
         << "SlurmdParameters=config_overrides\n"
         << "SlurmctldPort=" << ctld_port << "\nSlurmdPort=" << slurmd_port << "\n"
         << "NodeName=localhost CPUs=4 RealMemory=4000 State=UNKNOWN\n"
         << "PartitionName=render Nodes=ALL Default=YES MaxTime=INFINITE State=UP\n";
    conf.close();
    std::filesystem::create_directories(dir_ + "/state");
    std::filesystem::create_directories(dir_ + "/spool");
    setenv("SLURM_CONF", conf_.c_str(), 1);
    Spawn({"/usr/sbin/slurmctld", "-f", conf_}, dir_ + "/slurmctld.out");
    Spawn({"/usr/sbin/slurmd", "-f", conf_}, dir_ + "/slurmd.out");
    if (!WaitFor([&] { return Quiet("sinfo -h -o %t 2>/dev/null | grep -qx idle"); }, 30))
      return Why(why, "the node did not come up: slurmctld: " + LastLine(dir_ + "/slurmctld.log") +
                          "; slurmd: " + LastLine(dir_ + "/slurmd.log"));
    return true;
  }

  // Cancels every job of this cluster, waits for them to go, then stops the daemons by the
  // ids in their pid files, and removes the folder.
  void Stop() {
    if (dir_.empty()) return;
    if (!conf_.empty()) {
      Quiet("scancel --quiet --user=root >/dev/null 2>&1");
      WaitFor([] { return Quiet("test -z \"$(squeue -h 2>/dev/null)\""); }, 15);
    }
    for (const std::string& file : {dir_ + "/slurmd.pid", dir_ + "/slurmctld.pid", munge_pid_file_})
      StopPid(PidIn(file));
    Reap();
    unsetenv("SLURM_CONF");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
    conf_.clear();
  }

  const std::string& conf() const { return conf_; }

 private:
  static bool Why(std::string* why, const std::string& text) {
    *why = text;
    return false;
  }

  // Runs a command line of the test's own making (no outside text in it).
  static bool Quiet(const std::string& command) { return std::system(command.c_str()) == 0; }

  template <class Check>
  static bool WaitFor(Check check, double seconds) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
      if (check()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return check();
  }

  // The daemons fork away from the process started here; their output goes to a file, so
  // that none holds the test's standard streams (CTest waits for them to close).
  static void Spawn(const std::vector<std::string>& argv, const std::string& out) {
    const pid_t pid = fork();
    if (pid == 0) {
      const int in = open("/dev/null", O_RDONLY);
      const int log = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(log, 1);
      dup2(log, 2);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
  }

  static int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    close(s);
    return port;
  }

  static pid_t PidIn(const std::string& file) {
    std::ifstream in(file);
    long pid = 0;
    in >> pid;
    return pid > 1 ? static_cast<pid_t>(pid) : 0;
  }

  static void Reap() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  // Whether pid is gone (or a zombie, which no longer runs).
  static bool Gone(pid_t pid) {
    Reap();
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t paren = line.rfind(')');
    return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] == 'Z';
  }

  static void StopPid(pid_t pid) {
    if (pid <= 0 || Gone(pid)) return;
    kill(pid, SIGTERM);
    if (!WaitFor([pid] { return Gone(pid); }, 10)) {
      kill(pid, SIGKILL);
      WaitFor([pid] { return Gone(pid); }, 5);
    }
  }

  static std::string LastLine(const std::string& file) {
    std::ifstream in(file);
    std::string line, last;
    while (std::getline(in, line))
      if (!line.empty()) last = line;
    return last;
  }

  std::string dir_, conf_, socket_, munge_pid_file_;
};

}  // namespace tavro::test
