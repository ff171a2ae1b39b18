#include "camera/arc_ball.h"

#include "platform/windows.h"

#include <cmath>
#include <cstring>

namespace {
// 0.9 as a float, written as its bit pattern so no literal rounding differs.
float DefaultSphereRadius() {
    const uint32_t bits = 0x3F666666u;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
} // namespace

CArcBall::CArcBall() {
    ResetRotation();
    DragStartOnSphere = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    DragNowOnSphere = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    AreaLeft = 0;
    AreaTop = 0;
    // Only a first guess: the owner sets the real area before any drag.
    RECT client{};
    if (GetClientRect(GetForegroundWindow(), &client)) {
        AreaWidth = client.right;
        AreaHeight = client.bottom;
    } else {
        AreaWidth = 0;
        AreaHeight = 0;
    }
    SphereRadius = DefaultSphereRadius();
}

void CArcBall::ResetRotation() {
    D3DXQuaternionIdentity(&DownRotation);
    D3DXQuaternionIdentity(&CurrentRotation);
    D3DXMatrixIdentity(&RotationCache);
    DragActive = false;
    // A reset leaves 1.0; only the owner's area setters restore 0.9.
    SphereRadius = 1.0f;
}

void CArcBall::BeginDrag(int32_t x, int32_t y) {
    // 64-bit sums: an area reaching INT_MAX must not wrap.
    if (x < AreaLeft || int64_t(x) >= int64_t(AreaLeft) + AreaWidth || y < AreaTop ||
        int64_t(y) >= int64_t(AreaTop) + AreaHeight)
        return;
    DownRotation = CurrentRotation;
    DragActive = true;
    DragStartOnSphere = PointOnSphere(float(x), float(y));
}

void CArcBall::ContinueDrag(int32_t x, int32_t y) {
    if (!DragActive) return;
    // No area test: outside the area the point lands on the rim.
    DragNowOnSphere = PointOnSphere(float(x), float(y));
    const D3DXVECTOR3& u = DragStartOnSphere;
    const D3DXVECTOR3& v = DragNowOnSphere;
    // Not normalised: for unit u and v this turns u onto v twice over.
    const D3DXQUATERNION q(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x,
                           u.x * v.x + u.y * v.y + u.z * v.z);
    D3DXQuaternionMultiply(&CurrentRotation, &DownRotation, &q);
}

void CArcBall::EndDrag() {
    DragActive = false;
}

D3DXVECTOR3 CArcBall::PointOnSphere(float px, float py) const {
    const float hw = float(AreaWidth / 2);
    const float hh = float(AreaHeight / 2);
    // x is negated, y is not: pixel rows grow downward.
    const float x = -(((px - float(AreaLeft)) - hw) / ((float(AreaWidth) * SphereRadius) * 0.5f));
    const float y = ((py - float(AreaTop)) - hh) / ((float(AreaHeight) * SphereRadius) * 0.5f);
    const float m = x * x + y * y;
    if (m > 1.0f) {
        const float s = 1.0f / std::sqrt(m);
        return D3DXVECTOR3(x * s, y * s, 0.0f);
    }
    return D3DXVECTOR3(x, y, std::sqrt(1.0f - m));
}

const D3DXMATRIX* CArcBall::CurrentRotationMatrix() {
    D3DXMatrixRotationQuaternion(&RotationCache, &CurrentRotation);
    return &RotationCache;
}
