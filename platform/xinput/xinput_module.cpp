// "xinput1_3.dll" over SDL2 game controllers. Port N is the Nth controller
// opened: a new controller takes the lowest free port and keeps it until it
// goes away. Values are in XInput's units: buttons as XInput bits, triggers
// 0-255, sticks -32768..32767 with y positive up.
#include "platform/win32/win32_host.h"
#include "platform/xinput/xinput.h"
#include "platform/xinput/xinput_host.h"

#include <SDL.h>

#include <cstring>

namespace {

// Answers the two XInput queries from SDL2 controllers held in a fixed table of ports. Resolve
// hands the functions out by name, and StartSubsystem, registered beside it, brings SDL up. Each
// query checks its arguments, then calls Refresh, which closes detached controllers and opens new
// ones, and only then looks at the port asked for. The port table and start flags are shared
// without a lock, so queries must not run at the same time.
struct Port {
    SDL_GameController* Controller = nullptr;
    // SDL's id for this connection. Unlike a device index, it does not shift when other
    // controllers come or go; -1 while the port is free.
    SDL_JoystickID Instance = -1;
    // Starts at 1 when a controller is opened and rises only when XInputGetState sees a changed
    // reading.
    DWORD PacketNumber = 0;
    XINPUT_GAMEPAD Last{};
};

Port Ports[XUSER_MAX_COUNT];
bool SubsystemStarted = false;
bool StartFailureSimulated = false;

struct ButtonBit {
    SDL_GameControllerButton Button;
    WORD Bit;
};
constexpr ButtonBit ButtonBits[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, XINPUT_GAMEPAD_DPAD_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, XINPUT_GAMEPAD_DPAD_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, XINPUT_GAMEPAD_DPAD_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, XINPUT_GAMEPAD_DPAD_RIGHT},
    {SDL_CONTROLLER_BUTTON_START, XINPUT_GAMEPAD_START},
    {SDL_CONTROLLER_BUTTON_BACK, XINPUT_GAMEPAD_BACK},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, XINPUT_GAMEPAD_LEFT_THUMB},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, XINPUT_GAMEPAD_RIGHT_THUMB},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, XINPUT_GAMEPAD_LEFT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_A, XINPUT_GAMEPAD_A},
    {SDL_CONTROLLER_BUTTON_B, XINPUT_GAMEPAD_B},
    {SDL_CONTROLLER_BUTTON_X, XINPUT_GAMEPAD_X},
    {SDL_CONTROLLER_BUTTON_Y, XINPUT_GAMEPAD_Y},
};

bool StartSubsystem() {
    // Tested before SubsystemStarted, so a simulated failure also works once SDL is running.
    if (StartFailureSimulated) return false;
    if (SubsystemStarted) return true;
    // Pads are read whether or not one of our windows has the focus, as
    // XInput does.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // A failure leaves SubsystemStarted false, so the next call tries again.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
    // State is polled here; controller events would only fill the window
    // queue, which has no use for them.
    SDL_GameControllerEventState(SDL_IGNORE);
    SDL_JoystickEventState(SDL_IGNORE);
    SubsystemStarted = true;
    return true;
}

// Keeps Refresh from opening a controller a second time into another port.
bool Holds(SDL_JoystickID instance) {
    for (const Port& port : Ports)
        if (port.Controller && port.Instance == instance) return true;
    return false;
}

// Reads the devices, drops controllers that went away and gives new ones the
// lowest free port.
void Refresh() {
    SDL_GameControllerUpdate();
    // Detached controllers go first, so a port freed here can be taken by a new controller in the
    // same call.
    for (Port& port : Ports) {
        if (port.Controller && !SDL_GameControllerGetAttached(port.Controller)) {
            SDL_GameControllerClose(port.Controller);
            // Clears the packet number and last reading along with the closed pointer.
            port = Port{};
        }
    }
    const int count = SDL_NumJoysticks();
    for (int device = 0; device < count; ++device) {
        if (!SDL_IsGameController(device)) continue;
        const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(device);
        // SDL returns -1 for an index that is no longer valid; such a device is passed over.
        if (instance < 0 || Holds(instance)) continue;
        Port* free = nullptr;
        for (Port& port : Ports)
            if (!port.Controller) {
                free = &port;
                break;
            }
        // With every port taken, further controllers stay unopened until a later call finds a free
        // port.
        if (!free) return;
        // If opening fails the port stays free, and the next device in the list may take it.
        if (SDL_GameController* controller = SDL_GameControllerOpen(device)) {
            *free = Port{};
            free->Controller = controller;
            free->Instance = instance;
            free->PacketNumber = 1;
        }
    }
    // The state of a controller opened just now.
    SDL_GameControllerUpdate();
}

// Maps 0..32767 to 0..255, rounded to nearest by adding half the divisor: 64 gives 0, 65 gives 1
// and 32767 gives 255. Negative readings count as released.
BYTE TriggerValue(Sint16 axis) {
    if (axis <= 0) return 0;
    return BYTE((int(axis) * 255 + 16383) / 32767);
}

// SDL's y grows downward; XInput's grows upward.
SHORT UpwardY(Sint16 axis) {
    // Negating -32768 gives 32768, one more than a SHORT holds, so that end is clamped to 32767.
    return axis == -32768 ? SHORT(32767) : SHORT(-axis);
}

