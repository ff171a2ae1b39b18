// The CPUs the study's default --jobs counts: the process's affinity and its
// control group's CPU quota (v1 and v2, a parent's limit holding below it).
#include "tools/zivivev-study/usable_cpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <sched.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class UsableCpusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zv-cpus-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    }
    void TearDown() override {
        sched_setaffinity(0, sizeof before, &before);
        fs::remove_all(root);
    }
    void Write(const std::string& name, const std::string& text) {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name) << text;
    }
    int Cpus(const std::string& membership) {
        Write("self-cgroup", membership);
        return zvstudy::UsableCpus((root / "mount").string(), (root / "self-cgroup").string());
    }
    fs::path root;
    cpu_set_t before;
};

} // namespace

TEST_F(UsableCpusTest, TheLowerOfAffinityAndQuota) {
    const int all = CPU_COUNT(&before);
    const int two = std::min(all, 2);
    // cgroup v2: the parent's 1.5 CPUs hold for the child without a limit.
    Write("mount/job/cpu.max", "150000 100000\n");
    Write("mount/job/step/cpu.max", "max 100000\n");
    EXPECT_EQ(Cpus("0::/job/step\n"), two);
    // cgroup v1, the controllers' folder named after them.
    Write("mount/cpu,cpuacct/batch/cpu.cfs_quota_us", "100000\n");
    Write("mount/cpu,cpuacct/batch/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(Cpus("4:memory:/other\n3:cpu,cpuacct:/batch\n"), 1);
    // No quota (v1's -1): the affinity alone.
    Write("mount/cpu,cpuacct/free/cpu.cfs_quota_us", "-1\n");
    Write("mount/cpu,cpuacct/free/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(Cpus("3:cpu,cpuacct:/free\n"), all);
    EXPECT_EQ(Cpus(""), all);

    // Bound to two CPUs (taskset, a batch system): two, whatever the quota.
    cpu_set_t bound;
    CPU_ZERO(&bound);
    for (int cpu = 0, set = 0; cpu < CPU_SETSIZE && set < 2; ++cpu)
        if (CPU_ISSET(cpu, &before)) CPU_SET(cpu, &bound), ++set;
    ASSERT_EQ(sched_setaffinity(0, sizeof bound, &bound), 0);
    EXPECT_EQ(Cpus("3:cpu,cpuacct:/free\n"), two);
    Write("mount/wide/cpu.max", "800000 100000\n");
    EXPECT_EQ(Cpus("0::/wide\n"), two);
    EXPECT_EQ(Cpus("0::/job/step\n"), two);
}
