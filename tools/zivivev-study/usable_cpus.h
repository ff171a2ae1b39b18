// How many CPUs this process may use: its CPU affinity (taskset, a batch
// system's binding) and its control group's CPU quota (a container's or a
// job's limit), whichever is lower.
#pragma once

#include <string>

namespace zvstudy {

// At least 1. cgroupRoot and procCgroup are where the control groups are
// mounted and the process's membership (/proc/self/cgroup); others are
// given only to check the reading.
int UsableCpus(const std::string& cgroupRoot = "/sys/fs/cgroup",
               const std::string& procCgroup = "/proc/self/cgroup");

} // namespace zvstudy
