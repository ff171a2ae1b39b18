// Input injected through the X server (XTest) must reach the window
// procedure as the messages Win32 would send.
#include "tests/win32/window_support.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string>

using namespace w32test;

namespace {

// Injects pointer and key events at the X server and lets the tests read what the window procedure
// logged. OpenFocused must run first: it makes the window the input target and fills `origin`,
// which Move needs to turn client points into screen points. The usual pattern is to note the log
// size, inject, then pump until the expected message appears after that index.
class Input : public XDisplay {
protected:
    void SetUp() override {
        XDisplay::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so the failure has
        // to be checked before `display` is used.
        if (HasFatalFailure())
            return;
        int ev, err, major, minor;
        // Only the presence of the extension matters; the event and error bases and the version
        // are not used.
        ASSERT_TRUE(XTestQueryExtension(display, &ev, &err, &major, &minor))
            << "the X server has no XTEST extension";
        // Held keys must not repeat on their own: the tests make repeats themselves.
        XAutoRepeatOff(display);
        // Two classes that differ in CS_DBLCLKS, so that double-click handling can be compared.
        EnsureClass(u"ZvInput", 0);
        EnsureClass(u"ZvInputDbl", CS_DBLCLKS);
    }
    void TearDown() override {
        // gtest runs TearDown even after a failed SetUp, so `display` may be null. Auto-repeat is
        // a setting of the whole server and outlives this client, so it must be turned back on and
        // the request flushed out.
        if (display) {
            XAutoRepeatOn(display);
            XFlush(display);
        }
        XDisplay::TearDown();
    }

    // A shown, focused window with its pointer parked inside.
    HWND OpenFocused(const char16_t* cls = u"ZvInput") {
        HWND hwnd = Open(cls, 200, 150, 400, 300);
        // X raises an error when focus is given to a window that is not viewable, so this wait
        // must come before XSetInputFocus.
        if (!hwnd || !WaitViewable(hwnd))
            return nullptr;
        SDL_RaiseWindow(win32host::HostWindow(hwnd));
        XSetInputFocus(display, XWindowOf(hwnd), RevertToParent, CurrentTime);
        XSync(display, False);
        // The focus change arrives as an event, so it has to be pumped before key input can be
        // expected at this window.
        if (!PumpUntil([&] { return GetForegroundWindow() == hwnd; }))
            return nullptr;
        // Must be read before the first Move, which adds it to the client point.
        origin = ScreenOrigin(hwnd);
        Move(5, 5);
        // Waiting for the parking move keeps it from arriving later, in the middle of a test's own
        // messages.
        if (!PumpUntil([&] { return FindMessage(hwnd, WM_MOUSEMOVE) != nullptr; }))
            return nullptr;
        return hwnd;
    }

    // XTest takes screen coordinates, so the client origin is added: with an origin of (210, 180),
    // client (5, 5) becomes (215, 185). Negative client values are allowed and reach points left
    // of or above the client area. Screen -1 means the screen the pointer is on.
    void Move(int clientX, int clientY) {
        XTestFakeMotionEvent(display, -1, origin.x + clientX, origin.y + clientY, CurrentTime);
        XFlush(display);
    }
    // Xlib buffers requests, so without the flush the event could stay in this process while the
    // test waits for its message.
    void Button(unsigned button, bool down) {
        XTestFakeButtonEvent(display, button, down, CurrentTime);
        XFlush(display);
    }
    // XTest works with key codes, so the keysym is looked up in the server's current layout. A
    // failed assertion returns from this helper, not from the calling test.
    void Key(KeySym sym, bool down) {
        KeyCode code = XKeysymToKeycode(display, sym);
        ASSERT_NE(code, 0) << "no key for keysym " << sym;
        XTestFakeKeyEvent(display, code, down, CurrentTime);
        XFlush(display);
    }

    // Waits for the n-th message of a kind after `from` and returns it.
    const Received* Await(HWND hwnd, UINT message, size_t from) {
        // Stays null if the wait runs out, so callers must check it. Otherwise it points into the
        // log and should be used or copied before pumping again.
        const Received* r = nullptr;
        PumpUntil([&] { return (r = FindMessage(hwnd, message, from)) != nullptr; });
        return r;
    }

    bool NumLockOn() {
        // The modifier that carries Num Lock depends on the server's key map, so it is looked up.
        // The locked state is tested, because it stays set after the key is released.
        unsigned mask = XkbKeysymToModifiers(display, XK_Num_Lock);
        XkbStateRec state;
        XkbGetState(display, XkbUseCoreKbd, &state);
        return (state.locked_mods & mask) != 0;
    }

