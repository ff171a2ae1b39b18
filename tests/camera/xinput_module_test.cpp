// The built-in "xinput1_3.dll" reading an SDL virtual game controller.
#include "camera/gamepad.h"
#include "platform/xinput/xinput.h"
#include "platform/xinput/xinput_host.h"
#include "tests/camera/test_pad_module.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Joystick layout of the virtual pad and the mapping that makes it a game
// controller.
constexpr int AxisCount = 6;    // leftx lefty rightx righty lefttrigger righttrigger
// Both counts must cover the indices used in MappingFor: axes a0 to a5 and buttons b0 to b14.
constexpr int ButtonCount = 15; // SDL's controller button order

// SDL matches a mapping to a device by the GUID at its start, so the text is built from the
// attached pad's own GUID. The plus sign in +a4 and +a5 uses only the positive half of the axis: a
// trigger axis resting at 0 reads as released and 32767 as fully pressed.
std::string MappingFor(SDL_JoystickGUID guid) {
    char text[64];
    SDL_JoystickGetGUIDString(guid, text, sizeof text);
    return std::string(text) +
           ",Camera Test Pad,a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,"
           "rightstick:b8,leftshoulder:b9,rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,"
           "dpright:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:+a4,"
           "righttrigger:+a5,";
}

class BuiltinModule : public testing::Test {
  protected:
    void SetUp() override {
        testpad::Unload();
        xinputhost::RegisterBuiltinModule();
        module = LoadLibraryW(u"xinput1_3.dll");
        ASSERT_NE(module, nullptr) << "SDL's game-controller subsystem did not start";
        getState = reinterpret_cast<XInputGetStateProc>(GetProcAddress(module, "XInputGetState"));
        getCaps = reinterpret_cast<XInputGetCapabilitiesProc>(
            GetProcAddress(module, "XInputGetCapabilities"));
        ASSERT_NE(getState, nullptr);
        ASSERT_NE(getCaps, nullptr);
        // An unknown export must give null, not some default function.
        EXPECT_EQ(GetProcAddress(module, "XInputSomethingElse"), nullptr);
    }
    // The order matters: the test's joystick handles are closed first, then the virtual devices
    // are detached, and only then is the module released, because the SDL calls before it need the
    // joystick subsystem running.
    void TearDown() override {
        for (SDL_Joystick* j : joysticks)
            SDL_JoystickClose(j);
        for (SDL_JoystickID instance : attached)
            Detach(instance);
        if (module) FreeLibrary(module);
        testpad::Unload();
    }

    // Attaches a virtual pad and returns its joystick, opened for setting values.
    SDL_Joystick* Attach() {
        const int index =
            SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, AxisCount, ButtonCount, 0);
        EXPECT_GE(index, 0) << SDL_GetError();
        if (index < 0) return nullptr;
        // The instance id is kept for Detach, which turns it back into the current index.
        attached.push_back(SDL_JoystickGetDeviceInstanceID(index));
        // The mapping can be added only after attaching, since the GUID comes from the device. SDL
        // returns 1 for a new mapping and 0 for an updated one, so a second pad with the same GUID
        // still passes.
        EXPECT_GE(
            SDL_GameControllerAddMapping(MappingFor(SDL_JoystickGetDeviceGUID(index)).c_str()), 0)
            << SDL_GetError();
        // Virtual axes and buttons are set through an open joystick, so the test holds its own
        // handle besides any the module opens.
        SDL_Joystick* joystick = SDL_JoystickOpen(index);
        EXPECT_NE(joystick, nullptr) << SDL_GetError();
        if (joystick) joysticks.push_back(joystick);
        return joystick;
    }

    // Device indices shift as pads go away; instance ids do not.
    static bool Detach(SDL_JoystickID instance) {
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == instance)
                return SDL_JoystickDetachVirtual(i) == 0;
        return false;
    }

    // The state starts zeroed, so no field the call leaves alone holds stray data.
    XINPUT_STATE Read(DWORD port, DWORD expected = ERROR_SUCCESS) {
        XINPUT_STATE state{};
        EXPECT_EQ(getState(port, &state), expected);
        return state;
    }

    HMODULE module = nullptr;
    XInputGetStateProc getState = nullptr;
    XInputGetCapabilitiesProc getCaps = nullptr;
    std::vector<SDL_Joystick*> joysticks;
    std::vector<SDL_JoystickID> attached;
};

