// The real program under a long burst of user input on the X display:
// ten thousand mixed XTest mouse moves, button presses and releases, wheel
// notches and key presses, with resizes, a minimise and a restore in
// between, then a close. It must keep rendering throughout, exit with 0, and
// leave no Direct3D object alive.
#include "tests/support/program_run.h"

#include "mesh/sdkmesh_records.h"

#include <gtest/gtest.h>

#include "tests/support/x11_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <csignal>
#include <cstring>
#include <random>
#include <sys/wait.h>

using namespace std::chrono_literals;

namespace {

constexpr int BurstEvents = 10000;
constexpr int Checkpoints = 10;

// The window's pixels, one value per pixel; empty when unreadable.
std::vector<unsigned long> Picture(Display* display, Window window) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, window, &a)) return {};
    XImage* image = XGetImage(display, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<unsigned long> pixels;
    pixels.reserve(size_t(a.width) * a.height);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return pixels;
}

class Burst {
  public:
    Burst(Display* display, Window window) : D(display), W(window), Random(20261221) {}

    // One X request of the mix, inside the window's current area.
    void Next() {
        const int pick = static_cast<int>(Random() % 100);
        if (pick < 45) {
            Move();
        } else if (pick < 62) {
            const unsigned button = 1 + Random() % 3; // left, middle, right
            Toggle(Buttons[button - 1],
                   [&](bool down) { XTestFakeButtonEvent(D, button, down, CurrentTime); });
        } else if (pick < 72) {
            // One notch, away from or toward the user.
            const unsigned button = Random() % 2 ? 4 : 5;
            XTestFakeButtonEvent(D, button, True, CurrentTime);
            XTestFakeButtonEvent(D, button, False, CurrentTime);
        } else {
            const size_t k = Random() % std::size(KeySyms);
            const KeyCode code = XKeysymToKeycode(D, KeySyms[k]);
            if (code != 0)
                Toggle(Keys[k], [&](bool down) { XTestFakeKeyEvent(D, code, down, CurrentTime); });
        }
    }

    // Lets go of whatever is still held, then, with the pointer over the
    // window, presses and releases every key once more: a key released while
    // the window had no focus never reached it and still counts as held
    // there, as it would on any desktop.
    void ReleaseAll() {
        for (unsigned b = 0; b < 3; ++b)
            if (Buttons[b]) XTestFakeButtonEvent(D, b + 1, False, CurrentTime);
        for (size_t k = 0; k < std::size(KeySyms); ++k)
            if (Keys[k]) XTestFakeKeyEvent(D, XKeysymToKeycode(D, KeySyms[k]), False, CurrentTime);
        Move();
        for (KeySym key : KeySyms) {
            XTestFakeKeyEvent(D, XKeysymToKeycode(D, key), True, CurrentTime);
            XTestFakeKeyEvent(D, XKeysymToKeycode(D, key), False, CurrentTime);
        }
        XFlush(D);
    }

    void HoldHome(bool down) {
        XTestFakeKeyEvent(D, XKeysymToKeycode(D, XK_Home), down, CurrentTime);
        XFlush(D);
    }

    // A left-button drag from the window's centre by (dx, dy), in steps.
    void Drag(int dx, int dy) {
        int rootX = 0, rootY = 0;
        Window child;
        XTranslateCoordinates(D, W, DefaultRootWindow(D), 0, 0, &rootX, &rootY, &child);
        XWindowAttributes a;
        XGetWindowAttributes(D, W, &a);
        const int x = rootX + a.width / 2, y = rootY + a.height / 2;
        XTestFakeMotionEvent(D, DefaultScreen(D), x, y, CurrentTime);
        XTestFakeButtonEvent(D, 1, True, CurrentTime);
        for (int step = 1; step <= 10; ++step)
            XTestFakeMotionEvent(D, DefaultScreen(D), x + dx * step / 10, y + dy * step / 10,
                                 CurrentTime);
        XTestFakeButtonEvent(D, 1, False, CurrentTime);
        XFlush(D);
    }

