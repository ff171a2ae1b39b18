// XInput as the program sees it: the records and constants of the system's
// <xinput.h> on Windows, of the host layer's elsewhere, and the types of the
// two entry points it resolves by name from "xinput1_3.dll".
#pragma once

#include "platform/windows.h"

#ifdef _WIN32
#include <xinput.h>
using XInputGetStateProc = DWORD(WINAPI*)(DWORD userIndex, XINPUT_STATE* state);
using XInputGetCapabilitiesProc = DWORD(WINAPI*)(DWORD userIndex, DWORD flags,
                                                 XINPUT_CAPABILITIES* capabilities);
#else
#include "platform/xinput/xinput.h"
#endif
