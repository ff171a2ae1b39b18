#include "camera/arc_ball.h"

#include <gtest/gtest.h>

namespace {

CArcBall MakeBall(int left, int top, int width, int height) {
    CArcBall ball;
    ball.AreaLeft = left;
    ball.AreaTop = top;
    ball.AreaWidth = width;
    ball.AreaHeight = height;
    ball.SphereRadius = 0.9f;
    return ball;
}

void ExpectQuatNear(const D3DXQUATERNION& a, const D3DXQUATERNION& b, float tol = 1e-6f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
    EXPECT_NEAR(a.w, b.w, tol);
}

TEST(ArcBall, ConstructionAndResetRadius) {
    CArcBall ball;
    EXPECT_EQ(ball.SphereRadius, 0.9f);
    EXPECT_EQ(ball.CurrentRotation, D3DXQUATERNION(0, 0, 0, 1));
    EXPECT_FALSE(ball.DragActive);
    ball.ResetRotation();
    // A reset leaves 1.0, not the construction value.
    EXPECT_EQ(ball.SphereRadius, 1.0f);
}

struct SphereCase {
    float px, py;
    float x, y, z;
};

TEST(ArcBall, PixelToSphereMapping) {
    // Area 100 x 80 at (10, 20), radius 0.9: centre at (60, 60).
    const CArcBall ball = MakeBall(10, 20, 100, 80);
    const SphereCase cases[] = {
        {60, 60, 0.0f, 0.0f, 1.0f},   // centre
        {10, 60, 1.0f, 0.0f, 0.0f},   // left edge: x = 1/0.9 > 1, pulled to the rim
        {110, 60, -1.0f, 0.0f, 0.0f}, // right edge, x negated
        {60, 100, 0.0f, 1.0f, 0.0f},  // bottom edge: y not negated
        {60, 24, 0.0f, -1.0f, 0.0f},  // y = -36/36
    };
    for (const SphereCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "pixel " << c.px << ", " << c.py);
        const D3DXVECTOR3 p = ball.PointOnSphere(c.px, c.py);
        EXPECT_NEAR(p.x, c.x, 1e-6f);
        EXPECT_NEAR(p.y, c.y, 1e-6f);
        EXPECT_NEAR(p.z, c.z, 1e-6f);
    }
    // One pixel right of centre: a small negative x, still on the front.
    const D3DXVECTOR3 right = ball.PointOnSphere(61, 60);
    EXPECT_FLOAT_EQ(right.x, -1.0f / 45.0f);
    EXPECT_GT(right.z, 0.99f);
    // One pixel below: a small positive y.
    EXPECT_FLOAT_EQ(ball.PointOnSphere(60, 61).y, 1.0f / 36.0f);
}

TEST(ArcBall, OddAreaHalvesTruncate) {
    // Width 101: hw = 50, so pixel 50 is the centre column.
    const CArcBall ball = MakeBall(0, 0, 101, 101);
    EXPECT_EQ(ball.PointOnSphere(50, 50).x, 0.0f);
    EXPECT_EQ(ball.PointOnSphere(50, 50).z, 1.0f);
}

TEST(ArcBall, PressOutsideAreaStartsNothing) {
    CArcBall ball = MakeBall(10, 20, 100, 80);
    const int outside[][2] = {{9, 50}, {110, 50}, {50, 19}, {50, 100}};
    for (const auto& p : outside) {
        ball.BeginDrag(p[0], p[1]);
        EXPECT_FALSE(ball.DragActive) << p[0] << ", " << p[1];
        ball.ContinueDrag(30, 30);
        EXPECT_EQ(ball.CurrentRotation, D3DXQUATERNION(0, 0, 0, 1));
    }
    // The last pixel inside each edge counts.
    ball.BeginDrag(109, 99);
    EXPECT_TRUE(ball.DragActive);
}

TEST(ArcBall, PressOutsideLeavesRunningDragAlone) {
    CArcBall ball = MakeBall(0, 0, 100, 100);
    ball.BeginDrag(50, 50);
    ball.ContinueDrag(70, 50);
    const D3DXQUATERNION during = ball.CurrentRotation;
    ball.BeginDrag(500, 500);
    EXPECT_TRUE(ball.DragActive);
    EXPECT_EQ(ball.DownRotation, D3DXQUATERNION(0, 0, 0, 1));
    EXPECT_EQ(ball.CurrentRotation, during);
}

