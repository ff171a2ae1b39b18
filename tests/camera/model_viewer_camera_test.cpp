#include "camera/model_viewer_camera.h"
#include "tests/camera/test_pad_module.h"
#include "tests/camera/test_window.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Three different nonzero coordinates, so a swapped axis or a forgotten translation shows up in
// the results.
const D3DXVECTOR3 Centre(1.5f, -2.0f, 3.25f);

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    const D3DXVECTOR3 d = a - b;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

void ExpectMatrixNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float tol) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(a(r, c), b(r, c), tol) << "element " << r << c;
}

// The expected view, built straight from D3DX with +y as up, independent of the camera's own
// rotation handling.
D3DXMATRIX LookAt(const D3DXVECTOR3& eye, const D3DXVECTOR3& at) {
    D3DXMATRIX m;
    const D3DXVECTOR3 up(0, 1, 0);
    D3DXMatrixLookAtLH(&m, &eye, &at, &up);
    return m;
}

// Packs x into the low word and y into the high word, as mouse messages carry client coordinates.
LPARAM Point(int x, int y) {
    return MAKELPARAM(x, y);
}

// The camera as the renderer configures it, fed by a stand-in pad module so
// that updates never reach a real controller.
class ModelViewer : public testing::Test {
  protected:
    // Presses capture the mouse, which takes a real window.
    static void SetUpTestSuite() { window = testwindow::Create(1024, 1024); }
    static void TearDownTestSuite() {
        if (window) DestroyWindow(window);
        window = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(window, nullptr) << "no window: the camera tests need a display";
        testpad::Install();
        // A square aspect ratio to match the 1024 by 1024 window set next.
        camera.SetProjection(D3DX_PI / 4, 1.0f, 0.1f, 5000.0f);
        camera.SetWindowSize(1024, 1024);
        // The roles are bit masks: 1 is the left button, 4 the right and 8 the wheel. Here nothing
        // turns the model, the wheel zooms, and 5 = 1 + 4 lets either button orbit.
        camera.SetMouseButtonRoles(0, 8, 5);
        // The eye sits 16 units behind the target on z, which is where the 16s expected in the
        // tests come from.
        camera.SetView(Centre - D3DXVECTOR3(0, 0, 16), Centre);
    }
    void TearDown() override {
        // A test may end in the middle of a drag. The window outlives the test, so the capture is
        // dropped here and the resulting messages are drained before the next one starts.
        ReleaseCapture();
        testwindow::Pump();
        testpad::Unload();
    }
    static HWND window;
    // The notch amount travels in the high word of wParam; -120 is stored there as 0xFF88 and
    // reads back as a signed 16-bit value.
    void Wheel(int delta) {
        camera.OnWindowMessage(window, WM_MOUSEWHEEL, MAKEWPARAM(0, delta), 0);
    }
    CModelViewerCamera camera;
};

HWND ModelViewer::window = nullptr;

TEST_F(ModelViewer, ConstructionDefaults) {
    CModelViewerCamera fresh;
    EXPECT_EQ(fresh.OrbitDistance, 5.0f);
    EXPECT_EQ(fresh.MinOrbitDistance, 1.0f);
    EXPECT_EQ(fresh.MaxOrbitDistance, FLT_MAX);
    EXPECT_EQ(fresh.ModelRotateRoles, 1);
    EXPECT_EQ(fresh.ZoomRoles, 8);
    EXPECT_EQ(fresh.CameraOrbitRoles, 4);
    EXPECT_FALSE(fresh.InputSinceUpdate);
    // With no SetView call, the view is the one from the origin looking along +z.
    EXPECT_EQ(fresh.ViewMatrix, LookAt(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 1)));
}