    void Resize(int width, int height) {
        XResizeWindow(D, W, width, height);
        XSync(D, False);
    }
    void MoveResize(int x, int y, int width, int height) {
        XMoveResizeWindow(D, W, x, y, width, height);
        XSync(D, False);
    }
    // Without a window manager on the test display, iconifying alone does
    // nothing: the window is unmapped as a manager would.
    void Minimise() {
        XIconifyWindow(D, W, DefaultScreen(D));
        XUnmapWindow(D, W);
        XSync(D, False);
    }
    // Mapped again, and given the keyboard focus as a window manager gives
    // it to a restored window.
    void Restore() {
        XMapWindow(D, W);
        XSync(D, False);
        Focus();
    }
    void Focus() {
        XWindowAttributes a;
        for (int i = 0; i < 100 && XGetWindowAttributes(D, W, &a) && a.map_state != IsViewable; ++i)
            usleep(10000);
        XSetInputFocus(D, W, RevertToParent, CurrentTime);
        XSync(D, False);
    }

  private:
    template <class Send> void Toggle(bool& held, Send send) {
        held = !held;
        send(held);
    }

    void Move() {
        XWindowAttributes a;
        if (!XGetWindowAttributes(D, W, &a) || a.map_state != IsViewable) {
            XTestFakeMotionEvent(D, DefaultScreen(D), static_cast<int>(Random() % 512),
                                 static_cast<int>(Random() % 512), CurrentTime);
            return;
        }
        int rootX = 0, rootY = 0;
        Window child;
        XTranslateCoordinates(D, W, DefaultRootWindow(D), 0, 0, &rootX, &rootY, &child);
        XTestFakeMotionEvent(D, DefaultScreen(D), rootX + static_cast<int>(Random() % a.width),
                             rootY + static_cast<int>(Random() % a.height), CurrentTime);
    }

    static constexpr KeySym KeySyms[] = {XK_Home, XK_w,    XK_Left,     XK_Right,
                                         XK_Up,   XK_Down, XK_Control_L};
    Display* D;
    Window W;
    std::mt19937 Random;
    bool Buttons[3] = {};
    bool Keys[7] = {};
};

