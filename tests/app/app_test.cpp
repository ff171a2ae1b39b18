// The real program as a user meets it: started in a copy of the run folder
// under the X display the tests get, driven through Xlib.
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include "tests/support/x11_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>

using namespace zvrun;
using namespace zvx11;
using namespace std::chrono_literals;

namespace {

// One connection for the whole test program, never closed: an X server
// resets when its last client leaves, and a connection attempted during the
// reset fails.
Display* SharedDisplay() {
    static Display* const display = [] {
        Display* opened = nullptr;
        WaitFor(5s, [&] { return (opened = XOpenDisplay(nullptr)) != nullptr; });
        return opened;
    }();
    return display;
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        display = SharedDisplay();
        ASSERT_NE(display, nullptr) << "no X display: these tests need one (DISPLAY)";
    }

    // Frames rendered so far, asked of the running program with SIGUSR1.
    long AskFrames(Child& child) {
        const size_t before = child.Stderr().size();
        kill(child.Pid(), SIGUSR1);
        long frames = -1;
        WaitFor(10s, [&] {
            const std::string err = child.Stderr();
            if (err.size() <= before) return false;
            frames = LastNumberAfter(err.substr(before), "frames");
            return frames >= 0;
        });
        return frames;
    }

    bool FramesAdvance(Child& child) {
        const long first = AskFrames(child);
        long later = first;
        WaitFor(20s, [&] {
            later = AskFrames(child);
            return later > first;
        });
        return first >= 0 && later > first;
    }

    void Sync() {
        XSync(display, False);
        struct timespec pause {
            0, 200'000'000
        };
        nanosleep(&pause, nullptr);
    }

    Display* display = nullptr;
};

TEST_F(ProgramTest, OneWindowRendersWhileIdleSurvivesResizingAndExitsZeroWhenClosed) {
    RunCopy run;
    // Arguments have no effect.
    Child child(run.Path(), run.Path() / "zivivev", {"--size", "64x64", "ignored"},
                {"ZIVIVEV_LIVE_REPORT=1"});

    ASSERT_TRUE(
        WaitFor(60s, [&] { return child.Stderr().find("report: started") != std::string::npos; }))
        << "no start-up report; standard error:\n"
        << child.Stderr();

    std::vector<Window> windows;
    ASSERT_TRUE(WaitFor(10s, [&] {
        windows = FindWindows(display, DefaultRootWindow(display),
                              [&](Window w) { return WindowPid(display, w) == child.Pid(); });
        return !windows.empty();
    }));
    ASSERT_EQ(windows.size(), 1u);
    const Window window = windows[0];
    EXPECT_EQ(WindowName(display, window), "Zivivev");
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
    EXPECT_EQ(attributes.width, 1024);
    EXPECT_EQ(attributes.height, 1024);

    // Idle: frames follow one another with no input at all.
    EXPECT_TRUE(FramesAdvance(child));

    // What is shown is the program's picture, not an empty window.
    bool varied = false;
    WaitFor(10s, [&] {
        XImage* image = XGetImage(display, window, 0, 0, 1024, 1024, AllPlanes, ZPixmap);
        if (!image) return false;
        const unsigned long first = XGetPixel(image, 0, 0);
        for (int y = 0; y < 1024 && !varied; y += 7)
            for (int x = 0; x < 1024 && !varied; x += 7)
                varied = XGetPixel(image, x, y) != first;
        XDestroyImage(image);
        return varied;
    });
    EXPECT_TRUE(varied) << "the window shows one flat colour";

    // Resize, minimise and maximise. There is no window manager on the test
    // display, so minimising is also done by unmapping, and maximising by
    // growing the window to the screen.
    XResizeWindow(display, window, 640, 360);
    Sync();
    EXPECT_TRUE(FramesAdvance(child)) << "after a resize";
    XIconifyWindow(display, window, DefaultScreen(display));
    XUnmapWindow(display, window);
    Sync();
    EXPECT_TRUE(FramesAdvance(child)) << "while minimised";
    XMapWindow(display, window);
    XResizeWindow(display, window, DisplayWidth(display, DefaultScreen(display)),
                  DisplayHeight(display, DefaultScreen(display)));
    Sync();
    EXPECT_TRUE(FramesAdvance(child)) << "after maximising";

    // Close as a window manager does.
    SendClose(display, window);

    const std::optional<int> status = child.Wait(30s);
    ASSERT_TRUE(status.has_value()) << "still running after the close";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << child.Stderr();

    // Not one Direct3D object was made or dropped while the window changed.
    const std::string report = child.Stderr();
    const long started = LiveObjectsAt(report, "started");
    EXPECT_GT(started, 0) << report;
    EXPECT_EQ(LiveObjectsAt(report, "stopping"), started) << report;
}

// What xdotool windowclose does: the window destroyed, nobody asked. Once
// the program runs; the moment the window is shown, while the program is
// still starting (before its swap chain exists, or before the first frame);
// or as soon as it exists, hidden, perhaps while it is still being made (at
// first sight: looked for without a pause, so mostly while SDL makes it).
enum class DestroyWhen { OnceRunning, WhenShown, AsSoonAsItExists, AtFirstSight };

class WindowDestroyed : public ProgramTest, public ::testing::WithParamInterface<DestroyWhen> {};

