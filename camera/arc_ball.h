// Turns pointer drags inside a screen rectangle into a rotation on a virtual
// unit sphere that fills the rectangle.
#pragma once

#include "platform/d3dx/d3dx_math.h"

#include <cstdint>

class CArcBall {
  public:
    CArcBall();

    void ResetRotation();
    // Client-area pixels. A press outside the area starts nothing.
    void BeginDrag(int32_t x, int32_t y);
    void ContinueDrag(int32_t x, int32_t y);
    void EndDrag();
    D3DXVECTOR3 PointOnSphere(float x, float y) const;
    // Refreshes RotationCache from CurrentRotation and returns it.
    const D3DXMATRIX* CurrentRotationMatrix();

    // The owner writes the area fields and CurrentRotation directly.
    D3DXMATRIX RotationCache;
    int32_t AreaLeft;
    int32_t AreaTop;
    int32_t AreaWidth;
    int32_t AreaHeight;
    float SphereRadius; // fraction of the half-width / half-height
    D3DXQUATERNION DownRotation;
    D3DXQUATERNION CurrentRotation;
    bool DragActive;
    D3DXVECTOR3 DragStartOnSphere;
    D3DXVECTOR3 DragNowOnSphere;
};