TEST(Stress, KeepsRenderingThroughAnInputBurstAndExitsCleanly) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X display: this test needs one (DISPLAY)";
    int event, error, major, minor;
    ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor))
        << "the X display has no XTest extension";

    zvrun::RunCopy run;
    ASSERT_TRUE(run.Valid());
    // The default model's buffers are the only Direct3D objects the model
    // still holds after the renderer's teardown; they keep the device and its
    // immediate context alive, and all four go with the model at exit.
    const std::string model = run.Read("media/hebe.sdkmesh");
    ASSERT_GE(model.size(), sizeof(MeshFileHeader));
    MeshFileHeader header;
    std::memcpy(&header, model.data(), sizeof header);
    const long modelBuffers = long(header.VertexHeaderCount) + long(header.IndexHeaderCount);
    const long afterTeardown = modelBuffers + 2;

    zvrun::Child child(run.Path(), run.Path() / "zivivev", {}, {"ZIVIVEV_LIVE_REPORT=1"});
    ASSERT_TRUE(zvrun::WaitFor(
        90s, [&] { return child.Stderr().find("report: started") != std::string::npos; }))
        << "no start-up report; standard error:\n"
        << child.Stderr();

    std::vector<Window> windows;
    ASSERT_TRUE(zvrun::WaitFor(10s, [&] {
        windows = zvx11::FindWindows(display, DefaultRootWindow(display), [&](Window w) {
            return zvx11::WindowName(display, w) == "Zivivev";
        });
        return !windows.empty();
    }));
    ASSERT_EQ(windows.size(), 1u);
    const Window window = windows[0];

    // Frames so far, asked of the program with SIGUSR1.
    auto askFrames = [&] {
        const size_t before = child.Stderr().size();
        kill(child.Pid(), SIGUSR1);
        long frames = -1;
        zvrun::WaitFor(10s, [&] {
            const std::string err = child.Stderr();
            if (err.size() <= before) return false;
            frames = zvrun::LastNumberAfter(err.substr(before), "signal: frames");
            return frames >= 0;
        });
        return frames;
    };
    // Rendering goes on: the count passes last within a bounded wait.
    auto framesPass = [&](long last) {
        long now = -1;
        zvrun::WaitFor(30s, [&] {
            now = askFrames();
            return now > last;
        });
        return now;
    };

    long frames = framesPass(askFrames());
    ASSERT_GT(frames, 0) << child.Stderr();
    const std::vector<unsigned long> start = Picture(display, window);
    ASSERT_FALSE(start.empty());

    Burst burst(display, window);
    burst.Focus();
    const auto burstStart = std::chrono::steady_clock::now();
    for (int i = 1; i <= BurstEvents; ++i) {
        burst.Next();
        if (i % 50 == 0) XFlush(display);
        // Window changes in the middle of the input.
        if (i == BurstEvents * 15 / 100) burst.Resize(640, 360);
        if (i == BurstEvents * 30 / 100) burst.MoveResize(100, 80, 1200, 700);
        if (i == BurstEvents * 45 / 100) burst.Minimise();
        if (i == BurstEvents * 55 / 100) burst.Restore();
        if (i == BurstEvents * 70 / 100) burst.Resize(300, 900);
        if (i == BurstEvents * 85 / 100) burst.MoveResize(0, 0, 1024, 1024);
        if (i % (BurstEvents / Checkpoints) == 0) {
            XSync(display, False);
            const long now = framesPass(frames);
            ASSERT_GT(now, frames)
                << "no frame rendered after " << i << " events; standard error:\n"
                << child.Stderr();
            frames = now;
            ASSERT_FALSE(child.Wait(0ms).has_value()) << "the program ended during the burst";
        }
    }
    burst.ReleaseAll();
    const auto burstTime = std::chrono::steady_clock::now() - burstStart;
    EXPECT_LT(burstTime, 300s) << "the burst took too long";

    // Still listening: holding Home brings back the start view, and then a
    // plain left drag turns it. The window shows a frame some time after the
    // input that made it, so each picture is waited for (bounded).
    burst.HoldHome(true);
    const bool reset = zvrun::WaitFor(30s, [&] { return Picture(display, window) == start; });
    burst.HoldHome(false);
    EXPECT_TRUE(reset) << "holding Home after the burst did not bring back the start view";
    frames = framesPass(framesPass(frames));
    const std::vector<unsigned long> home = Picture(display, window);
    burst.Drag(-300, 0);
    XSync(display, False);
    EXPECT_TRUE(zvrun::WaitFor(30s, [&] { return Picture(display, window) != home; }))
        << "a drag after the burst did not turn the view";

    // Close as a window manager does.
    zvx11::SendClose(display, window);

    const std::optional<int> ended = child.Wait(60s);
    XCloseDisplay(display);
    ASSERT_TRUE(ended.has_value()) << "still running a minute after the close";
    const std::string report = child.Stderr();
    ASSERT_TRUE(WIFEXITED(*ended)) << zvrun::DescribeStatus(ended) << "\n" << report;
    EXPECT_EQ(WEXITSTATUS(*ended), 0) << report;
    EXPECT_FALSE(zvrun::HasSanitizerReport(report)) << report;
    EXPECT_TRUE(zvrun::LinesStartingWith(report, "vulkan error").empty()) << report;

    // The input changed no GPU object, the teardown released every one of
    // the renderer's, only the model's buffers (with the device they hold)
    // were left for the exit, and after the exit-time destructions nothing
    // is alive.
    const long started = zvrun::LiveObjectsAt(report, "started");
    EXPECT_GT(started, afterTeardown) << report;
    EXPECT_EQ(zvrun::LiveObjectsAt(report, "stopping"), started) << report;
    EXPECT_EQ(zvrun::LiveObjectsAt(report, "stopped"), afterTeardown) << report;
    EXPECT_GE(zvrun::LastNumberAfter(report, "stopped: live objects [0-9]+, frames"), frames)
        << report;
    EXPECT_EQ(zvrun::LiveObjectsAt(report, "exited"), 0) << report;
}

} // namespace
