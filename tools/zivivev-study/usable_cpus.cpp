#include "tools/zivivev-study/usable_cpus.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include <sched.h>

namespace fs = std::filesystem;

namespace zvstudy {

namespace {

int AffinityCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The quota in CPUs of one group folder: cgroup v2's cpu.max ("max 100000"
// or "200000 100000"), v1's cpu.cfs_quota_us over cpu.cfs_period_us (-1: none).
double FolderQuota(const fs::path& folder) {
    double quota = 0, period = 0;
    std::ifstream max(folder / "cpu.max");
    std::string first;
    if (max >> first >> period) {
        if (first == "max" || period <= 0) return std::numeric_limits<double>::infinity();
        quota = std::strtod(first.c_str(), nullptr);
    } else {
        std::ifstream q(folder / "cpu.cfs_quota_us"), p(folder / "cpu.cfs_period_us");
        if (!(q >> quota) || !(p >> period) || quota <= 0 || period <= 0)
            return std::numeric_limits<double>::infinity();
    }
    return quota > 0 ? quota / period : std::numeric_limits<double>::infinity();
}

// The lowest quota from the process's group up to the root: a parent's
// limit holds for all below it.
double QuotaCpus(const fs::path& root, const std::string& procCgroup) {
    double lowest = std::numeric_limits<double>::infinity();
    std::ifstream in(procCgroup);
    for (std::string line; std::getline(in, line);) {
        // "0::/path" (v2) or "N:cpu,cpuacct:/path" (v1).
        const size_t a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        fs::path mount = root;
        if (!controllers.empty()) {
            std::stringstream names(controllers);
            bool cpu = false;
            for (std::string name; std::getline(names, name, ',');)
                cpu = cpu || name == "cpu";
            if (!cpu) continue;
            mount = root / controllers;
            std::error_code ec;
            if (!fs::is_directory(mount, ec)) mount = root / "cpu";
        }
        fs::path group = fs::path(line.substr(b + 1)).relative_path();
        while (true) {
            lowest = std::min(lowest, FolderQuota(mount / group));
            if (group.empty()) break;
            group = group.parent_path();
        }
    }
    return lowest;
}

} // namespace

int UsableCpus(const std::string& cgroupRoot, const std::string& procCgroup) {
    const int affinity = AffinityCpus();
    const double quota = QuotaCpus(cgroupRoot, procCgroup);
    // A quota of 1.5 CPUs still gives two workers most of their time.
    if (std::isfinite(quota)) return std::clamp(static_cast<int>(std::ceil(quota)), 1, affinity);
    return affinity;
}

} // namespace zvstudy
