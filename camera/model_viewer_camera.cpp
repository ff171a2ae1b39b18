/*
 * Turns mouse drags, the wheel and held keys into ViewMatrix, which orbits a target, and
 * ModelWorldMatrix, which turns the model at that target. Window messages only feed the base class
 * and the two arcballs and raise InputSinceUpdate; the matrices are rebuilt later, in Update.
 * There the camera arcball gives the orientation, from which target and then eye follow, and the
 * model arcball's change since the last working update is added to AccumulatedModelRotation.
 * SetView works the other way, loading the camera arcball and OrbitDistance from an eye and a
 * target.
 */
#include "camera/model_viewer_camera.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {
float FromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

const float SphereRadiusOnResize = FromBits(0x3F666666u); // 0.9
const float ZoomFraction = FromBits(0x3DCCCCCDu);         // 0.1 per notch
const float PerWheelUnit = FromBits(0x3C088889u);         // 1/120: one notch

// A double-click message counts as a press because Windows sends it in place of the second
// button-down; without it a quick second press would start no drag.
bool IsPress(UINT message, int32_t roles) {
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        return (roles & MouseLeftButton) != 0;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
        return (roles & MouseMiddleButton) != 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        return (roles & MouseRightButton) != 0;
    default:
        return false;
    }
}

bool IsRelease(UINT message, int32_t roles) {
    switch (message) {
    case WM_LBUTTONUP:
        return (roles & MouseLeftButton) != 0;
    case WM_MBUTTONUP:
        return (roles & MouseMiddleButton) != 0;
    case WM_RBUTTONUP:
        return (roles & MouseRightButton) != 0;
    default:
        return false;
    }
}

// Leaves out MouseWheel, so an arcball whose role is the wheel alone is not touched when capture
// is lost.
constexpr int32_t AnyButtonRole = MouseLeftButton | MouseMiddleButton | MouseRightButton;

// Also puts the radius back to 0.9, so a resize after ResetToDefaults changes the drag sphere as
// well as the area.
void SetArcBallArea(CArcBall& ball, int32_t left, int32_t top, int32_t width, int32_t height) {
    ball.AreaLeft = left;
    ball.AreaTop = top;
    ball.AreaWidth = width;
    ball.AreaHeight = height;
    ball.SphereRadius = SphereRadiusOnResize;
}

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return D3DXVECTOR3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
} // namespace

// The matrices must start as identity because the first working Update inverts one and multiplies
// into another. With InputSinceUpdate false, Update does nothing until a mouse message, a held
// key, a reset or SetView.
CModelViewerCamera::CModelViewerCamera() {
    D3DXMatrixIdentity(&PreviousModelArcMatrix);
    D3DXMatrixIdentity(&AccumulatedModelRotation);
    D3DXMatrixIdentity(&ModelWorldMatrix);
    OrbitDistance = DefaultOrbitDistance = 5.0f;
    MinOrbitDistance = 1.0f;
    MaxOrbitDistance = FLT_MAX;
    ModelRotateRoles = MouseLeftButton;
    ZoomRoles = MouseWheel;
    CameraOrbitRoles = MouseRightButton;
    InputSinceUpdate = false;
}

void CModelViewerCamera::SetWindowSize(int32_t width, int32_t height) {
    SetArcBallArea(ModelArcBall, ModelArcBall.AreaLeft, ModelArcBall.AreaTop, width, height);
    SetArcBallArea(CameraArcBall, CameraArcBall.AreaLeft, CameraArcBall.AreaTop, width, height);
}

// Each argument is a mask of MouseRole bits, and one button may serve several roles. Zoom is
// stricter: Update compares it for equality with MouseWheel, so a combined mask does not zoom.
void CModelViewerCamera::SetMouseButtonRoles(int32_t modelRotate, int32_t zoom,
                                             int32_t cameraOrbit) {
    ModelRotateRoles = modelRotate;
    ZoomRoles = zoom;
    CameraOrbitRoles = cameraOrbit;
}

void CModelViewerCamera::SetDragArea(RECT rect) {
    DragArea = rect;
    // Unsigned differences: the default INT_MIN..INT_MAX rectangle must not
    // overflow (its width wraps, as a 32-bit subtraction does).
    const int32_t width = int32_t(uint32_t(rect.right) - uint32_t(rect.left));
    // For that default rectangle both sizes come out as -1: 0x7FFFFFFF - 0x80000000 is 0xFFFFFFFF.
    const int32_t height = int32_t(uint32_t(rect.bottom) - uint32_t(rect.top));
    SetArcBallArea(ModelArcBall, rect.left, rect.top, width, height);
    SetArcBallArea(CameraArcBall, rect.left, rect.top, width, height);
}

