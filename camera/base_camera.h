// The abstract camera: view and projection matrices, eye and target with
// their defaults, and the key, button, wheel and gamepad input gathered from
// window messages and polls.
#pragma once

#include "camera/gamepad.h"
#include "platform/d3dx/d3dx_math.h"
#include "platform/windows.h"

#include <cstdint>

// Key indices of KeyIndexForVirtualKey; NotACameraKey for every other code.
enum CameraKey : UINT {
    KeyStrafeLeft = 0,
    KeyStrafeRight = 1,
    KeyMoveForward = 2,
    KeyMoveBackward = 3,
    KeyMoveUp = 4,
    KeyMoveDown = 5,
    KeyReset = 6,
    KeyControl = 7,
    CameraKeyCount = 8,
    NotACameraKey = 255,
};

class CBaseCamera {
  public:
    CBaseCamera();

    // Virtual operations, in this slot order; no virtual destructor, so that
    // the table holds exactly these.
    virtual int32_t OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual void Update(float elapsedSeconds) = 0;
    virtual void ResetToDefaults();
    virtual void SetView(const D3DXVECTOR3& eye, const D3DXVECTOR3& target);
    virtual void SetProjection(float fieldOfView, float aspect, float nearDistance,
                               float farDistance);
    virtual void SetDragArea(RECT rect);
    virtual UINT KeyIndexForVirtualKey(UINT virtualKey);

    // The two input steps of an update that does its work.
    void CollectDeviceInput();
    void ComputeLookAtVelocity();

    D3DXMATRIX ViewMatrix; // first data member: read directly every frame
    D3DXMATRIX ProjectionMatrix;
    PadRecord PadRecords[XUSER_MAX_COUNT];
    D3DXVECTOR3 PadMoveInput;
    double PadActivityTime[XUSER_MAX_COUNT];
    int32_t HeldKeyCount;
    BYTE KeyStates[CameraKeyCount];
    bool LeftButtonHeld;
    bool MiddleButtonHeld;
    bool RightButtonHeld;
    int32_t HeldButtonBits;
    int32_t WheelAccumulator;
    D3DXVECTOR3 DefaultEyePosition;
    D3DXVECTOR3 DefaultTargetPosition;
    D3DXVECTOR3 EyePosition;
    D3DXVECTOR3 TargetPosition;
    RECT DragArea;
    D3DXVECTOR3 LookAtVelocity;
    float VerticalFieldOfView;
    float AspectRatio;
    float NearDistance;
    float FarDistance;
    float MoveSpeed;

  protected:
    // The camera lives for the whole run and is never deleted through a base
    // pointer.
    ~CBaseCamera() = default;
};
