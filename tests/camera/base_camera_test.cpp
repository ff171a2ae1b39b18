/*
 * Drives a bare camera through hand-made window messages and fake gamepads, then reads its public
 * fields to check the result. Key and wheel tests pass a null window, since they touch no mouse
 * capture. Button tests run on a real window whose messages are forwarded back to the camera, so
 * capture changes sent by Windows reach it too. Gamepad tests set the shared framework clock, fill
 * in the fake pads, call CollectDeviceInput and then ComputeLookAtVelocity, which works from the
 * move input collected before it.
 */
#include "camera/base_camera.h"
#include "framework/framework_state.h"
#include "tests/camera/test_pad_module.h"
#include "tests/camera/test_window.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Has an empty Update, so the fields change only through the calls a test makes itself.
class TestCamera : public CBaseCamera {
  public:
    void Update(float) override {}
};

// Packs x into the low 16 bits and y into the high 16, as mouse messages carry them. A negative
// value survives only if the reader sign-extends it: -30 is stored as 0xFFE2, which would read as
// 65506 unsigned.
LPARAM Point(int x, int y) {
    return MAKELPARAM(x, y);
}

// Fixes ViewMatrix as the first data in the object: offset 4 in a 32-bit build, 8 in a 64-bit one.
// A data member or a further virtual base pointer placed ahead of it fails here.
TEST(BaseCamera, ViewMatrixFollowsTheTablePointer) {
    TestCamera camera;
    const auto offset =
        reinterpret_cast<const char*>(&camera.ViewMatrix) - reinterpret_cast<const char*>(&camera);
    EXPECT_EQ(offset, ptrdiff_t(sizeof(void*)));
}

TEST(BaseCamera, ConstructionDefaults) {
    TestCamera camera;
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 eye(0, 0, 0), at(0, 0, 1), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 4, 1.0f, 1.0f, 1000.0f);
    EXPECT_EQ(camera.ViewMatrix, view);
    EXPECT_EQ(camera.ProjectionMatrix, projection);
    EXPECT_EQ(camera.DefaultTargetPosition, at);
    // The default drag area reaches to the integer limits, so the button tests that never call
    // SetDragArea can press anywhere and still get their flags.
    EXPECT_EQ(camera.DragArea.left, INT_MIN);
    EXPECT_EQ(camera.DragArea.bottom, INT_MAX);
    EXPECT_EQ(camera.MoveSpeed, 5.0f);
    // Comparing bits instead of floats catches a field of view that is off by a single rounding
    // step.
    uint32_t fovBits;
    std::memcpy(&fovBits, &camera.VerticalFieldOfView, 4);
    EXPECT_EQ(fovBits, 0x3F490FDBu);
}

TEST(BaseCamera, KeyTable) {
    TestCamera camera;
    // Row number equals key index: 'W', the up arrow and numpad 8 all give 2. Home and Control
    // have one key each, repeated to fill the row.
    const UINT keys[][3] = {{VK_LEFT, 'A', VK_NUMPAD4},  {VK_RIGHT, 'D', VK_NUMPAD6},
                            {VK_UP, 'W', VK_NUMPAD8},    {VK_DOWN, 'S', VK_NUMPAD2},
                            {VK_PRIOR, 'E', VK_NUMPAD9}, {VK_NEXT, 'Q', VK_NUMPAD3},
                            {VK_HOME, VK_HOME, VK_HOME}, {VK_CONTROL, VK_CONTROL, VK_CONTROL}};
    for (UINT index = 0; index < 8; ++index)
        for (UINT vk : keys[index])
            EXPECT_EQ(camera.KeyIndexForVirtualKey(vk), index) << vk;
    // 255 is the answer for a key the camera does not use. 0x141 is 'A' (0x41) plus 0x100, so a
    // lookup that cut the key to one byte would wrongly return 0.
    for (UINT vk : {UINT('Z'), UINT(VK_END), UINT(VK_NUMPAD5), UINT(VK_SHIFT), UINT(0x141)})
        EXPECT_EQ(camera.KeyIndexForVirtualKey(vk), 255u) << vk;
}