XINPUT_GAMEPAD ReadGamepad(SDL_GameController* controller) {
    XINPUT_GAMEPAD pad{};
    for (const ButtonBit& b : ButtonBits)
        if (SDL_GameControllerGetButton(controller, b.Button)) pad.wButtons |= b.Bit;
    pad.bLeftTrigger =
        TriggerValue(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    pad.bRightTrigger =
        TriggerValue(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    pad.sThumbLX = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX);
    pad.sThumbLY = UpwardY(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY));
    pad.sThumbRX = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTX);
    pad.sThumbRY = UpwardY(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTY));
    return pad;
}

DWORD XInputGetState(DWORD userIndex, XINPUT_STATE* state) {
    if (userIndex >= XUSER_MAX_COUNT || !state) return ERROR_BAD_ARGUMENTS;
    Refresh();
    Port& port = Ports[userIndex];
    if (!port.Controller) return ERROR_DEVICE_NOT_CONNECTED;
    const XINPUT_GAMEPAD pad = ReadGamepad(port.Controller);
    // Comparing bytes works because the 12-byte record has no padding. If A goes down after packet
    // 1, the next call reports packet 2, and further calls repeat 2 until something changes.
    if (std::memcmp(&pad, &port.Last, sizeof pad) != 0) {
        port.Last = pad;
        ++port.PacketNumber;
    }
    state->dwPacketNumber = port.PacketNumber;
    state->Gamepad = pad;
    return ERROR_SUCCESS;
}

DWORD XInputGetCapabilities(DWORD userIndex, DWORD flags, XINPUT_CAPABILITIES* capabilities) {
    // Flags may be 0 or XINPUT_FLAG_GAMEPAD; any other bit is refused.
    if (userIndex >= XUSER_MAX_COUNT || (flags & ~DWORD(XINPUT_FLAG_GAMEPAD)) || !capabilities)
        return ERROR_BAD_ARGUMENTS;
    Refresh();
    SDL_GameController* controller = Ports[userIndex].Controller;
    if (!controller) return ERROR_DEVICE_NOT_CONNECTED;
    XINPUT_CAPABILITIES caps{};
    caps.Type = XINPUT_DEVTYPE_GAMEPAD;
    caps.SubType = XINPUT_DEVSUBTYPE_GAMEPAD;
    // Each present control reports its full resolution.
    for (const ButtonBit& b : ButtonBits)
        if (SDL_GameControllerHasButton(controller, b.Button)) caps.Gamepad.wButtons |= b.Bit;
    auto has = [controller](SDL_GameControllerAxis axis) {
        return SDL_GameControllerHasAxis(controller, axis) == SDL_TRUE;
    };
    caps.Gamepad.bLeftTrigger = has(SDL_CONTROLLER_AXIS_TRIGGERLEFT) ? 0xFF : 0;
    caps.Gamepad.bRightTrigger = has(SDL_CONTROLLER_AXIS_TRIGGERRIGHT) ? 0xFF : 0;
    // As a SHORT, -1 has all 16 bits set, the counterpart of 0xFF for the triggers: a mask of the
    // bits in use, not a stick position.
    caps.Gamepad.sThumbLX = has(SDL_CONTROLLER_AXIS_LEFTX) ? SHORT(-1) : 0;
    caps.Gamepad.sThumbLY = has(SDL_CONTROLLER_AXIS_LEFTY) ? SHORT(-1) : 0;
    caps.Gamepad.sThumbRX = has(SDL_CONTROLLER_AXIS_RIGHTX) ? SHORT(-1) : 0;
    caps.Gamepad.sThumbRY = has(SDL_CONTROLLER_AXIS_RIGHTY) ? SHORT(-1) : 0;
    if (SDL_GameControllerHasRumble(controller)) {
        caps.Vibration.wLeftMotorSpeed = 0xFFFF;
        caps.Vibration.wRightMotorSpeed = 0xFFFF;
    }
    *capabilities = caps;
    return ERROR_SUCCESS;
}

// Names must match exactly, case included; anything else gives null. The cast drops the signature,
// so the caller must cast back to the matching XInput...Proc type before calling.
FARPROC Resolve(const char* name) {
    if (!name) return nullptr;
    if (std::strcmp(name, "XInputGetState") == 0) return reinterpret_cast<FARPROC>(&XInputGetState);
    if (std::strcmp(name, "XInputGetCapabilities") == 0)
        return reinterpret_cast<FARPROC>(&XInputGetCapabilities);
    return nullptr;
}

} // namespace

namespace xinputhost {

void RegisterBuiltinModule() {
    win32host::RegisterModule("xinput1_3.dll", &Resolve, &StartSubsystem);
}

void SimulateStartFailure(bool on) {
    // Affects only later StartSubsystem calls; open controllers stay open and the queries go on
    // answering.
    StartFailureSimulated = on;
}

void EnsureBuiltinModule() {
    static bool registered = false;
    if (!registered) {
        // Only this function sets the flag, so an earlier direct call to RegisterBuiltinModule
        // does not stop the first call here from registering again.
        registered = true;
        RegisterBuiltinModule();
    }
}

} // namespace xinputhost
