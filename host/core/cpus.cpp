/*
 * Works out how many processors the process may use: the count in its affinity mask, lowered to
 * the tightest control group quota. AvailableCpus asks CgroupCpus, which takes the groups from
 * /proc/self/cgroup and has SmallestQuota climb the folders of each; the text found there ends up
 * in CpusOfQuota. Throughout, 0 means no limit, so a file that is missing or does not parse drops
 * out of the minimum. On Windows only the hardware count is used.
 */
#include "host/core/cpus.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <sched.h>
#endif

namespace tavro::host {

int CpusOfQuota(long long quota_us, long long period_us) {
  if (quota_us <= 0 || period_us <= 0) return 0;
  // 250000 over 100000 gives (250000 + 99999) / 100000 = 3. The cap of 1 << 20 keeps the result
  // within int.
  return static_cast<int>(std::min<long long>((quota_us + period_us - 1) / period_us, 1 << 20));
}

int CpusOfCpuMax(const std::string& cpu_max) {
  std::istringstream in(cpu_max);
  std::string quota;
  long long period = 0;
  if (!(in >> quota >> period) || quota == "max") return 0;
  try {
    size_t used = 0;
    const long long q = std::stoll(quota, &used);
    // stoll stops at the first character it cannot use, so "2000x" would pass as 2000; comparing
    // the length refuses it.
    return used == quota.size() ? CpusOfQuota(q, period) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

#if !defined(_WIN32)
namespace {

std::string FirstLine(const std::string& path) {
  // A file that cannot be opened yields an empty line, which the callers turn into no quota.
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The smallest quota of the group at path under root and of every group above it; 0 for none.
// A container sees its own group as "/", so the walk ends at root whatever path says.
template <class QuotaAt>
int SmallestQuota(const std::string& root, std::string path, const QuotaAt& quota_at) {
  int least = 0;
  for (;;) {
    const int cpus = quota_at(root + path);
    if (cpus > 0) least = least == 0 ? cpus : std::min(least, cpus);
    if (path.empty() || path == "/") break;
    const size_t slash = path.find_last_of('/');
    // "/a/b" becomes "/a", then "/". A path with no slash also becomes "/", so the loop ends for
    // any text.
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
  return least;
}

// The CPU quota of this process's control groups: every line of /proc/self/cgroup is
// "ID:CONTROLLERS:PATH", v2's with ID 0 and no controllers.
int CgroupCpus() {
  std::ifstream in("/proc/self/cgroup");
  int least = 0;
  const auto keep = [&](int cpus) {
    if (cpus > 0) least = least == 0 ? cpus : std::min(least, cpus);
  };
  for (std::string line; std::getline(in, line);) {
    const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string id = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1);
    // Split at the first two colons only, so a group path may hold colons itself.
    const std::string path = line.substr(b + 1);
    if (id == "0" && controllers.empty()) {
      keep(SmallestQuota("/sys/fs/cgroup", path, [](const std::string& dir) {
        return CpusOfCpuMax(FirstLine(dir + "/cpu.max"));
      }));
      continue;
    }
    std::istringstream names(controllers);
    bool cpu = false;
    // Whole names are compared, so "cpuset" and "cpuacct" do not count as "cpu".
    for (std::string name; std::getline(names, name, ',');) cpu = cpu || name == "cpu";
    if (!cpu) continue;
    for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
      keep(SmallestQuota(mount, path, [](const std::string& dir) {
        const std::string quota = FirstLine(dir + "/cpu.cfs_quota_us");
        const std::string period = FirstLine(dir + "/cpu.cfs_period_us");
        try {
          return quota.empty() || period.empty()
                     ? 0
                     : CpusOfQuota(std::stoll(quota), std::stoll(period));
        } catch (const std::exception&) {
          return 0;
        }
      }));
    }
  }
  return least;
}

}  // namespace

int AvailableCpus() {
  int cpus = static_cast<int>(std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  // If the call fails, the hardware count stays. That count may be 0 when unknown, which the final
  // max raises to 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  const int quota = CgroupCpus();
  if (quota > 0) cpus = std::min(cpus, quota);
  return std::max(cpus, 1);
}
#else
int AvailableCpus() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }
#endif

}  // namespace tavro::host
