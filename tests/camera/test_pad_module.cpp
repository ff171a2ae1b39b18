/*
 * Stands in for the XInput library with functions that answer from one shared Module record.
 * Install puts it in place: the loader then calls Load, lookups go through Resolve, and the two
 * entry points read the pads a test has set while counting their calls. Unload drops the library
 * and the cached entry points together.
 */
#include "tests/camera/test_pad_module.h"

#include "camera/gamepad.h"
#include "platform/win32/win32_host.h"
#include "platform/xinput/xinput_host.h"

#include <cstring>

namespace testpad {
namespace {

Module g_module;

DWORD GetState(DWORD port, XINPUT_STATE* state) {
    ++g_module.GetStateCalls;
    if (port >= XUSER_MAX_COUNT) return ERROR_BAD_ARGUMENTS;
    if (!g_module.Pads[port].Connected) return ERROR_DEVICE_NOT_CONNECTED;
    // The call count serves as packet number, so it differs on each successful read even if the
    // pad is unchanged.
    state->dwPacketNumber = DWORD(g_module.GetStateCalls);
    state->Gamepad = g_module.Pads[port].Gamepad;
    return ERROR_SUCCESS;
}

DWORD GetCapabilities(DWORD port, DWORD flags, XINPUT_CAPABILITIES* caps) {
    ++g_module.CapabilitiesCalls;
    g_module.LastCapabilitiesFlags = flags;
    if (port >= XUSER_MAX_COUNT || !g_module.Pads[port].Connected)
        return ERROR_DEVICE_NOT_CONNECTED;
    *caps = g_module.Capabilities;
    return ERROR_SUCCESS;
}

FARPROC Resolve(const char* name) {
    if (std::strcmp(name, "XInputGetState") == 0) {
        ++g_module.GetStateLookups;
        return g_module.ExportsGetState ? reinterpret_cast<FARPROC>(&GetState) : nullptr;
    }
    if (std::strcmp(name, "XInputGetCapabilities") == 0)
        return g_module.ExportsCapabilities ? reinterpret_cast<FARPROC>(&GetCapabilities) : nullptr;
    return nullptr;
}

bool Load() {
    ++g_module.Loads;
    return !g_module.LoadFails;
}

} // namespace

Module& State() {
    return g_module;
}

void Unload() {
    // GetModuleHandleW adds no reference, so each pass removes one until the module is gone.
    while (HMODULE module = GetModuleHandleW(u"xinput1_3.dll"))
        FreeLibrary(module);
    ResetGamepadEntryPoints();
}

void Install() {
    // The built-in module registers itself at the first poll; do that now so
    // it cannot replace the stand-in later.
    xinputhost::EnsureBuiltinModule();
    Unload();
    g_module = Module{};
    win32host::RegisterModule("xinput1_3.dll", &Resolve, &Load);
}

} // namespace testpad
