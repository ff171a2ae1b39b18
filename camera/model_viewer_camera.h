// The orbit camera: the eye stays OrbitDistance from the target, dragging on
// CameraArcBall turns it around the target, the wheel zooms, Home resets, and
// ModelArcBall can turn the model itself.
#pragma once

#include "camera/arc_ball.h"
#include "camera/base_camera.h"

// Input bits of the role fields.
enum MouseRole : int32_t {
    MouseLeftButton = 1,
    MouseMiddleButton = 2,
    MouseRightButton = 4,
    MouseWheel = 8,
};

class CModelViewerCamera : public CBaseCamera {
  public:
    CModelViewerCamera();
    ~CModelViewerCamera() = default;

    int32_t OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void Update(float elapsedSeconds) override;
    void ResetToDefaults() override;
    void SetView(const D3DXVECTOR3& eye, const D3DXVECTOR3& target) override;
    void SetDragArea(RECT rect) override;

    void SetWindowSize(int32_t width, int32_t height);
    void SetMouseButtonRoles(int32_t modelRotate, int32_t zoom, int32_t cameraOrbit);

    CArcBall ModelArcBall;
    CArcBall CameraArcBall;
    D3DXMATRIX PreviousModelArcMatrix;
    D3DXMATRIX AccumulatedModelRotation; // translation row holds the target
    D3DXMATRIX ModelWorldMatrix;
    int32_t ModelRotateRoles;
    int32_t ZoomRoles;
    int32_t CameraOrbitRoles;
    float OrbitDistance;
    float DefaultOrbitDistance;
    float MinOrbitDistance;
    float MaxOrbitDistance;
    bool InputSinceUpdate; // a mouse message or SetView since the last working update
};
