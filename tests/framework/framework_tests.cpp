/*
 * Checks the sRGB format mapping, the single shared FrameworkState and its destruction when the
 * process exits. GetFrameworkState returns the same object on repeated calls, so a test that
 * changes a switch has to set it back for others in the same process. Destruction at exit cannot
 * be observed from inside the exiting process, so ExitTranscript forks a child, lets it exit and
 * reads what its hook wrote through a pipe.
 */
#include "framework/framework_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// The expected values hold only while ConvertTexturesToSRGB is on. For R8G8B8A8 even the UINT,
// SNORM and SINT variants map to UNORM_SRGB.
TEST(FrameworkState, SRGBFormatTable) {
    struct Case {
        DXGI_FORMAT in, out;
    };
    const Case cases[] = {
        {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
        {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
        {DXGI_FORMAT_R8G8B8A8_UINT, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
        {DXGI_FORMAT_R8G8B8A8_SNORM, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
        {DXGI_FORMAT_R8G8B8A8_SINT, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
        {DXGI_FORMAT_BC1_TYPELESS, DXGI_FORMAT_BC1_UNORM_SRGB},
        {DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC1_UNORM_SRGB},
        {DXGI_FORMAT_BC2_TYPELESS, DXGI_FORMAT_BC2_UNORM_SRGB},
        {DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC2_UNORM_SRGB},
        {DXGI_FORMAT_BC3_TYPELESS, DXGI_FORMAT_BC3_UNORM_SRGB},
        {DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC3_UNORM_SRGB},
        // Unchanged: sRGB formats themselves, B8G8R8A8, everything else.
        {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
        {DXGI_FORMAT_BC1_UNORM_SRGB, DXGI_FORMAT_BC1_UNORM_SRGB},
        {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM},
        {DXGI_FORMAT_B8G8R8A8_TYPELESS, DXGI_FORMAT_B8G8R8A8_TYPELESS},
        {DXGI_FORMAT_R16G16_TYPELESS, DXGI_FORMAT_R16G16_TYPELESS},
        {DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_UNORM},
        {DXGI_FORMAT_BC4_UNORM, DXGI_FORMAT_BC4_UNORM},
    };
    for (const Case& c : cases) EXPECT_EQ(ToSRGBFormat(c.in), c.out) << c.in;
}

TEST(FrameworkState, SwitchOffLeavesFormats) {
    FrameworkState* state = GetFrameworkState();
    state->ConvertTexturesToSRGB = false;
    EXPECT_EQ(ToSRGBFormat(DXGI_FORMAT_BC1_UNORM), DXGI_FORMAT_BC1_UNORM);
    // Switched back on because the state outlives this test, and CreatedOnceWithItsValues expects
    // the switch to be true.
    state->ConvertTexturesToSRGB = true;
    EXPECT_EQ(ToSRGBFormat(DXGI_FORMAT_BC1_UNORM), DXGI_FORMAT_BC1_UNORM_SRGB);
}

TEST(FrameworkState, CreatedOnceWithItsValues) {
    FrameworkState* a = GetFrameworkState();
    FrameworkState* b = GetFrameworkState();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a->ConvertTexturesToSRGB);
    EXPECT_EQ(a->AppTimeSeconds, 0.0);
    EXPECT_EQ(a->DeviceConfig, nullptr);
    EXPECT_EQ(FrameworkLockEnabled, 1);
    EXPECT_EQ(FrameworkLock.SpinCount, 1000u);

    DeviceConfigRecord config;
    // Filling the record with 0xAB first makes the byte loop below meaningful: a byte that
    // CopyDeviceConfig left alone would still be 0xAB and fail.
    std::memset(&config, 0xAB, sizeof(config));
    EXPECT_EQ(CopyDeviceConfig(&config), &config);
    EXPECT_EQ(config.DeviceFeatureLevel, 0u);
    EXPECT_LT(config.DeviceFeatureLevel, D3D_FEATURE_LEVEL_10_0);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&config);
    for (size_t i = 0; i < sizeof(config); ++i) ASSERT_EQ(bytes[i], 0) << i;
}

namespace {

// The write end of the pipe, set only in the forked child. It is a global because the hook takes
// no arguments.
int g_destroyFd = -1;
// Writes 'L' if the state still counts as existing when the hook runs, 'D' if it is already gone.
// The tests expect "D", so the state must stop existing before the hook is called.
void ReportDestroyed() {
    char c = FrameworkStateExists() ? 'L' : 'D';
    (void)!write(g_destroyFd, &c, 1);
}

// Runs body in a child process that then exits normally, and returns what the
// exit-time destruction hook wrote ("" when it never ran).
std::string ExitTranscript(void (*body)()) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The child starts with a copy of this process's memory, so a state created before the fork
    // exists there too.
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        g_destroyFd = fds[1];
        SetFrameworkDestroyHook(ReportDestroyed);
        body();
        // std::exit runs the exit handlers, which _exit would skip. It also keeps the child from
        // returning into the test runner.
        std::exit(0);
    }
    // The parent must close its own write end before reading; otherwise read would never report
    // the end of the pipe and the loop would hang.
    close(fds[1]);
    std::string out;
    char buf[16];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
}

} // namespace

TEST(FrameworkState, DestroyedOnceAtExitOnlyWhenCreated) {
    // Two calls, one registration: the destruction runs exactly once.
    EXPECT_EQ(ExitTranscript([] {
                  GetFrameworkState();
                  GetFrameworkState();
              }),
              "D");
}

TEST(FrameworkStateFresh, NoDestructionWithoutCreation) {
    // gtest_discover_tests runs every test in its own process, so here the
    // state has not been created before the fork.
    if (FrameworkStateExists()) GTEST_FAIL() << "state created before the test";
    // Both bodies run in children, so this process itself never creates the state between the two
    // checks.
    EXPECT_EQ(ExitTranscript([] {}), "");
    EXPECT_EQ(ExitTranscript([] { GetFrameworkState(); }), "D");
}