    // Screen position of the client area's top left corner, set by OpenFocused. It is not updated
    // if the window moves later.
    POINT origin{};
};

using Win32Mouse = Input;
using Win32Keys = Input;

} // namespace

TEST_F(Win32Mouse, MovesButtonsAndFlags) {
    HWND hwnd = OpenFocused();
    ASSERT_NE(hwnd, nullptr);

    size_t from = Log().size();
    Move(123, 234);
    const Received* move = nullptr;
    // Matching the exact point skips other moves that may be logged in between. The assignment
    // inside the return records the entry and yields true at once.
    ASSERT_TRUE(PumpUntil([&] {
        for (size_t i = from; i < Log().size(); ++i)
            if (Log()[i].message == WM_MOUSEMOVE && Log()[i].lParam == MAKELPARAM(123, 234))
                return (move = &Log()[i]) != nullptr;
        return false;
    }));
    EXPECT_EQ(move->hwnd, hwnd);
    EXPECT_EQ(move->wParam, 0u);

    struct Step {
        unsigned button;
        bool down;
        UINT message;
        WPARAM flags; // the buttons held after the event
    };
    // Each row builds on the buttons left down by the rows before it, so the order matters. X
    // numbers the middle button 2 and the right one 3. After the left button is released, for
    // example, right and middle are still held and both flags remain.
    const Step steps[] = {
        {Button1, true, WM_LBUTTONDOWN, MK_LBUTTON},
        {Button3, true, WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON},
        {Button2, true, WM_MBUTTONDOWN, MK_LBUTTON | MK_RBUTTON | MK_MBUTTON},
        {Button1, false, WM_LBUTTONUP, MK_RBUTTON | MK_MBUTTON},
        {Button2, false, WM_MBUTTONUP, MK_RBUTTON},
        {Button3, false, WM_RBUTTONUP, 0},
    };
    for (const Step& s : steps) {
        // Taken again for every step, so that a message from an earlier step cannot match.
        from = Log().size();
        Button(s.button, s.down);
        const Received* r = Await(hwnd, s.message, from);
        ASSERT_NE(r, nullptr) << "message " << std::hex << s.message;
        EXPECT_EQ(r->wParam, s.flags) << "message " << std::hex << s.message;
        EXPECT_EQ(r->lParam, MAKELPARAM(123, 234));
    }

    // A move while the left button is held carries MK_LBUTTON; shift and
    // control add their flags.
    Button(Button1, true);
    Key(XK_Shift_L, true);
    Key(XK_Control_L, true);
    from = Log().size();
    Move(50, 60);
    const Received* drag = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        for (size_t i = from; i < Log().size(); ++i)
            if (Log()[i].message == WM_MOUSEMOVE && Log()[i].lParam == MAKELPARAM(50, 60))
                return (drag = &Log()[i]) != nullptr;
        return false;
    }));
    EXPECT_EQ(drag->wParam, WPARAM(MK_LBUTTON | MK_SHIFT | MK_CONTROL));
    // Key and button state lives in the server, so whatever was pressed has to be released or it
    // would colour later input.
    Key(XK_Control_L, false);
    Key(XK_Shift_L, false);
    from = Log().size();
    Button(Button1, false);
    ASSERT_NE(Await(hwnd, WM_LBUTTONUP, from), nullptr);
}

TEST_F(Win32Mouse, CapturedDragReportsPointsOutsideAsNegative) {
    HWND hwnd = OpenFocused();
    ASSERT_NE(hwnd, nullptr);
    Move(20, 20);
    size_t from = Log().size();
    Button(Button1, true);
    ASSERT_NE(Await(hwnd, WM_LBUTTONDOWN, from), nullptr);
    // Capture keeps mouse messages coming to this window while the pointer is outside it.
    SetCapture(hwnd);
    from = Log().size();
    Move(-30, -40); // left of and above the client area
    const Received* outside = nullptr;
    // Searches for any negative x and leaves the exact point to the checks below, so a wrong
    // offset shows its value instead of a timeout.
    ASSERT_TRUE(PumpUntil([&] {
        for (size_t i = from; i < Log().size(); ++i)
            if (Log()[i].message == WM_MOUSEMOVE && GET_X_LPARAM(Log()[i].lParam) < 0)
                return (outside = &Log()[i]) != nullptr;
        return false;
    }));
    EXPECT_EQ(outside->hwnd, hwnd);
    // The coordinates are signed 16-bit halves of lParam: -30 is stored as 0xFFE2, which LOWORD
    // would read as 65506.
    EXPECT_EQ(GET_X_LPARAM(outside->lParam), -30);
    EXPECT_EQ(GET_Y_LPARAM(outside->lParam), -40);
    EXPECT_EQ(outside->wParam, WPARAM(MK_LBUTTON));
    from = Log().size();
    Button(Button1, false);
    ASSERT_NE(Await(hwnd, WM_LBUTTONUP, from), nullptr);
    ReleaseCapture();
}