TEST_F(ModelViewer, SetViewConfiguresOrbit) {
    EXPECT_EQ(camera.OrbitDistance, 16.0f);
    EXPECT_EQ(camera.DefaultOrbitDistance, 16.0f);
    EXPECT_TRUE(camera.InputSinceUpdate);
    EXPECT_EQ(camera.CameraArcBall.SphereRadius, 0.9f);
    // The area follows the size given to SetWindowSize in SetUp.
    EXPECT_EQ(camera.CameraArcBall.AreaWidth, 1024);
    // Looking along +z: the view has no rotation.
    EXPECT_NEAR(camera.CameraArcBall.CurrentRotation.w, 1.0f, 1e-6f);
    camera.Update(0.0f);
    ExpectMatrixNear(camera.ViewMatrix, LookAt(Centre - D3DXVECTOR3(0, 0, 16), Centre), 1e-5f);
    // The model world matrix is a translation to the target.
    EXPECT_NEAR(camera.ModelWorldMatrix._11, 1.0f, 1e-6f);
    EXPECT_EQ(camera.ModelWorldMatrix._41, Centre.x);
    EXPECT_EQ(camera.ModelWorldMatrix._43, Centre.z);
}

TEST_F(ModelViewer, WheelZoom) {
    struct Case {
        std::vector<int> notches;
        int roles;
        float distance;
    };
    // One notch is 120 and takes a tenth of the distance: 16 - 16 * 0.1 = 14.4. Two notches before
    // one update take two tenths of the same 16, giving 12.8; applied one after the other they
    // would give 12.96.
    const Case cases[] = {
        {{120}, 8, 14.4f},
        {{-120}, 8, 17.6f},
        {{120, 120}, 8, 12.8f},               // gathered notches act linearly
        {std::vector<int>(11, 120), 8, 1.0f}, // 16 - 17.6 clamps at the minimum
        {{120}, 9, 16.0f},                    // the wheel together with another role does not zoom
        {{120}, 0, 16.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.notches.size() << " notches, roles " << c.roles);
        // Puts the distance back to 16, so one case's zoom does not carry into the next.
        camera.SetView(Centre - D3DXVECTOR3(0, 0, 16), Centre);
        camera.SetMouseButtonRoles(0, c.roles, 5);
        for (int n : c.notches)
            Wheel(n);
        camera.Update(0.0f);
        EXPECT_FLOAT_EQ(camera.OrbitDistance, c.distance);
        // The gathered notches are used up even when the roles prevent zooming, so they cannot
        // take effect in a later update.
        EXPECT_EQ(camera.WheelAccumulator, 0);
        EXPECT_NEAR(Distance(camera.EyePosition, camera.TargetPosition), c.distance, 1e-4f);
        EXPECT_NEAR(camera.EyePosition.z, Centre.z - c.distance, 1e-4f);
    }
}

TEST_F(ModelViewer, ZoomFormulaOrder) {
    // Single-precision steps in the stated grouping, for a distance where the
    // grouping shows.
    camera.SetView(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 7.3f));
    Wheel(360);
    camera.Update(0.0f);
    // Volatile forces each step to be stored as a float, so the compiler can neither fold the
    // steps nor keep extra precision. The values run 360 * 7.3 = 2628, then 262.8, then 2.19,
    // leaving about 5.11. The comparison is exact, so another grouping in the camera may fail here
    // by a rounding step.
    volatile float d = 7.3f, w = 360.0f;
    volatile float a = w * d;
    volatile float b = a * 0.1f;
    volatile float c = b * (1.0f / 120.0f);
    EXPECT_EQ(camera.OrbitDistance, d - c);
}

TEST_F(ModelViewer, MouseMoveAloneRebuildsTheSameView) {
    camera.Update(0.0f);
    EXPECT_FALSE(camera.InputSinceUpdate);
    const D3DXMATRIX before = camera.ViewMatrix;
    // No button is down, so the move marks input and makes the next Update do its work, yet must
    // leave the view as it was.
    camera.OnWindowMessage(window, WM_MOUSEMOVE, 0, Point(300, 400));
    EXPECT_TRUE(camera.InputSinceUpdate);
    camera.Update(0.0f);
    EXPECT_FALSE(camera.InputSinceUpdate);
    ExpectMatrixNear(camera.ViewMatrix, before, 1e-5f);
}

