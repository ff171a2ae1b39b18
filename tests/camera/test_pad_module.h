// A stand-in "xinput1_3.dll" whose pads the tests set directly, and helpers
// to swap modules between tests.
#pragma once

#include "platform/xinput/xinput.h"

namespace testpad {

struct Pad {
    bool Connected = false;
    XINPUT_GAMEPAD Gamepad{};
};

struct Module {
    Pad Pads[XUSER_MAX_COUNT];
    bool LoadFails = false; // the loader refuses, as for a missing library
    bool ExportsGetState = true;
    bool ExportsCapabilities = true;
    XINPUT_CAPABILITIES Capabilities{}; // what XInputGetCapabilities reports
    int Loads = 0;                      // loader runs
    int GetStateLookups = 0;            // GetProcAddress(..., "XInputGetState")
    int GetStateCalls = 0;
    int CapabilitiesCalls = 0;
    DWORD LastCapabilitiesFlags = 0;
};

// The state of the module the tests register; reset by Install.
Module& State();

// Unloads whatever "xinput1_3.dll" is loaded, forgets the poll's entry
// points, resets State() and registers the stand-in module.
void Install();

// Unloads the module and forgets the entry points (the next poll loads
// whatever is registered then).
void Unload();

} // namespace testpad
