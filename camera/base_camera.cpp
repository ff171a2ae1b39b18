#include "camera/base_camera.h"

#include "framework/framework_state.h"

#include <cstddef>
#include <cstring>

// The renderer reads ViewMatrix as the first thing after the table pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CBaseCamera, ViewMatrix) == sizeof(void*));
#pragma GCC diagnostic pop

namespace {
// pi/4 as a float, by its bits.
float QuarterPi() {
    const uint32_t bits = 0x3F490FDBu;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

POINT PointFromLParam(LPARAM lParam) {
    return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
}

constexpr int32_t AllButtonBits = 1 | 2 | 4;
} // namespace

CBaseCamera::CBaseCamera() {
    HeldKeyCount = 0;
    std::memset(KeyStates, 0, sizeof KeyStates);
    std::memset(PadRecords, 0, sizeof PadRecords);
    PadMoveInput = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    for (double& t : PadActivityTime)
        t = 0.0;

    // This class's own SetView, as a constructor always calls.
    const D3DXVECTOR3 eye(0.0f, 0.0f, 0.0f);
    const D3DXVECTOR3 target(0.0f, 0.0f, 1.0f);
    CBaseCamera::SetView(eye, target);
    CBaseCamera::SetProjection(QuarterPi(), 1.0f, 1.0f, 1000.0f);

    LeftButtonHeld = false;
    MiddleButtonHeld = false;
    RightButtonHeld = false;
    HeldButtonBits = 0;
    WheelAccumulator = 0;
    // Every client point counts.
    SetRect(&DragArea, INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    LookAtVelocity = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    MoveSpeed = 5.0f;
}

int32_t CBaseCamera::OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_KEYDOWN: {
        const UINT key = KeyIndexForVirtualKey(UINT(wParam));
        // Auto-repeat of a held key changes nothing. Indices past the table
        // (an override gone wrong) are treated like unmapped keys.
        if (key < CameraKeyCount && !(KeyStates[key] & 1)) {
            KeyStates[key] = 0x81;
            ++HeldKeyCount;
        }
        return 0;
    }
    case WM_KEYUP: {
        const UINT key = KeyIndexForVirtualKey(UINT(wParam));
        // Counted down even when the key-down was never seen (pressed before
        // the window had the focus), so the count can go negative.
        if (key < CameraKeyCount) {
            KeyStates[key] &= BYTE(~1u);
            --HeldKeyCount;
        }
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK: {
        const POINT point = PointFromLParam(lParam);
        if (PtInRect(&DragArea, point)) {
            if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) {
                HeldButtonBits |= 1;
                LeftButtonHeld = true;
            } else if (message == WM_MBUTTONDOWN || message == WM_MBUTTONDBLCLK) {
                HeldButtonBits |= 2;
                MiddleButtonHeld = true;
            } else {
                HeldButtonBits |= 4;
                RightButtonHeld = true;
            }
        }
        // Captured inside the area or not.
        SetCapture(window);
        return 1;
    }
    case WM_LBUTTONUP:
    case WM_MBUTTONUP:
    case WM_RBUTTONUP:
        if (message == WM_LBUTTONUP) {
            HeldButtonBits &= ~1;
            LeftButtonHeld = false;
        } else if (message == WM_MBUTTONUP) {
            HeldButtonBits &= ~2;
            MiddleButtonHeld = false;
        } else {
            HeldButtonBits &= ~4;
            RightButtonHeld = false;
        }
        if (!LeftButtonHeld && !MiddleButtonHeld && !RightButtonHeld) ReleaseCapture();
        return 0;
    case WM_CAPTURECHANGED:
        // Another window took the mouse: every button counts as released.
        if (reinterpret_cast<HWND>(lParam) != window && (HeldButtonBits & AllButtonBits)) {
            HeldButtonBits &= ~AllButtonBits;
            LeftButtonHeld = false;
            MiddleButtonHeld = false;
            RightButtonHeld = false;
            ReleaseCapture();
        }
        return 0;
    case WM_MOUSEWHEEL:
        WheelAccumulator += GET_WHEEL_DELTA_WPARAM(wParam);
        return 0;
    default:
        return 0;
    }
}