void CModelViewerCamera::SetView(const D3DXVECTOR3& eye, const D3DXVECTOR3& target) {
    // The arguments may refer to this camera's own members, as they do from ResetToDefaults; the
    // copies stay fixed whatever the base call writes.
    const D3DXVECTOR3 newEye = eye;
    const D3DXVECTOR3 newTarget = target;
    CBaseCamera::SetView(newEye, newTarget);

    D3DXMATRIX rotation;
    const D3DXVECTOR3 up(0.0f, 1.0f, 0.0f);
    D3DXMatrixLookAtLH(&rotation, &newEye, &newTarget, &up);
    // The arcball holds the world-to-view rotation, which Update inverts. Eye and target must
    // differ and not lie on one vertical line, or the look-at matrix has no defined side axis.
    D3DXQuaternionRotationMatrix(&CameraArcBall.CurrentRotation, &rotation);

    const float dx = newTarget.x - newEye.x;
    const float dy = newTarget.y - newEye.y;
    const float dz = newTarget.z - newEye.z;
    // Not clamped here: an eye 0.5 from the target is moved out to 1.0 by the next working Update.
    OrbitDistance = DefaultOrbitDistance = std::sqrt(dx * dx + dy * dy + dz * dz);
    MinOrbitDistance = 1.0f;
    MaxOrbitDistance = FLT_MAX;
    InputSinceUpdate = true;
}

void CModelViewerCamera::ResetToDefaults() {
    SetView(DefaultEyePosition, DefaultTargetPosition);
    D3DXMatrixIdentity(&ModelWorldMatrix);
    D3DXMatrixIdentity(&AccumulatedModelRotation);
    // Goes together with the model arcball's reset; a stale matrix here would be taken by the next
    // Update as a fresh turn of the model.
    D3DXMatrixIdentity(&PreviousModelArcMatrix);
    // Also discards the rotation SetView just gave the camera arcball, and
    // leaves both sphere radii at 1.0.
    ModelArcBall.ResetRotation();
    CameraArcBall.ResetRotation();
}

int32_t CModelViewerCamera::OnWindowMessage(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
    CBaseCamera::OnWindowMessage(window, message, wParam, lParam);

    // The signed macros matter: a captured drag can leave the window, and x = -3 arrives as
    // 0xFFFD.
    const int32_t x = GET_X_LPARAM(lParam);
    const int32_t y = GET_Y_LPARAM(lParam);

    // Each arcball tests the press against its own area, not DragArea.
    if (IsPress(message, ModelRotateRoles)) ModelArcBall.BeginDrag(x, y);
    if (IsPress(message, CameraOrbitRoles)) CameraArcBall.BeginDrag(x, y);

    switch (message) {
    case WM_MOUSEMOVE:
        ModelArcBall.ContinueDrag(x, y);
        CameraArcBall.ContinueDrag(x, y);
        InputSinceUpdate = true;
        return 0;
    case WM_LBUTTONUP:
    case WM_MBUTTONUP:
    case WM_RBUTTONUP:
        // By role, not by the button that began the drag.
        if (IsRelease(message, ModelRotateRoles)) ModelArcBall.EndDrag();
        if (IsRelease(message, CameraOrbitRoles)) CameraArcBall.EndDrag();
        break;
    case WM_CAPTURECHANGED:
        // lParam is the window gaining the capture. If it is another one, the button-up may never
        // arrive here, so the drags end now.
        if (reinterpret_cast<HWND>(lParam) != window) {
            if (ModelRotateRoles & AnyButtonRole) ModelArcBall.EndDrag();
            if (CameraOrbitRoles & AnyButtonRole) CameraArcBall.EndDrag();
        }
        return 0;
    default:
        break;
    }

    // Key messages need no flag, since Update also tests HeldKeyCount.
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_MBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MOUSEWHEEL:
        InputSinceUpdate = true;
        break;
    default:
        break;
    }
    return 0;
}