TEST_P(WindowDestroyed, ByAnotherClientEndsTheProgramNormally) {
    const DestroyWhen when = GetParam();
    RunCopy run;
    Child child(run.Path(), run.Path() / "zivivev", {}, {"ZIVIVEV_LIVE_REPORT=1"});
    if (when == DestroyWhen::OnceRunning) {
        ASSERT_TRUE(WaitFor(60s, [&] {
            return child.Stderr().find("report: started") != std::string::npos;
        })) << child.Stderr();
    }
    std::vector<Window> windows;
    const auto find = [&] {
        windows = FindWindows(display, DefaultRootWindow(display), [&](Window w) {
            if (WindowPid(display, w) != child.Pid()) return false;
            XWindowAttributes a;
            return when == DestroyWhen::AsSoonAsItExists || when == DestroyWhen::AtFirstSight ||
                   (XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable);
        });
        return !windows.empty();
    };
    if (when == DestroyWhen::AtFirstSight) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!find() && std::chrono::steady_clock::now() < until) {
        }
    }
    ASSERT_TRUE(!windows.empty() || WaitFor(60s, find));
    if (when == DestroyWhen::OnceRunning) {
        EXPECT_TRUE(FramesAdvance(child));
    }

    XDestroyWindow(display, windows[0]);
    XFlush(display);

    const std::optional<int> status = child.Wait(60s);
    ASSERT_TRUE(status.has_value()) << "still running after its window was destroyed";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(status) << "\n"
                                                                 << child.Stderr();
    // The normal way out: the loop ended and the renderer was stopped, with
    // nothing said by Xlib or the validation layer.
    const std::string err = child.Stderr();
    EXPECT_GE(LiveObjectsAt(err, "stopping"), 0) << err;
    EXPECT_EQ(LiveObjectsAt(err, "exited"), 0) << err;
    EXPECT_EQ(err.find("X Error"), std::string::npos) << err;
    EXPECT_TRUE(LinesStartingWith(err, "vulkan").empty()) << err;
}

std::string DestroyWhenName(const ::testing::TestParamInfo<DestroyWhen>& info) {
    switch (info.param) {
    case DestroyWhen::OnceRunning:
        return "OnceRunning";
    case DestroyWhen::WhenShown:
        return "WhenShown";
    case DestroyWhen::AsSoonAsItExists:
        return "AsSoonAsItExists";
    case DestroyWhen::AtFirstSight:
        return "AtFirstSight";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Program, WindowDestroyed,
                         ::testing::Values(DestroyWhen::OnceRunning, DestroyWhen::WhenShown,
                                           DestroyWhen::AsSoonAsItExists,
                                           DestroyWhen::AtFirstSight),
                         DestroyWhenName);

struct FailureCase {
    const char* Name;
    const char* Edit; // how Zivivev.fx is spoilt
    const char* Line; // the one-line reason
    const char* CompilerText;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.Name;
}

class StartUpFailure : public ProgramTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartUpFailure, ExitsOneWithTheErrorTextAndOneLineReason) {
    RunCopy run;
    const std::string edit = GetParam().Edit;
    std::string effect = run.Read("Zivivev.fx");
    ASSERT_FALSE(effect.empty()) << "the run folder has no Zivivev.fx";
    if (edit == "missing") {
        std::filesystem::remove(run.Path() / "Zivivev.fx");
    } else if (edit == "syntax") {
        run.Write("Zivivev.fx", effect + "\nfloat4 Broken( {\n");
    } else if (edit == "novisps") {
        for (size_t at; (at = effect.find("VisPS")) != std::string::npos;)
            effect.replace(at, 5, "OtherPS");
        run.Write("Zivivev.fx", effect);
    }

    Child child(run.Path(), run.Path() / "zivivev", {});
    const std::optional<int> status = child.Wait(60s);
    ASSERT_TRUE(status.has_value()) << "still running";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    const std::string err = child.Stderr();
    const size_t reason = err.find(GetParam().Line);
    EXPECT_NE(reason, std::string::npos) << err;
    // Exactly one such line, and it is the last thing said.
    EXPECT_EQ(err.find("zivivev: start-up failed"), err.rfind("zivivev: start-up failed"));
    if (reason != std::string::npos) {
        EXPECT_EQ(err.find('\n', reason), err.size() - 1) << err;
    }
    if (GetParam().CompilerText) {
        const size_t text = err.find(GetParam().CompilerText);
        EXPECT_NE(text, std::string::npos) << err;
        EXPECT_LT(text, reason) << "the compiler's text comes first";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Effects, StartUpFailure,
    ::testing::Values(
        FailureCase{"Missing", "missing",
                    "zivivev: start-up failed: compiling SceneVS (vs_5_0) from Zivivev.fx: "
                    "HRESULT 0x80070002",
                    nullptr},
        FailureCase{"SyntaxError", "syntax",
                    "zivivev: start-up failed: compiling SceneVS (vs_5_0) from Zivivev.fx: "
                    "HRESULT 0x80004005",
                    "Zivivev.fx("},
        FailureCase{"VisPSAbsent", "novisps",
                    "zivivev: start-up failed: compiling VisPS (ps_5_0) from Zivivev.fx: "
                    "HRESULT 0x80004005",
                    "Zivivev.fx"}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
