/*
 * Checks the D3DX matrix, quaternion and vector functions against values worked out by hand, and
 * against each other where two routes must agree. The results follow the row-vector convention: a
 * point multiplies from the left, translation sits in the fourth row, and in a product the left
 * matrix acts first. The tests share no state, only helpers that build matrices and compare them
 * element by element. Exact comparison is used where the expected floats come out exactly, a
 * tolerance elsewhere.
 */
#include "platform/d3dx/d3dx_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

// Fills the matrix row by row, so a literal reads as it is written on paper. The list must hold
// sixteen values, because the loops read that many without looking at its length.
D3DXMATRIX Rows(std::initializer_list<float> v) {
    D3DXMATRIX m;
    auto it = v.begin();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) m.m[i][j] = *it++;
    return m;
}

// The tolerance is absolute, not relative. A mismatch does not stop the loops, so one run reports
// each wrong element with its zero-based row and column.
void ExpectNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float eps = 1e-5f) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], eps) << i << "," << j;
}

D3DXMATRIX Identity() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

} // namespace

TEST(Maths, MultiplyIsRowByColumnAndMayAlias) {
    D3DXMATRIX a = Rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    D3DXMATRIX b = Rows({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1});
    D3DXMATRIX r;
    D3DXMatrixMultiply(&r, &a, &b);
    // Row 0: (1*2 + 4*1, 2*3 + 4*2, 3*4 + 4*3, 4)
    EXPECT_EQ(r._11, 6);
    EXPECT_EQ(r._12, 14);
    EXPECT_EQ(r._13, 24);
    EXPECT_EQ(r._14, 4);
    // The output is also the left operand. Writing elements straight into it would destroy values
    // of a row that later columns still need.
    D3DXMatrixMultiply(&a, &a, &b);
    EXPECT_TRUE(a == r);
    // The first operand is spelled out again because the aliased call has overwritten a.
    EXPECT_TRUE((Rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}) * b) == r);
}

TEST(Maths, TransposeSwapsRowsAndColumns) {
    D3DXMATRIX a = Rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    D3DXMATRIX t;
    D3DXMatrixTranspose(&t, &a);
    EXPECT_EQ(t._12, 5);
    EXPECT_EQ(t._41, 4);
    EXPECT_EQ(t._34, 15);
}

TEST(Maths, InverseOfAffineAndSingular) {
    D3DXMATRIX rot, tr, m;
    D3DXMatrixRotationY(&rot, 0.7f);
    D3DXMatrixTranslation(&tr, 3, -2, 5);
    // Rotation first, then translation, so the offset stays unrotated in the fourth row. Neither
    // factor scales, hence the determinant of 1.
    m = rot * tr;
    D3DXMATRIX inv;
    float det = 0;
    ASSERT_EQ(D3DXMatrixInverse(&inv, &det, &m), &inv);
    EXPECT_NEAR(det, 1.0f, 1e-5f);
    ExpectNear(m * inv, Identity());

    // The fourth column is not (0, 0, 0, 1), so a shortcut for affine matrices would fail here.
    // Its determinant is 35, and null shows that the determinant output is optional.
    D3DXMATRIX general = Rows({2, 1, 0, 0, 1, 3, 1, 0, 0, 1, 4, 1, 1, 0, 0, 2});
    ASSERT_NE(D3DXMatrixInverse(&inv, nullptr, &general), nullptr);
    ExpectNear(general * inv, Identity());

    // The second row is twice the first, so the determinant is 0. The sevens in out reveal any
    // write, and det still holds about 1 from the first inversion, so 0 must be newly stored.
    D3DXMATRIX singular = Rows({1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1});
    D3DXMATRIX untouched = Rows({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
    D3DXMATRIX out = untouched;
    EXPECT_EQ(D3DXMatrixInverse(&out, &det, &singular), nullptr);
    EXPECT_EQ(det, 0.0f);
    EXPECT_TRUE(out == untouched);
}

TEST(Maths, LookAtLeftHanded) {
    // Eye at (0, 0, -16) looking at the origin: the view only moves z by 16.
    D3DXVECTOR3 eye(0, 0, -16), at(0, 0, 0), up(0, 1, 0);
    D3DXMATRIX v;
    D3DXMatrixLookAtLH(&v, &eye, &at, &up);
    ExpectNear(v, Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 16, 1}));

    // Looking along +x from (1, 2, 3): x axis of view = up x z = (0, 0, -1).
    D3DXVECTOR3 eye2(1, 2, 3), at2(5, 2, 3);
    D3DXMatrixLookAtLH(&v, &eye2, &at2, &up);
    // The view axes form the columns, and the fourth row holds minus the dot product of each axis
    // with the eye: 3, -2, -1.
    ExpectNear(v, Rows({0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 3, -2, -1, 1}));
    D3DXVECTOR3 p;
    // The target lies straight ahead at its distance from the eye, 5 - 1 = 4.
    D3DXVec3TransformCoord(&p, &at2, &v);
    EXPECT_NEAR(p.x, 0, 1e-6f);
    EXPECT_NEAR(p.y, 0, 1e-6f);
    EXPECT_NEAR(p.z, 4, 1e-6f);
}