TEST_F(ModelViewer, IdleUpdateChangesNothing) {
    // Uses up the input flagged by SetView; without this the second update would not be idle.
    camera.Update(0.0f);
    std::vector<unsigned char> before(sizeof camera);
    // Comparing the raw bytes of the whole object catches a write to any field, including ones no
    // other test names.
    std::memcpy(before.data(), &camera, sizeof camera);
    const int polls = testpad::State().GetStateCalls;
    camera.Update(0.5f);
    EXPECT_EQ(std::memcmp(before.data(), &camera, sizeof camera), 0);
    EXPECT_EQ(testpad::State().GetStateCalls, polls); // not even the pads are polled
}

TEST_F(ModelViewer, HeldKeyKeepsUpdatesWorking) {
    camera.Update(0.0f);
    camera.OnWindowMessage(window, WM_KEYDOWN, 'W', 1);
    const int polls = testpad::State().GetStateCalls;
    camera.Update(0.0f);
    camera.Update(0.0f);
    // Two updates, each polling four ports, make 8 calls. The key message is sent once, so the
    // second update runs because the key is still held.
    EXPECT_EQ(testpad::State().GetStateCalls, polls + 8);
}

TEST_F(ModelViewer, DragsOrbitAtConstantDistance) {
    // Either button has the orbit role under mask 5, so both must behave alike.
    for (UINT down : {UINT(WM_LBUTTONDOWN), UINT(WM_RBUTTONDOWN)}) {
        SCOPED_TRACE(down);
        camera.SetView(Centre - D3DXVECTOR3(0, 0, 16), Centre);
        camera.Update(0.0f);
        const D3DXVECTOR3 startEye = camera.EyePosition;
        camera.OnWindowMessage(window, down, 0, Point(512, 512));
        EXPECT_TRUE(camera.CameraArcBall.DragActive);
        EXPECT_FALSE(camera.ModelArcBall.DragActive); // no role turns the model
        camera.OnWindowMessage(window, WM_MOUSEMOVE, 0, Point(640, 560));
        camera.Update(0.0f);
        EXPECT_GT(Distance(camera.EyePosition, startEye), 1.0f);
        EXPECT_NEAR(Distance(camera.EyePosition, camera.TargetPosition), 16.0f, 1e-3f);
        EXPECT_EQ(camera.TargetPosition, Centre);
        // The target stays in front of the eye, straight ahead in view space.
        D3DXVECTOR3 inView;
        // The view matrix takes world space to view space; a target straight ahead at the orbit
        // distance lands on (0, 0, 16).
        D3DXVec3TransformCoord(&inView, &camera.TargetPosition, &camera.ViewMatrix);
        EXPECT_NEAR(inView.x, 0.0f, 1e-3f);
        EXPECT_NEAR(inView.y, 0.0f, 1e-3f);
        EXPECT_NEAR(inView.z, 16.0f, 1e-3f);
        // The model keeps an identity rotation.
        EXPECT_NEAR(camera.ModelWorldMatrix._11, 1.0f, 1e-5f);
        EXPECT_NEAR(camera.ModelWorldMatrix._22, 1.0f, 1e-5f);
        // Either release ends it: drags end by role.
        camera.OnWindowMessage(window, down == WM_LBUTTONDOWN ? WM_RBUTTONUP : WM_LBUTTONUP, 0,
                               Point(640, 560));
        // The button released is the opposite of the one pressed: both belong to the orbit role,
        // and that is enough to end the drag.
        EXPECT_FALSE(camera.CameraArcBall.DragActive);
    }
}