void CModelViewerCamera::Update(float elapsedSeconds) {
    // Comes before the early return; the reset calls SetView, which raises InputSinceUpdate, so
    // the same call goes on to rebuild the matrices.
    if (KeyStates[KeyReset] & 1) ResetToDefaults();

    // An untouched camera recomputes nothing.
    if (!InputSinceUpdate && HeldKeyCount == 0) return;
    InputSinceUpdate = false;

    CollectDeviceInput();
    ComputeLookAtVelocity();
    const D3DXVECTOR3 displacement = LookAtVelocity * elapsedSeconds;

    // Only the wheel alone zooms; the grouping is part of the result.
    if (WheelAccumulator != 0 && ZoomRoles == MouseWheel) {
        const float w = float(WheelAccumulator);
        // The step is proportional to the distance: one notch (120) at 5.0 gives 5.0 - 0.5 = 4.5,
        // and one notch back gives 4.95.
        OrbitDistance = OrbitDistance - (((w * OrbitDistance) * ZoomFraction) * PerWheelUnit);
    }
    OrbitDistance = std::min(OrbitDistance, MaxOrbitDistance);
    OrbitDistance = std::max(OrbitDistance, MinOrbitDistance);
    // Cleared even when the wheel has no zoom role, so old notches cannot take effect after a role
    // change.
    WheelAccumulator = 0;

    D3DXMATRIX orientation;
    D3DXMatrixIdentity(&orientation);
    D3DXMatrixInverse(&orientation, nullptr, CameraArcBall.CurrentRotationMatrix());

    const D3DXVECTOR3 up(0.0f, 1.0f, 0.0f);
    const D3DXVECTOR3 ahead(0.0f, 0.0f, 1.0f);
    D3DXVECTOR3 worldUp, worldAhead, worldDisplacement;
    // Up turns with the camera and stays perpendicular to the view direction, so the orbit can
    // pass over the top of the target.
    D3DXVec3TransformCoord(&worldUp, &up, &orientation);
    D3DXVec3TransformCoord(&worldAhead, &ahead, &orientation);
    D3DXVec3TransformCoord(&worldDisplacement, &displacement, &orientation);

    TargetPosition += worldDisplacement;
    // The target must move first, since the eye is placed behind it: target at the origin, no
    // rotation and distance 5 give (0, 0, -5).
    EyePosition = TargetPosition - worldAhead * OrbitDistance;
    D3DXMatrixLookAtLH(&ViewMatrix, &EyePosition, &TargetPosition, &worldUp);

    // The camera's rotation alone.
    D3DXMATRIX cameraRotation;
    D3DXMatrixIdentity(&cameraRotation);
    D3DXMatrixInverse(&cameraRotation, nullptr, &ViewMatrix);
    cameraRotation._41 = cameraRotation._42 = cameraRotation._43 = 0.0f;

    D3DXMATRIX previousInverse;
    D3DXMatrixIdentity(&previousInverse);
    D3DXMatrixInverse(&previousInverse, nullptr, &PreviousModelArcMatrix);

    const D3DXMATRIX modelArc = *ModelArcBall.CurrentRotationMatrix();

    // The model arcball's turn since the last update, taken in view space and
    // brought back into world space.
    D3DXMATRIX viewSpace, turned, worldTurn, product;
    // Row vectors, so the leftmost matrix applies first. If the arcball has not moved,
    // previousInverse and modelArc cancel, then the view rotation and cameraRotation do, leaving
    // no turn. The view's translation only reaches the fourth row, which is overwritten below.
    D3DXMatrixMultiply(&viewSpace, &ViewMatrix, &previousInverse);
    D3DXMatrixMultiply(&turned, &viewSpace, &modelArc);
    D3DXMatrixMultiply(&worldTurn, &turned, &cameraRotation);
    D3DXMatrixMultiply(&product, &AccumulatedModelRotation, &worldTurn);
    AccumulatedModelRotation = product;
    PreviousModelArcMatrix = modelArc;

    // Keep the accumulated rotation orthonormal against drift.
    D3DXMATRIX& acc = AccumulatedModelRotation;
    D3DXVECTOR3 r0(acc._11, acc._12, acc._13);
    const D3DXVECTOR3 r2Old(acc._31, acc._32, acc._33);
    D3DXVec3Normalize(&r0, &r0);
    // Row 0 keeps its direction, and row 1 is rebuilt from old row 2 and row 0 in this order to
    // keep the handedness: z cross x gives y. Row 2 then needs no normalizing, being the cross
    // product of two perpendicular unit vectors.
    D3DXVECTOR3 r1 = Cross(r2Old, r0);
    D3DXVec3Normalize(&r1, &r1);
    const D3DXVECTOR3 r2 = Cross(r0, r1);
    acc._11 = r0.x, acc._12 = r0.y, acc._13 = r0.z;
    acc._21 = r1.x, acc._22 = r1.y, acc._23 = r1.z;
    acc._31 = r2.x, acc._32 = r2.y, acc._33 = r2.z;

    // Must follow the multiplications, which leave unwanted values in this row; it makes the model
    // turn about the target and move with it.
    acc._41 = TargetPosition.x;
    acc._42 = TargetPosition.y;
    acc._43 = TargetPosition.z;
    ModelWorldMatrix = AccumulatedModelRotation;
}