TEST(ArcBall, DragDependsOnlyOnStartAndNow) {
    CArcBall ball = MakeBall(0, 0, 200, 200);
    // Give the ball a rotation first so DownRotation is not the identity.
    ball.BeginDrag(100, 100);
    ball.ContinueDrag(140, 120);
    ball.EndDrag();
    const D3DXQUATERNION start = ball.CurrentRotation;
    EXPECT_FALSE(ball.DragActive);
    EXPECT_EQ(start, ball.CurrentRotation); // EndDrag keeps the rotation

    ball.BeginDrag(60, 80);
    EXPECT_EQ(ball.DownRotation, start);
    ball.ContinueDrag(10, 150);
    ball.ContinueDrag(180, 20);
    const D3DXQUATERNION viaPath = ball.CurrentRotation;
    ball.ContinueDrag(60, 80); // back to the press pixel
    ExpectQuatNear(ball.CurrentRotation, ball.DownRotation);

    CArcBall direct = MakeBall(0, 0, 200, 200);
    direct.CurrentRotation = start;
    direct.BeginDrag(60, 80);
    direct.ContinueDrag(180, 20);
    ExpectQuatNear(direct.CurrentRotation, viaPath);
}

TEST(ArcBall, QuaternionIsCrossAndDotComposedAfterDown) {
    CArcBall ball = MakeBall(0, 0, 100, 100);
    ball.BeginDrag(50, 50);    // (0, 0, 1)
    ball.ContinueDrag(10, 50); // x = 40/45 -> (0.888.., 0, 0.4581..)
    const D3DXVECTOR3 v = ball.DragNowOnSphere;
    // u = (0, 0, 1): cross = (-v.y, v.x, 0) = (0, v.x, 0); dot = v.z.
    ExpectQuatNear(ball.CurrentRotation, D3DXQUATERNION(0, v.x, 0, v.z));
}

TEST(ArcBall, DragOutsideAreaKeepsRotatingOnRim) {
    CArcBall ball = MakeBall(0, 0, 100, 100);
    ball.BeginDrag(50, 50);
    ball.ContinueDrag(-400, 50);
    EXPECT_TRUE(ball.DragActive);
    EXPECT_NEAR(ball.DragNowOnSphere.x, 1.0f, 1e-6f);
    EXPECT_EQ(ball.DragNowOnSphere.z, 0.0f);
    // Start (0,0,1) to rim (1,0,0): a half turn about y, unnormalised q = (0, 1, 0, 0).
    ExpectQuatNear(ball.CurrentRotation, D3DXQUATERNION(0, 1, 0, 0));
}

TEST(ArcBall, ResetRadiusChangesMapping) {
    CArcBall ball = MakeBall(0, 0, 100, 100);
    const float before = ball.PointOnSphere(60, 50).x;
    ball.ResetRotation();
    EXPECT_FLOAT_EQ(before, -10.0f / 45.0f);
    EXPECT_FLOAT_EQ(ball.PointOnSphere(60, 50).x, -10.0f / 50.0f);
}

TEST(ArcBall, RotationMatrixCachesCurrentRotation) {
    CArcBall ball = MakeBall(0, 0, 100, 100);
    D3DXVECTOR3 axis(0, 1, 0);
    D3DXQuaternionRotationAxis(&ball.CurrentRotation, &axis, D3DX_PI / 2);
    const D3DXMATRIX* m = ball.CurrentRotationMatrix();
    EXPECT_EQ(m, &ball.RotationCache);
    // Row vectors: x turns onto -z for a quarter turn about y.
    D3DXVECTOR3 x(1, 0, 0), out;
    D3DXVec3TransformCoord(&out, &x, m);
    EXPECT_NEAR(out.x, 0.0f, 1e-6f);
    EXPECT_NEAR(out.z, -1.0f, 1e-6f);
}

} // namespace