TEST(BaseCamera, KeyCountingWithRepeatAndUnseenDowns) {
    TestCamera camera;
    // Repeats carry bit 30 in lParam, meaning the key was already down. Five messages must still
    // count as one held key, or a single release could not bring the count back to zero.
    for (int i = 0; i < 5; ++i) // first press and four auto-repeats
        EXPECT_EQ(camera.OnWindowMessage(nullptr, WM_KEYDOWN, 'W', i ? 0x40000001 : 1), 0);
    EXPECT_EQ(camera.HeldKeyCount, 1);
    // Index 2 is the 'W' row. A press sets bit 0, which marks the key as held, and bit 7, which
    // stays on after the release below.
    EXPECT_EQ(camera.KeyStates[2], 0x81);
    // This press has no repeat bit, yet it adds nothing, so the count depends on the stored state
    // of the index and not on lParam. Two keys sharing an index therefore count once.
    camera.OnWindowMessage(nullptr, WM_KEYDOWN, VK_UP, 1); // same index, already held
    EXPECT_EQ(camera.HeldKeyCount, 1);
    camera.OnWindowMessage(nullptr, WM_KEYDOWN, 'Z', 1); // not a camera key
    EXPECT_EQ(camera.HeldKeyCount, 1);
    camera.OnWindowMessage(nullptr, WM_KEYUP, 'W', 0);
    EXPECT_EQ(camera.HeldKeyCount, 0);
    EXPECT_EQ(camera.KeyStates[2], 0x80); // only bit 0 is cleared

    // Released keys whose press was never seen still count down.
    camera.OnWindowMessage(nullptr, WM_KEYUP, VK_HOME, 0);
    // Each release of a known key subtracts one without checking for a matching press: 0, -1, -2.
    // Code using the count has to cope with negative values.
    camera.OnWindowMessage(nullptr, WM_KEYUP, 'A', 0);
    EXPECT_EQ(camera.HeldKeyCount, -2);
    camera.OnWindowMessage(nullptr, WM_KEYUP, 'Z', 0);
    EXPECT_EQ(camera.HeldKeyCount, -2);
}

TEST(BaseCamera, KeyIndexPastTheTableIsIgnored) {
    // An override mapping a key outside the eight states must not write past them.
    struct WideKeys : TestCamera {
        // Index 40 differs from the 255 of an unknown key, so a check for 255 alone would let it
        // through. The bound has to be the size of the table.
        UINT KeyIndexForVirtualKey(UINT) override { return 40; }
    } camera;
    camera.OnWindowMessage(nullptr, WM_KEYDOWN, 'W', 1);
    camera.OnWindowMessage(nullptr, WM_KEYUP, 'W', 0);
    EXPECT_EQ(camera.HeldKeyCount, 0);
    for (BYTE state : camera.KeyStates)
        EXPECT_EQ(state, 0);
}

TEST(BaseCamera, WheelAccumulates) {
    TestCamera camera;
    // The wheel distance is the signed high word; read as unsigned, -120 would add 65416. The low
    // word holds button flags such as MK_LBUTTON and must not affect the sum: -120 - 120 = -240,
    // then +360 gives 120.
    camera.OnWindowMessage(nullptr, WM_MOUSEWHEEL, MAKEWPARAM(0, -120), 0);
    camera.OnWindowMessage(nullptr, WM_MOUSEWHEEL, MAKEWPARAM(MK_LBUTTON, -120), 0);
    EXPECT_EQ(camera.WheelAccumulator, -240);
    camera.OnWindowMessage(nullptr, WM_MOUSEWHEEL, MAKEWPARAM(0, 360), 0);
    EXPECT_EQ(camera.WheelAccumulator, 120);
}