void CBaseCamera::ResetToDefaults() {
    SetView(DefaultEyePosition, DefaultTargetPosition);
}

void CBaseCamera::SetView(const D3DXVECTOR3& eye, const D3DXVECTOR3& target) {
    // Copies first: the arguments may be the default fields themselves.
    const D3DXVECTOR3 newEye = eye;
    const D3DXVECTOR3 newTarget = target;
    EyePosition = DefaultEyePosition = newEye;
    TargetPosition = DefaultTargetPosition = newTarget;
    const D3DXVECTOR3 up(0.0f, 1.0f, 0.0f);
    D3DXMatrixLookAtLH(&ViewMatrix, &newEye, &newTarget, &up);
}

void CBaseCamera::SetProjection(float fieldOfView, float aspect, float nearDistance,
                                float farDistance) {
    VerticalFieldOfView = fieldOfView;
    AspectRatio = aspect;
    NearDistance = nearDistance;
    FarDistance = farDistance;
    D3DXMatrixPerspectiveFovLH(&ProjectionMatrix, fieldOfView, aspect, nearDistance, farDistance);
}

void CBaseCamera::SetDragArea(RECT rect) {
    DragArea = rect;
}

UINT CBaseCamera::KeyIndexForVirtualKey(UINT virtualKey) {
    switch (virtualKey) {
    case VK_LEFT:
    case 'A':
    case VK_NUMPAD4:
        return KeyStrafeLeft;
    case VK_RIGHT:
    case 'D':
    case VK_NUMPAD6:
        return KeyStrafeRight;
    case VK_UP:
    case 'W':
    case VK_NUMPAD8:
        return KeyMoveForward;
    case VK_DOWN:
    case 'S':
    case VK_NUMPAD2:
        return KeyMoveBackward;
    case VK_PRIOR:
    case 'E':
    case VK_NUMPAD9:
        return KeyMoveUp;
    case VK_NEXT:
    case 'Q':
    case VK_NUMPAD3:
        return KeyMoveDown;
    case VK_HOME:
        return KeyReset;
    case VK_CONTROL:
        return KeyControl;
    default:
        return NotACameraKey;
    }
}

void CBaseCamera::CollectDeviceInput() {
    PadMoveInput = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    for (UINT port = 0; port < XUSER_MAX_COUNT; ++port) {
        PollGamepad(port, PadRecords[port]);
        const PadRecord& pad = PadRecords[port];
        if (pad.wButtons != 0 || pad.bLeftTrigger != 0 || pad.bRightTrigger != 0 ||
            pad.sThumbLX != 0 || pad.sThumbLY != 0 || pad.sThumbRX != 0 || pad.sThumbRY != 0)
            PadActivityTime[port] = ReadAppTimeSeconds();
    }

    // Strictly greater: of equal times the lower port wins, and 0.0 never counts.
    double best = 0.0;
    int chosen = -1;
    for (int port = 0; port < XUSER_MAX_COUNT; ++port) {
        if (PadActivityTime[port] > best) {
            best = PadActivityTime[port];
            chosen = port;
        }
    }
    // An unplugged pad may stay the chosen port; it no longer drives anything.
    if (chosen < 0 || !PadRecords[chosen].PadPresent) return;
    PadMoveInput = D3DXVECTOR3(PadRecords[chosen].LeftStickX, 0.0f, PadRecords[chosen].LeftStickY);
}

void CBaseCamera::ComputeLookAtVelocity() {
    // Direction only: any deflection past the dead zone moves at full speed.
    D3DXVECTOR3 direction;
    D3DXVec3Normalize(&direction, &PadMoveInput);
    LookAtVelocity = direction * MoveSpeed;
}
