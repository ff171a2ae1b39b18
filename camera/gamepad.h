// Polling of one XInput port into a record with dead zones, scaled sticks
// and press edges. The library is loaded by name when first needed.
#pragma once

#include "platform/windows.h"
#include "platform/xinput.h"

struct PadRecord {
    // Same layout as XINPUT_GAMEPAD, copied whole; sticks after the dead zone.
    WORD wButtons;
    BYTE bLeftTrigger;
    BYTE bRightTrigger;
    SHORT sThumbLX;
    SHORT sThumbLY;
    SHORT sThumbRX;
    SHORT sThumbRY;

    XINPUT_CAPABILITIES PadCapabilities;
    bool PadPresent;
    bool JustConnected;
    bool JustDisconnected;
    float RightStickX;
    float RightStickY;
    float LeftStickX;
    float LeftStickY;
    WORD NewlyPressedButtons;
    bool LeftTriggerNewlyPressed;
    bool RightTriggerNewlyPressed;
    WORD PreviousButtons;
    bool LeftTriggerWasHeld;
    bool RightTriggerWasHeld;
};

// S_OK, or E_FAIL for a port of 4 or more and while XInputGetState is missing
// (the record is then left untouched).
HRESULT PollGamepad(UINT port, PadRecord& record);

// Tests: forget the resolved entry points so the next poll loads the library
// again.
void ResetGamepadEntryPoints();