// Button and capture behaviour needs a real window: SetCapture works only on one.
class BaseCameraWindow : public testing::Test {
  protected:
    // The handler is a plain function without an object, so the camera under test is reached
    // through this static pointer. It is null between tests, and Forward then drops the message.
    static TestCamera* active;
    static void Forward(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (active) active->OnWindowMessage(hwnd, message, wParam, lParam);
    }
    void SetUp() override {
        window = testwindow::Create(200, 200);
        ASSERT_NE(window, nullptr) << "no window: the camera tests need a display";
        other = testwindow::Create(50, 50);
        ASSERT_NE(other, nullptr);
        active = &camera;
        testwindow::SetHandler(&Forward);
    }
    void TearDown() override {
        // Forwarding stops first, because ReleaseCapture and DestroyWindow send messages of their
        // own, which should no longer reach the camera.
        testwindow::SetHandler(nullptr);
        active = nullptr;
        ReleaseCapture();
        if (window) DestroyWindow(window);
        if (other) DestroyWindow(other);
        testwindow::Pump();
    }
    TestCamera camera;
    HWND window = nullptr;
    HWND other = nullptr;
};
TestCamera* BaseCameraWindow::active = nullptr;

// Runs press and release for the three buttons, each with its own bit and flag. Double-clicks are
// included because Windows can send one in place of the second press, and ignoring it would lose
// that press. Each case ends with no capture, so the next one starts from the same state.
TEST_F(BaseCameraWindow, PressesSetFlagsAndCapture) {
    struct Case {
        UINT down, up;
        int bit;
        bool TestCamera::*flag;
    };
    const Case cases[] = {
        {WM_LBUTTONDOWN, WM_LBUTTONUP, 1, &TestCamera::LeftButtonHeld},
        {WM_LBUTTONDBLCLK, WM_LBUTTONUP, 1, &TestCamera::LeftButtonHeld},
        {WM_MBUTTONDOWN, WM_MBUTTONUP, 2, &TestCamera::MiddleButtonHeld},
        {WM_MBUTTONDBLCLK, WM_MBUTTONUP, 2, &TestCamera::MiddleButtonHeld},
        {WM_RBUTTONDOWN, WM_RBUTTONUP, 4, &TestCamera::RightButtonHeld},
        {WM_RBUTTONDBLCLK, WM_RBUTTONUP, 4, &TestCamera::RightButtonHeld},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.down);
        EXPECT_EQ(camera.OnWindowMessage(window, c.down, 0, Point(10, 10)), 1);
        EXPECT_EQ(camera.HeldButtonBits, c.bit);
        EXPECT_TRUE(camera.*c.flag);
        EXPECT_EQ(GetCapture(), window);
        EXPECT_EQ(camera.OnWindowMessage(window, c.up, 0, Point(10, 10)), 0);
        EXPECT_EQ(camera.HeldButtonBits, 0);
        EXPECT_FALSE(camera.*c.flag);
        EXPECT_EQ(GetCapture(), nullptr);
    }
}

