#include "camera/gamepad.h"

#include "platform/host.h"

#include <cstddef>
#include <cstring>

namespace {
// GetProcAddress's result as the entry point's type, through the generic
// function pointer type (FARPROC's own signature differs between platforms).
template <class Proc> Proc Resolve(HMODULE module, const char* name) {
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Resolved once found; the library handle itself is not kept.
XInputGetStateProc GetStateEntry = nullptr;
XInputGetCapabilitiesProc GetCapabilitiesEntry = nullptr;

// 1/32767 in single precision.
float StickScale() {
    const uint32_t bits = 0x38000100u;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

SHORT DeadZone(SHORT value, int zone) {
    return (value > -zone && value < zone) ? 0 : value;
}
} // namespace

void ResetGamepadEntryPoints() {
    GetStateEntry = nullptr;
    GetCapabilitiesEntry = nullptr;
}

HRESULT PollGamepad(UINT port, PadRecord& record) {
    if (port >= XUSER_MAX_COUNT) return E_FAIL;

    if (!GetStateEntry || !GetCapabilitiesEntry) {
        platformhost::PrepareRuntimeModules();
        // Retried at every poll while either entry point is missing; the
        // module is never freed.
        if (HMODULE module = LoadLibraryW(TEXT("xinput1_3.dll"))) {
            GetStateEntry = Resolve<XInputGetStateProc>(module, "XInputGetState");
            GetCapabilitiesEntry =
                Resolve<XInputGetCapabilitiesProc>(module, "XInputGetCapabilities");
        }
    }
    if (!GetStateEntry) return E_FAIL;

    XINPUT_STATE state{};
    const DWORD result = GetStateEntry(port, &state);

    const bool was = record.PadPresent;
    record.PadPresent = result == ERROR_SUCCESS;
    record.JustDisconnected = was && !record.PadPresent;
    record.JustConnected = record.PadPresent && !was;
    // An absent pad keeps every field of its last connected poll.
    if (!record.PadPresent) return S_OK;

    if (record.JustConnected) {
        std::memset(&record, 0, sizeof record);
        record.PadPresent = true;
        record.JustConnected = true;
        if (GetCapabilitiesEntry)
            GetCapabilitiesEntry(port, XINPUT_FLAG_GAMEPAD, &record.PadCapabilities);
    }

    static_assert(offsetof(PadRecord, PadCapabilities) == sizeof(XINPUT_GAMEPAD));
    std::memcpy(&record, &state.Gamepad, sizeof state.Gamepad);

    // The range left outside the dead zone is not rescaled.
    record.sThumbLX = DeadZone(record.sThumbLX, XINPUT_GAMEPAD_LEFT_THUMB_DEADZONE);
    record.sThumbLY = DeadZone(record.sThumbLY, XINPUT_GAMEPAD_LEFT_THUMB_DEADZONE);
    record.sThumbRX = DeadZone(record.sThumbRX, XINPUT_GAMEPAD_RIGHT_THUMB_DEADZONE);
    record.sThumbRY = DeadZone(record.sThumbRY, XINPUT_GAMEPAD_RIGHT_THUMB_DEADZONE);

    const float k = StickScale();
    record.LeftStickX = float(record.sThumbLX) * k;
    record.LeftStickY = float(record.sThumbLY) * k;
    record.RightStickX = float(record.sThumbRX) * k;
    record.RightStickY = float(record.sThumbRY) * k;

    record.NewlyPressedButtons = WORD(record.wButtons & ~record.PreviousButtons);
    record.PreviousButtons = record.wButtons;

    const bool leftHeld = record.bLeftTrigger > XINPUT_GAMEPAD_TRIGGER_THRESHOLD;
    record.LeftTriggerNewlyPressed = leftHeld && !record.LeftTriggerWasHeld;
    record.LeftTriggerWasHeld = leftHeld;
    const bool rightHeld = record.bRightTrigger > XINPUT_GAMEPAD_TRIGGER_THRESHOLD;
    record.RightTriggerNewlyPressed = rightHeld && !record.RightTriggerWasHeld;
    record.RightTriggerWasHeld = rightHeld;
    return S_OK;
}
