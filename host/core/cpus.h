// How many threads a render should start by default: as many as the processors this process
// may actually use, which on a shared machine or a farm node is often fewer than the machine
// has (std::thread::hardware_concurrency counts them all).
#pragma once

#include <string>

namespace tavro::host {

// The processors of this process's CPU affinity mask (sched_getaffinity: what taskset or a
// scheduler's CPU binding leaves it), bounded by the CPU quota of its control group and of
// each group above it (cgroup v2 cpu.max, v1 cpu.cfs_quota_us over cpu.cfs_period_us),
// rounded up: a farm task given 4 CPUs runs 4 threads. At least 1.
int AvailableCpus();

// The processors a quota allows, rounded up; 0 for no quota. cpu_max is a cgroup v2 cpu.max
// ("200000 100000", "max 100000"); quota_us and period_us are v1's (a quota of -1 is none).
int CpusOfCpuMax(const std::string& cpu_max);
int CpusOfQuota(long long quota_us, long long period_us);

}  // namespace tavro::host