TEST_F(ModelViewer, HorizontalDragTurnsAboutTheVertical) {
    camera.Update(0.0f);
    camera.OnWindowMessage(window, WM_LBUTTONDOWN, 0, Point(512, 512));
    camera.OnWindowMessage(window, WM_MOUSEMOVE, 0, Point(700, 512));
    camera.Update(0.0f);
    // Moving only in x must turn the eye about the vertical axis, so its height stays level with
    // the target while its x changes.
    EXPECT_NEAR(camera.EyePosition.y, Centre.y, 1e-4f);
    EXPECT_GT(std::fabs(camera.EyePosition.x - Centre.x), 1.0f);
}

TEST_F(ModelViewer, HomeResetsToTheDefaultViewAlongZ) {
    // A default eye off the z axis: the reset still looks along +z.
    const D3DXVECTOR3 eye = Centre + D3DXVECTOR3(3, 0, -4);
    camera.SetView(eye, Centre);
    camera.Update(0.0f);
    camera.OnWindowMessage(window, WM_LBUTTONDOWN, 0, Point(512, 512));
    camera.OnWindowMessage(window, WM_MOUSEMOVE, 0, Point(100, 900));
    // Home arrives while the drag is still active, so the reset also has to end the drag.
    camera.OnWindowMessage(window, WM_KEYDOWN, VK_HOME, 1);
    for (int i = 0; i < 2; ++i) { // every update while the key is held
        camera.Update(0.0f);
        EXPECT_EQ(camera.TargetPosition, Centre);
        EXPECT_FLOAT_EQ(camera.OrbitDistance, 5.0f);
        EXPECT_NEAR(camera.EyePosition.x, Centre.x, 1e-5f);
        EXPECT_NEAR(camera.EyePosition.y, Centre.y, 1e-5f);
        EXPECT_NEAR(camera.EyePosition.z, Centre.z - 5.0f, 1e-5f);
        ExpectMatrixNear(camera.ViewMatrix, LookAt(Centre - D3DXVECTOR3(0, 0, 5), Centre), 1e-5f);
        EXPECT_EQ(camera.DefaultEyePosition, eye);
        EXPECT_FALSE(camera.CameraArcBall.DragActive);
        // The reset leaves the radius at 1, not the 0.9 that SetView gives.
        EXPECT_EQ(camera.CameraArcBall.SphereRadius, 1.0f);
        // A move after the reset must not resume the drag; the second pass expects exactly the
        // same view.
        camera.OnWindowMessage(window, WM_MOUSEMOVE, 0, Point(700, 100));
    }
    camera.OnWindowMessage(window, WM_KEYUP, VK_HOME, 0);
    // The key-up must balance the key-down, since a held key keeps updates running.
    EXPECT_EQ(camera.HeldKeyCount, 0);
}

TEST_F(ModelViewer, PressOutsideDragAreaStillDragsTheArcBall) {
    RECT area{0, 0, 100, 100};
    // The qualified name picks the base version. The point (600, 600) is then outside the camera's
    // area but still inside the arcballs' 1024 by 1024 one, so the button flag stays clear while
    // the orbit drag starts.
    camera.CBaseCamera::SetDragArea(area); // the base setter leaves the arcball areas
    camera.OnWindowMessage(window, WM_RBUTTONDOWN, 0, Point(600, 600));
    EXPECT_FALSE(camera.RightButtonHeld);
    EXPECT_TRUE(camera.CameraArcBall.DragActive);
}

TEST_F(ModelViewer, SetDragAreaMovesBothArcBalls) {
    // The rectangle gives edges, the arcballs keep sizes: 300 - 100 = 200 wide and 450 - 50 = 400
    // high.
    camera.SetDragArea(RECT{100, 50, 300, 450});
    for (const CArcBall* ball : {&camera.ModelArcBall, &camera.CameraArcBall}) {
        EXPECT_EQ(ball->AreaLeft, 100);
        EXPECT_EQ(ball->AreaTop, 50);
        EXPECT_EQ(ball->AreaWidth, 200);
        EXPECT_EQ(ball->AreaHeight, 400);
        EXPECT_EQ(ball->SphereRadius, 0.9f);
    }
    EXPECT_EQ(camera.DragArea.right, 300);
}