TEST(BuiltinModuleStart, ControllerSubsystemFailureIsAMissingLibrary) {
    testpad::Unload();
    xinputhost::RegisterBuiltinModule();
    // Has to be set before the load, which is when the subsystem is started.
    xinputhost::SimulateStartFailure(true);
    EXPECT_EQ(LoadLibraryW(u"xinput1_3.dll"), nullptr);
    PadRecord record{};
    // With no library to load, the poll itself fails, which differs from a poll that runs and
    // finds no pad.
    EXPECT_EQ(PollGamepad(0, record), E_FAIL);
    xinputhost::SimulateStartFailure(false);
    // The next poll loads it.
    EXPECT_EQ(PollGamepad(0, record), S_OK);
    testpad::Unload();
}

TEST_F(BuiltinModule, NoControllerMeansNotConnected) {
    XINPUT_STATE state{};
    for (DWORD port = 0; port < 4; ++port)
        EXPECT_EQ(getState(port, &state), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    XINPUT_CAPABILITIES caps{};
    EXPECT_EQ(getCaps(0, XINPUT_FLAG_GAMEPAD, &caps), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    // Ports run from 0 to 3, so 4 is a bad argument, not an empty port.
    EXPECT_EQ(getState(4, &state), DWORD(ERROR_BAD_ARGUMENTS));
}

TEST_F(BuiltinModule, ReadsAxesAndButtonsInXInputUnits) {
    SDL_Joystick* pad = Attach();
    ASSERT_NE(pad, nullptr);
    // The baseline: a pad at rest reads as zero, and its packet number is compared with the later
    // read.
    const XINPUT_STATE idle = Read(0);
    EXPECT_EQ(idle.Gamepad.wButtons, 0);
    EXPECT_EQ(idle.Gamepad.bLeftTrigger, 0);
    EXPECT_EQ(idle.Gamepad.sThumbLX, 0);
    EXPECT_EQ(idle.Gamepad.sThumbLY, 0);

    SDL_JoystickSetVirtualAxis(pad, 0, 12345);          // left x
    // SDL counts down as positive and XInput counts up, so the sign flips. Negating -32768 gives
    // 32768, one more than a SHORT can hold, so 32767 is expected. The right stick's 32767 simply
    // becomes -32767.
    SDL_JoystickSetVirtualAxis(pad, 1, -32768);         // left y, fully up in SDL's terms
    SDL_JoystickSetVirtualAxis(pad, 2, -20000);         // right x
    SDL_JoystickSetVirtualAxis(pad, 3, 32767);          // right y, fully down
    SDL_JoystickSetVirtualAxis(pad, 4, 32767);          // left trigger, full
    SDL_JoystickSetVirtualAxis(pad, 5, 16384);          // right trigger, half
    // Button numbers follow the mapping string, for example b9 for the left shoulder and b13 for
    // d-pad left.
    SDL_JoystickSetVirtualButton(pad, 0, SDL_PRESSED);  // A
    SDL_JoystickSetVirtualButton(pad, 3, SDL_PRESSED);  // Y
    SDL_JoystickSetVirtualButton(pad, 6, SDL_PRESSED);  // start
    SDL_JoystickSetVirtualButton(pad, 9, SDL_PRESSED);  // left shoulder
    SDL_JoystickSetVirtualButton(pad, 13, SDL_PRESSED); // d-pad left
    const XINPUT_STATE moved = Read(0);
    EXPECT_EQ(moved.Gamepad.sThumbLX, 12345);
    EXPECT_EQ(moved.Gamepad.sThumbLY, 32767); // up is positive
    EXPECT_EQ(moved.Gamepad.sThumbRX, -20000);
    EXPECT_EQ(moved.Gamepad.sThumbRY, -32767);
    EXPECT_EQ(moved.Gamepad.bLeftTrigger, 255);
    // Whatever SDL makes of the half-pressed axis, in 0-255.
    SDL_GameController* controller = SDL_GameControllerFromInstanceID(SDL_JoystickInstanceID(pad));
    // SDL finds a controller by instance id only while it is open. The test opened a plain
    // joystick, so the controller found here is the one opened by the module's read.
    ASSERT_NE(controller, nullptr);
    const int sdlTrigger = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    EXPECT_GT(sdlTrigger, 0);
    EXPECT_LT(sdlTrigger, 32767);
    // The tolerance of 0.5 asks for rounding to the nearest step. If SDL reported 16384, the exact
    // value would be about 127.504: 128 passes, while a truncated 127 would just miss.
    EXPECT_NEAR(moved.Gamepad.bRightTrigger, sdlTrigger * 255.0 / 32767.0, 0.5);
    EXPECT_EQ(moved.Gamepad.wButtons, XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_Y | XINPUT_GAMEPAD_START |
                                          XINPUT_GAMEPAD_LEFT_SHOULDER | XINPUT_GAMEPAD_DPAD_LEFT);
    // XInput callers use the packet number to notice changes, so new input has to alter it.
    EXPECT_NE(moved.dwPacketNumber, idle.dwPacketNumber);
    // Unchanged state, unchanged packet number.
    EXPECT_EQ(Read(0).dwPacketNumber, moved.dwPacketNumber);

    XINPUT_CAPABILITIES caps{};
    ASSERT_EQ(getCaps(0, XINPUT_FLAG_GAMEPAD, &caps), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(caps.Type, XINPUT_DEVTYPE_GAMEPAD);
    EXPECT_EQ(caps.SubType, XINPUT_DEVSUBTYPE_GAMEPAD);
    // The mask leaves the other buttons open; only A is required to be reported.
    EXPECT_EQ(caps.Gamepad.wButtons & XINPUT_GAMEPAD_A, XINPUT_GAMEPAD_A);
    EXPECT_EQ(caps.Gamepad.bLeftTrigger, 0xFF);
}

TEST_F(BuiltinModule, PortsFollowOpeningOrderAndUnplugging) {
    SDL_Joystick* first = Attach();
    ASSERT_NE(first, nullptr);
    // Read for its effect: the first pad takes port 0 before the second one exists, which fixes
    // the order.
    Read(0);
    SDL_Joystick* second = Attach();
    ASSERT_NE(second, nullptr);
    // Pressing a button on one pad only shows which port each pad is on.
    SDL_JoystickSetVirtualButton(second, 1, SDL_PRESSED); // B on the second pad
    EXPECT_EQ(Read(1).Gamepad.wButtons, XINPUT_GAMEPAD_B);
    EXPECT_EQ(Read(0).Gamepad.wButtons, 0);
    Read(2, ERROR_DEVICE_NOT_CONNECTED);

    // Unplugging the first pad frees port 0; the second keeps port 1.
    SDL_JoystickClose(first);
    // Removed from both lists as it goes, or TearDown would close the joystick a second time and
    // look for a device that is gone.
    joysticks.erase(joysticks.begin());
    ASSERT_TRUE(Detach(attached.front()));
    attached.erase(attached.begin());
    Read(0, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(Read(1).Gamepad.wButtons, XINPUT_GAMEPAD_B);
}

TEST_F(BuiltinModule, PollGamepadThroughTheBuiltinModule) {
    SDL_Joystick* pad = Attach();
    ASSERT_NE(pad, nullptr);
    // These two values sit on either side of the left stick's dead zone edge of 7849: x just
    // reaches it and is kept, y falls one short and becomes 0. Each axis is judged alone, so a
    // live x does not rescue y.
    SDL_JoystickSetVirtualAxis(pad, 0, 7849);
    SDL_JoystickSetVirtualAxis(pad, 1, 7848);
    SDL_JoystickSetVirtualButton(pad, 2, SDL_PRESSED); // X
    // An empty record has no pad and no buttons from an earlier poll, so this first poll reports
    // the pad as just connected and X as newly pressed.
    PadRecord record{};
    ASSERT_EQ(PollGamepad(0, record), S_OK);
    EXPECT_TRUE(record.PadPresent);
    EXPECT_TRUE(record.JustConnected);
    EXPECT_EQ(record.sThumbLX, 7849);
    EXPECT_EQ(record.sThumbLY, 0); // -7848 after the flip: inside the dead zone
    EXPECT_EQ(record.NewlyPressedButtons, XINPUT_GAMEPAD_X);
    EXPECT_EQ(record.PadCapabilities.Type, XINPUT_DEVTYPE_GAMEPAD);
}

} // namespace