TEST_F(Win32Mouse, WheelNotchesCarryDeltaAndScreenPoint) {
    HWND hwnd = OpenFocused();
    ASSERT_NE(hwnd, nullptr);
    Move(100, 80);
    struct Notch {
        unsigned button;
        SHORT delta;
    };
    // X delivers the wheel as button presses: 4 is one notch away from the user, 5 one notch
    // towards them. A press and release together make one notch of 120.
    for (Notch n : {Notch{Button4, 120}, Notch{Button5, -120}}) {
        size_t from = Log().size();
        Button(n.button, true);
        Button(n.button, false);
        const Received* r = Await(hwnd, WM_MOUSEWHEEL, from);
        ASSERT_NE(r, nullptr) << "button " << n.button;
        EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(r->wParam), n.delta);
        // The low word holds the buttons and keys held down; the X wheel button itself must not
        // show up there.
        EXPECT_EQ(LOWORD(r->wParam), 0);
        // Wheel messages carry screen coordinates, unlike the other mouse messages, so the origin
        // is added to the client point.
        EXPECT_EQ(GET_X_LPARAM(r->lParam), origin.x + 100);
        EXPECT_EQ(GET_Y_LPARAM(r->lParam), origin.y + 80);
    }
}

TEST_F(Win32Mouse, DoubleClickOnlyWithClassStyle) {
    struct Case {
        const char16_t* cls;
        UINT second;
    };
    for (Case c : {Case{u"ZvInputDbl", WM_LBUTTONDBLCLK}, Case{u"ZvInput", WM_LBUTTONDOWN}}) {
        HWND hwnd = OpenFocused(c.cls);
        ASSERT_NE(hwnd, nullptr);
        // A click far away first, so that no earlier click pairs with ours.
        Move(300, 250);
        Button(Button1, true);
        Button(Button1, false);
        Move(30, 40);
        // Wait for the far click to finish before noting the log size, or its release would be
        // counted among the messages below.
        ASSERT_NE(Await(hwnd, WM_LBUTTONUP, Log().size()), nullptr);
        size_t from = Log().size();
        for (int i = 0; i < 2; ++i) {
            Button(Button1, true);
            Button(Button1, false);
        }
        std::vector<UINT> got;
        // Down, up and double-click have consecutive values, so the range test picks exactly these
        // three kinds. The list is rebuilt on each poll, and two clicks give four messages.
        ASSERT_TRUE(PumpUntil([&] {
            got.clear();
            for (size_t i = from; i < Log().size(); ++i)
                if (Log()[i].hwnd == hwnd && Log()[i].message >= WM_LBUTTONDOWN &&
                    Log()[i].message <= WM_LBUTTONDBLCLK)
                    got.push_back(Log()[i].message);
            return got.size() >= 4;
        }));
        // With the class style, the second press arrives as a double-click in place of a button
        // down, not in addition to it.
        EXPECT_EQ(got, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, c.second, WM_LBUTTONUP}));
        DestroyWindow(hwnd);
        MSG quit;
        PumpUntil([] { return true; }, 0, &quit);
    }
}