TEST_F(ModelViewer, ModelArcBallTurnsTheWorldMatrix) {
    // Moves the left button from orbiting to turning the model; the right button keeps the orbit.
    camera.SetMouseButtonRoles(1, 8, 4);
    camera.Update(0.0f);
    camera.OnWindowMessage(window, WM_LBUTTONDOWN, 0, Point(512, 512));
    camera.OnWindowMessage(window, WM_MOUSEMOVE, 0, Point(700, 512));
    camera.Update(0.0f);
    const D3DXMATRIX& w = camera.ModelWorldMatrix;
    // For a turn about the vertical this element is the cosine of the angle, so any real turn
    // brings it below 1, while _22 stays at 1.
    EXPECT_LT(w._11, 0.99f); // turned about the vertical
    EXPECT_NEAR(w._22, 1.0f, 1e-5f);
    // Rows stay orthonormal and the translation row holds the target.
    EXPECT_NEAR(w._11 * w._11 + w._12 * w._12 + w._13 * w._13, 1.0f, 1e-5f);
    EXPECT_NEAR(w._11 * w._31 + w._12 * w._32 + w._13 * w._33, 0.0f, 1e-5f);
    EXPECT_EQ(w._41, Centre.x);
    EXPECT_EQ(w._42, Centre.y);
    EXPECT_EQ(w._43, Centre.z);
    EXPECT_EQ(camera.PreviousModelArcMatrix, camera.ModelArcBall.RotationCache);
    // The eye did not move.
    EXPECT_NEAR(camera.EyePosition.x, Centre.x, 1e-5f);
}

// During window creation the window procedure hands messages to a camera
// nobody has configured yet.
CModelViewerCamera* g_unconfigured = nullptr;
// Has no null check, so the pointer must be set before this handler is installed.
void ToUnconfigured(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    g_unconfigured->OnWindowMessage(hwnd, message, wParam, lParam);
}

TEST(ModelViewerUnconfigured, AcceptsMessagesBeforeConfiguration) {
    testpad::Install();
    CModelViewerCamera camera;
    g_unconfigured = &camera;
    // Installed before Create, so the messages sent during window creation already reach the
    // camera.
    testwindow::SetHandler(&ToUnconfigured);
    HWND window = testwindow::Create(64, 64);
    ASSERT_NE(window, nullptr) << "no window: the camera tests need a display";
    testwindow::Pump();
    const struct {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    } messages[] = {
        {WM_MOUSEMOVE, 0, Point(3, 4)},
        {WM_LBUTTONDOWN, 0, Point(0, 0)},
        {WM_RBUTTONDOWN, 0, Point(10, 10)},
        {WM_MOUSEMOVE, 0, Point(30, 40)},
        {WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0},
        {WM_LBUTTONUP, 0, 0},
        {WM_RBUTTONUP, 0, 0},
        {WM_KEYDOWN, 'S', 1},
    };
    // Zero tells the window procedure that the camera has not claimed the message.
    for (const auto& m : messages)
        EXPECT_EQ(camera.OnWindowMessage(window, m.message, m.wParam, m.lParam), 0);
    camera.Update(0.016f);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_TRUE(std::isfinite(camera.ViewMatrix(r, c)));
    // The defaults apply: distance 5 and the wheel as zoom role, so the single notch gives 5 - 0.5
    // = 4.5.
    EXPECT_FLOAT_EQ(camera.OrbitDistance, 4.5f);
    testwindow::SetHandler(nullptr);
    DestroyWindow(window);
    testwindow::Pump();
    testpad::Unload();
}

} // namespace