// Left is 1 and right is 4, so both together give 5. Releasing left leaves 4, which is not zero,
// so the capture stays until the right button goes up as well.
TEST_F(BaseCameraWindow, CaptureKeptWhileAnotherButtonIsHeld) {
    camera.OnWindowMessage(window, WM_LBUTTONDOWN, 0, Point(10, 10));
    camera.OnWindowMessage(window, WM_RBUTTONDOWN, 0, Point(10, 10));
    EXPECT_EQ(camera.HeldButtonBits, 5);
    camera.OnWindowMessage(window, WM_LBUTTONUP, 0, Point(10, 10));
    EXPECT_EQ(GetCapture(), window);
    EXPECT_EQ(camera.HeldButtonBits, 4);
    camera.OnWindowMessage(window, WM_RBUTTONUP, 0, Point(10, 10));
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(BaseCameraWindow, PressOutsideDragAreaCapturesWithoutFlags) {
    camera.SetDragArea(RECT{20, 20, 100, 100});
    // Negative 16-bit coordinates (left of the client area) are signed.
    for (LPARAM p : {Point(5, 50), Point(100, 50), Point(50, 100), Point(-30, 50)}) {
        EXPECT_EQ(camera.OnWindowMessage(window, WM_LBUTTONDOWN, 0, p), 1);
        EXPECT_EQ(camera.HeldButtonBits, 0);
        EXPECT_FALSE(camera.LeftButtonHeld);
        EXPECT_EQ(GetCapture(), window);
        // With no flag held, any release lets go of the mouse.
        camera.OnWindowMessage(window, WM_MBUTTONUP, 0, p);
        EXPECT_EQ(GetCapture(), nullptr);
    }
    camera.OnWindowMessage(window, WM_LBUTTONDOWN, 0, Point(20, 99));
    EXPECT_TRUE(camera.LeftButtonHeld);
    EXPECT_EQ(camera.HeldButtonBits, 1);
}

TEST_F(BaseCameraWindow, LosingCaptureReleasesEveryButton) {
    camera.OnWindowMessage(window, WM_LBUTTONDOWN, 0, Point(10, 10));
    camera.OnWindowMessage(window, WM_MBUTTONDOWN, 0, Point(10, 10));
    ASSERT_EQ(GetCapture(), window);
    // Another window takes the capture: Win32 sends WM_CAPTURECHANGED to ours.
    SetCapture(other);
    // SetCapture sends its message before it returns, so the camera has already dropped both
    // buttons here and no message loop has to run.
    EXPECT_EQ(camera.HeldButtonBits, 0);
    EXPECT_FALSE(camera.LeftButtonHeld);
    EXPECT_FALSE(camera.MiddleButtonHeld);

    // A change naming this window itself keeps the buttons.
    ReleaseCapture();
    camera.OnWindowMessage(window, WM_RBUTTONDOWN, 0, Point(10, 10));
    // lParam names the window that gains the capture. When that is the camera's own window nothing
    // was lost, so a held drag must go on.
    camera.OnWindowMessage(window, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
    EXPECT_EQ(camera.HeldButtonBits, 4);
    EXPECT_TRUE(camera.RightButtonHeld);
    EXPECT_EQ(GetCapture(), window);
}

// ---------------------------------------------------------------- device input

void SetClock(double seconds) {
    // A failed assertion here leaves only this helper, not the calling test. The clock is written
    // under the framework lock when locking is switched on, the same lock other users of the state
    // would take.
    FrameworkState* state = GetFrameworkState();
    ASSERT_NE(state, nullptr);
    if (FrameworkLockEnabled) EnterCriticalSection(&FrameworkLock);
    state->AppTimeSeconds = seconds;
    if (FrameworkLockEnabled) LeaveCriticalSection(&FrameworkLock);
}

class DeviceInput : public testing::Test {
  protected:
    void SetUp() override { testpad::Install(); }
    void TearDown() override {
        // The clock lives outside the fixture and would otherwise carry its value into the next
        // test.
        SetClock(0.0);
        testpad::Unload();
    }
    static void Stick(int port, SHORT x, SHORT y) {
        testpad::Pad& pad = testpad::State().Pads[port];
        pad.Connected = true;
        pad.Gamepad.sThumbLX = x;
        pad.Gamepad.sThumbLY = y;
    }
    TestCamera camera;
};

TEST_F(DeviceInput, ClockAtZeroNeverChoosesAPort) {
    SetClock(0.0);
    Stick(1, 20000, 0);
    camera.CollectDeviceInput();
    EXPECT_EQ(testpad::State().GetStateCalls, 4); // every port is polled
    EXPECT_TRUE(camera.PadRecords[1].PadPresent);
    // Activity is stamped with the current time, so input at time 0 looks the same as a port never
    // used, and no port is chosen.
    EXPECT_EQ(camera.PadActivityTime[1], 0.0);
    EXPECT_EQ(camera.PadMoveInput, D3DXVECTOR3(0, 0, 0));
    camera.ComputeLookAtVelocity();
    EXPECT_EQ(camera.LookAtVelocity, D3DXVECTOR3(0, 0, 0));
}

TEST_F(DeviceInput, EqualTimesGoToTheLowerPort) {
    SetClock(2.5);
    Stick(0, 10000, 0);
    Stick(3, 0, -20000);
    testpad::State().Pads[2].Connected = true; // connected, but idle
    camera.CollectDeviceInput();
    EXPECT_EQ(camera.PadActivityTime[0], 2.5);
    EXPECT_EQ(camera.PadActivityTime[2], 0.0);
    EXPECT_EQ(camera.PadActivityTime[3], 2.5);
    // Ports 0 and 3 tie at 2.5. Taking x from port 0 while z stays 0 shows that port 3's stick is
    // left out, not blended in.
    EXPECT_EQ(camera.PadMoveInput.x, camera.PadRecords[0].LeftStickX);
    EXPECT_EQ(camera.PadMoveInput.z, 0.0f);
    camera.ComputeLookAtVelocity();
    // The stick gives about 10000 / 32767 = 0.305. Its length is divided out before MoveSpeed is
    // applied, so the result is 1 * 5 and not 0.305 * 5.
    EXPECT_FLOAT_EQ(camera.LookAtVelocity.x, 5.0f); // direction only, full speed

    // Later input on port 3 alone makes it the newer one.
    SetClock(3.0);
    // Port 0 stays connected but idle, so its stamp remains 2.5 while port 3 moves on to 3.0.
    testpad::State().Pads[0].Gamepad = XINPUT_GAMEPAD{};
    camera.CollectDeviceInput();
    EXPECT_EQ(camera.PadActivityTime[0], 2.5);
    EXPECT_EQ(camera.PadActivityTime[3], 3.0);
    // Stick up and down moves along z, not y: -20000 / 32767 is about -0.61, which becomes -5 once
    // normalised and scaled.
    EXPECT_FLOAT_EQ(camera.PadMoveInput.z, camera.PadRecords[3].LeftStickY);
    EXPECT_LT(camera.PadMoveInput.z, 0.0f);
    EXPECT_EQ(camera.PadMoveInput.y, 0.0f);
    camera.ComputeLookAtVelocity();
    EXPECT_FLOAT_EQ(camera.LookAtVelocity.z, -5.0f);
}

TEST_F(DeviceInput, AnyControlCountsAsInput) {
    SetClock(1.0);
    testpad::Pad& pad = testpad::State().Pads[1];
    pad.Connected = true;
    // A trigger value of 1 counts as activity although it is far below the level at which a
    // trigger is held.
    const XINPUT_GAMEPAD inputs[] = {{XINPUT_GAMEPAD_A, 0, 0, 0, 0, 0, 0},
                                     {0, 1, 0, 0, 0, 0, 0},
                                     {0, 0, 1, 0, 0, 0, 0},
                                     {0, 0, 0, 0, 0, -9000, 0},
                                     {0, 0, 0, 0, 0, 0, 9000}};
    for (const XINPUT_GAMEPAD& input : inputs) {
        // Clearing the stamp makes each input earn its own 1.0; otherwise the first would hide a
        // failure in the later ones.
        camera.PadActivityTime[1] = 0.0;
        pad.Gamepad = input;
        camera.CollectDeviceInput();
        EXPECT_EQ(camera.PadActivityTime[1], 1.0);
        EXPECT_EQ(camera.PadMoveInput, D3DXVECTOR3(0, 0, 0)); // no left stick
    }
    // A stick inside its dead zone is no input.
    camera.PadActivityTime[1] = 0.0;
    // These are the largest values each stick's dead zone still turns to zero.
    pad.Gamepad = XINPUT_GAMEPAD{0, 0, 0, 7848, -7848, 8688, -8688};
    camera.CollectDeviceInput();
    EXPECT_EQ(camera.PadActivityTime[1], 0.0);
}

TEST_F(DeviceInput, UnpluggedChosenPortDrivesNothing) {
    SetClock(4.0);
    Stick(2, 30000, 30000);
    camera.CollectDeviceInput();
    EXPECT_NE(camera.PadMoveInput, D3DXVECTOR3(0, 0, 0));
    testpad::State().Pads[2].Connected = false;
    SetClock(5.0);
    camera.CollectDeviceInput();
    // The kept stick values still count as input, so the port stays chosen ...
    EXPECT_EQ(camera.PadActivityTime[2], 5.0);
    // Choosing a port and using it are separate checks: activity comes from the record's values,
    // movement also needs PadPresent.
    EXPECT_FALSE(camera.PadRecords[2].PadPresent);
    // ... but an absent pad moves nothing.
    EXPECT_EQ(camera.PadMoveInput, D3DXVECTOR3(0, 0, 0));
}

} // namespace