TEST(Maths, PerspectiveFovLeftHanded) {
    D3DXMATRIX p;
    // The bits are the float nearest pi/4. The scale is the cotangent of half that angle, 1 /
    // tan(pi/8) = 2.4142134.
    D3DXMatrixPerspectiveFovLH(&p, std::bit_cast<float>(0x3F490FDBu), 1.0f, 0.1f, 5000.0f);
    EXPECT_NEAR(p._11, 2.4142134f, 1e-6f);
    EXPECT_NEAR(p._22, 2.4142134f, 1e-6f);
    EXPECT_NEAR(p._33, 5000.0f / 4999.9f, 1e-6f);
    // This element copies view z into w, which the later division by w turns into perspective.
    EXPECT_EQ(p._34, 1.0f);
    EXPECT_NEAR(p._43, -0.1f * 5000.0f / 4999.9f, 1e-6f);
    EXPECT_EQ(p._44, 0.0f);
    EXPECT_EQ(p._12, 0.0f);
    // Half the width at aspect 2.
    D3DXMatrixPerspectiveFovLH(&p, std::bit_cast<float>(0x3F490FDBu), 2.0f, 1.0f, 1000.0f);
    EXPECT_NEAR(p._11, 2.4142134f / 2, 1e-6f);
    // A point on the near plane maps to depth 0, on the far plane to 1.
    D3DXVECTOR3 nearPt(0, 0, 1), farPt(0, 0, 1000), out;
    D3DXVec3TransformCoord(&out, &nearPt, &p);
    EXPECT_NEAR(out.z, 0.0f, 1e-6f);
    D3DXVec3TransformCoord(&out, &farPt, &p);
    EXPECT_NEAR(out.z, 1.0f, 1e-6f);
}

TEST(Maths, QuaternionMatrixRoundTrip) {
    struct Case {
        D3DXVECTOR3 axis;
        float angle;
    };
    // The angles 3.0, -2.5 and 3.1 give a rotation matrix with a negative trace, where w is small
    // and a conversion that divides by it loses precision. Two of the axes are not of unit length.
    const Case cases[] = {{{0, 1, 0}, 0.5f},  {{1, 0, 0}, 3.0f},  {{0, 0, 1}, -2.5f},
                          {{1, 2, 3}, 1.25f}, {{-1, 1, 0}, 3.1f}, {{0, 1, 0}, 0.0f}};
    for (const Case& c : cases) {
        D3DXQUATERNION q, back;
        D3DXQuaternionRotationAxis(&q, &c.axis, c.angle);
        D3DXMATRIX m, m2;
        D3DXMatrixRotationQuaternion(&m, &q);
        D3DXQuaternionRotationMatrix(&back, &m);
        D3DXMatrixRotationQuaternion(&m2, &back);
        ExpectNear(m, m2);
        // The same rotation up to sign.
        float dot = q.x * back.x + q.y * back.y + q.z * back.z + q.w * back.w;
        EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f);
    }
}

TEST(Maths, QuaternionRotatesRowVectorsLikeRotationY) {
    D3DXVECTOR3 yAxis(0, 1, 0);
    D3DXQUATERNION q;
    D3DXQuaternionRotationAxis(&q, &yAxis, 0.9f);
    D3DXMATRIX fromQ, direct;
    D3DXMatrixRotationQuaternion(&fromQ, &q);
    D3DXMatrixRotationY(&direct, 0.9f);
    // The round trip alone would also pass if both conversions used the transposed convention;
    // comparing with a direct rotation pins the direction of the turn.
    ExpectNear(fromQ, direct);
}

TEST(Maths, QuaternionMultiplyIsFirstThenSecond) {
    D3DXVECTOR3 xAxis(1, 0, 0), yAxis(0, 1, 0);
    D3DXQUATERNION a, b, ab;
    D3DXQuaternionRotationAxis(&a, &xAxis, 0.4f);
    D3DXQuaternionRotationAxis(&b, &yAxis, 1.1f);
    D3DXQuaternionMultiply(&ab, &a, &b);
    D3DXMATRIX ma, mb, mab;
    D3DXMatrixRotationQuaternion(&ma, &a);
    D3DXMatrixRotationQuaternion(&mb, &b);
    D3DXMatrixRotationQuaternion(&mab, &ab);
    // Turns about different axes do not commute, so swapped operands would fail here.
    ExpectNear(mab, ma * mb);
    // Identity is neutral on either side.
    D3DXQUATERNION id, r;
    D3DXQuaternionIdentity(&id);
    D3DXQuaternionMultiply(&r, &id, &a);
    EXPECT_TRUE(r == a);
}

TEST(Maths, VectorHelpers) {
    D3DXVECTOR3 zero(0, 0, 0), out(9, 9, 9);
    // A zero vector has no direction; the result must be zero rather than the NaN of a division by
    // length 0.
    D3DXVec3Normalize(&out, &zero);
    EXPECT_TRUE(out == zero);
    D3DXVECTOR3 v(3, 0, 4);
    D3DXVec3Normalize(&out, &v);
    EXPECT_NEAR(out.x, 0.6f, 1e-7f);
    EXPECT_NEAR(out.z, 0.8f, 1e-7f);
    EXPECT_EQ(D3DXVec3Length(&v), 5.0f);
    D3DXVECTOR3 x(1, 0, 0), y(0, 1, 0), z;
    D3DXVec3Cross(&z, &x, &y);
    EXPECT_TRUE(z == D3DXVECTOR3(0, 0, 1));

    // TransformCoord divides by w; TransformNormal ignores translation.
    D3DXMATRIX m = Rows({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 1, 1, 2});
    D3DXVECTOR3 p(1, 2, 3), r;
    D3DXVec3TransformCoord(&r, &p, &m);
    // Before the division the point is (3, 5, 7) with w = 2. The normal below gets neither the
    // added 1 nor the division.
    EXPECT_TRUE(r == D3DXVECTOR3(1.5f, 2.5f, 3.5f));
    D3DXVec3TransformNormal(&r, &p, &m);
    EXPECT_TRUE(r == D3DXVECTOR3(2, 4, 6));
}