TEST_F(Win32Keys, CameraKeysMapToVirtualKeys) {
    // Keypad keys give digits only while Num Lock is on, so VK_NUMPAD4 and its like need it. The
    // tap toggles the lock, hence the check first.
    if (!NumLockOn()) {
        Key(XK_Num_Lock, true);
        Key(XK_Num_Lock, false);
    }
    ASSERT_TRUE(NumLockOn());
    HWND hwnd = OpenFocused();
    ASSERT_NE(hwnd, nullptr);
    // Pairs an X keysym with the expected virtual key. Letters expect the upper-case code though
    // no shift is held, and both Control keys map to VK_CONTROL.
    struct Mapping {
        KeySym sym;
        WPARAM vk;
    };
    // Every key of the camera's table, and a few neighbours.
    const Mapping keys[] = {
        {XK_Left, VK_LEFT},   {XK_a, 'A'},        {XK_KP_4, VK_NUMPAD4}, {XK_Right, VK_RIGHT},
        {XK_d, 'D'},          {XK_KP_6, VK_NUMPAD6}, {XK_Up, VK_UP},       {XK_w, 'W'},
        {XK_KP_8, VK_NUMPAD8}, {XK_Down, VK_DOWN}, {XK_s, 'S'},           {XK_KP_2, VK_NUMPAD2},
        {XK_Prior, VK_PRIOR}, {XK_e, 'E'},        {XK_KP_9, VK_NUMPAD9}, {XK_Next, VK_NEXT},
        {XK_q, 'Q'},          {XK_KP_3, VK_NUMPAD3}, {XK_Home, VK_HOME},   {XK_Control_L, VK_CONTROL},
        {XK_Control_R, VK_CONTROL}, {XK_Escape, VK_ESCAPE}, {XK_7, '7'},   {XK_F1, VK_F1},
    };
    for (const Mapping& k : keys) {
        // One index serves both waits, since the press and its release are injected together.
        size_t from = Log().size();
        Key(k.sym, true);
        Key(k.sym, false);
        // Copied at once: waiting for the release grows the log, which may
        // move the press's entry.
        const Received* pressed = Await(hwnd, WM_KEYDOWN, from);
        ASSERT_NE(pressed, nullptr) << "keysym " << std::hex << k.sym;
        const Received down = *pressed;
        const Received* released = Await(hwnd, WM_KEYUP, from);
        ASSERT_NE(released, nullptr) << "keysym " << std::hex << k.sym;
        const Received up = *released;
        EXPECT_EQ(down.wParam, k.vk) << "keysym " << std::hex << k.sym;
        EXPECT_EQ(up.wParam, k.vk) << "keysym " << std::hex << k.sym;
        // Compared as unsigned, so that shifting right by 30 leaves just the top two bits.
        DWORD d = DWORD(down.lParam), u = DWORD(up.lParam);
        EXPECT_EQ(d & 0xFFFF, 1u); // repeat count
        EXPECT_EQ(d >> 30, 0u);    // first press: not down before, a press
        EXPECT_EQ(u >> 30, 3u);    // release: was down, a release
        EXPECT_NE((d >> 16) & 0xFF, 0u) << "no scan code for keysym " << std::hex << k.sym;
    }
}

TEST_F(Win32Keys, AutoRepeatSetsThePreviousStateBit) {
    HWND hwnd = OpenFocused();
    ASSERT_NE(hwnd, nullptr);
    // Let the server repeat a held key, quickly, and hold W until it has twice.
    XAutoRepeatOn(display);
    // Repeats start after 100 ms and then come every 20 ms, which keeps the wait short.
    ASSERT_TRUE(XkbSetAutoRepeatRate(display, XkbUseCoreKbd, 100, 20));
    XSync(display, False);
    size_t from = Log().size();
    std::vector<Received> got;
    // Copies the entries instead of keeping pointers, so later growth of the log does not affect
    // them.
    auto collect = [&] {
        got.clear();
        for (size_t i = from; i < Log().size(); ++i)
            if (Log()[i].message == WM_KEYDOWN || Log()[i].message == WM_KEYUP)
                got.push_back(Log()[i]);
    };
    Key(XK_w, true);
    // Three messages are the first press and two repeats.
    bool repeated = PumpUntil([&] {
        collect();
        return got.size() >= 3;
    });
    // The key is released and repeat turned off before the assertion, so a failed wait does not
    // leave the server with a held, repeating key.
    Key(XK_w, false);
    XAutoRepeatOff(display);
    XFlush(display);
    ASSERT_TRUE(repeated) << "the held key did not repeat";
    // Repeats may still be queued when the release is sent, so collect until the release is the
    // last entry.
    ASSERT_TRUE(PumpUntil([&] {
        collect();
        return !got.empty() && got.back().message == WM_KEYUP;
    }));
    ASSERT_GE(got.size(), 4u);
    for (size_t i = 0; i < got.size(); ++i) {
        bool first = i == 0, last = i + 1 == got.size();
        EXPECT_EQ(got[i].wParam, WPARAM('W'));
        // X by default reports a repeat as a release and a press. Win32 sends just further
        // key-down messages, so a key-up anywhere but at the end is an error.
        EXPECT_EQ(got[i].message, last ? UINT(WM_KEYUP) : UINT(WM_KEYDOWN)) << "message " << i;
        // Bit 30: the key was down before; bit 31: a release.
        DWORD expected = first ? 0u : last ? 3u : 1u;
        // For four messages the top bits read 0, 1, 1, 3.
        EXPECT_EQ(DWORD(got[i].lParam) >> 30, expected) << "message " << i;
    }
}
