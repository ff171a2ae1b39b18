/*
 * Projects vertices to pixel coordinates once, then sorts the triangles of an index list into
 * front-facing, facing away and outside the view, summing the area of the first group. Project
 * stores the vertices, their count and the screen size; Count only reads them, so Project has to
 * run first, and again after a change of positions, matrices or size. Measure does both steps for
 * a whole list.
 */
#include "tools/model-geometry/triangle_stats.h"

#include <algorithm>

namespace {

// Row vector times matrix in single precision.
D3DXVECTOR4 Transform(const D3DXVECTOR4& v, const D3DXMATRIX& m) {
    return D3DXVECTOR4{v.x * m._11 + v.y * m._21 + v.z * m._31 + v.w * m._41,
                       v.x * m._12 + v.y * m._22 + v.z * m._32 + v.w * m._42,
                       v.x * m._13 + v.y * m._23 + v.z * m._33 + v.w * m._43,
                       v.x * m._14 + v.y * m._24 + v.z * m._34 + v.w * m._44};
}

} // namespace

ScreenTriangles& ScreenTriangles::operator+=(const ScreenTriangles& other) {
    Front += other.Front;
    AreaSum += other.AreaSum;
    FacingAway += other.FacingAway;
    OutsideView += other.OutsideView;
    // Taken from the sums, not the two means: one triangle of area 10 and three totalling 6 give
    // 16 / 4 = 4.
    MeanArea = Front ? AreaSum / static_cast<double>(Front) : 0.0;
    return *this;
}

ScreenTriangles TriangleMeter::Measure(const std::vector<D3DXVECTOR3>& positions,
                                       const std::vector<uint32_t>& indices, const D3DXMATRIX& view,
                                       const D3DXMATRIX& projection, uint32_t width,
                                       uint32_t height) {
    Project(positions, view, projection, width, height);
    return Count(indices.data(), indices.size());
}

void TriangleMeter::Project(const std::vector<D3DXVECTOR3>& positions, const D3DXMATRIX& view,
                            const D3DXMATRIX& projection, uint32_t width, uint32_t height) {
    Width = width;
    Height = height;
    const double halfWidth = 0.5 * width, halfHeight = 0.5 * height;
    // Entries past this count may be left from an earlier call; Count skips triangles that index
    // them.
    ProjectedCount = std::min(positions.size(), Projected.size());
    for (size_t i = 0; i < ProjectedCount; ++i) {
        const D3DXVECTOR3& p = positions[i];
        const D3DXVECTOR4 clip =
            Transform(Transform(D3DXVECTOR4{p.x, p.y, p.z, 1.0f}, view), projection);
        Vertex& v = Projected[i];
        // Direct3D's clip volume starts at z = 0; w > 0 then follows from the
        // projection, but is tested too so that no division by w <= 0 counts.
        v.InFront = clip.z >= 0.0f && clip.w > 0.0f;
        v.PastFar = clip.z > clip.w;
        // The 1.0 only keeps the division defined: Count rejects a triangle with such a vertex
        // before reading X or Y.
        const double w = v.InFront ? clip.w : 1.0;
        v.X = (clip.x / w + 1.0) * halfWidth;
        v.Y = (1.0 - clip.y / w) * halfHeight;
    }
}

ScreenTriangles TriangleMeter::Count(const uint32_t* indices, size_t indexCount) const {
    const size_t count = ProjectedCount;
    ScreenTriangles result;
    for (size_t t = 0; t + 2 < indexCount; t += 3) {
        // Such a triangle enters no tally, so the three counts can add up to less than the list's
        // triangles.
        if (indices[t] >= count || indices[t + 1] >= count || indices[t + 2] >= count) continue;
        const Vertex& a = Projected[indices[t]];
        const Vertex& b = Projected[indices[t + 1]];
        const Vertex& c = Projected[indices[t + 2]];
        if (!a.InFront || !b.InFront || !c.InFront || (a.PastFar && b.PastFar && c.PastFar)) {
            ++result.OutsideView;
            continue;
        }
        // y points down: clockwise on screen, Direct3D's front face, is positive.
        const double twiceArea = (b.X - a.X) * (c.Y - a.Y) - (c.X - a.X) * (b.Y - a.Y);
        // Corners (0,0), (4,0), (0,4) give 16, an area of 8; swapping two gives -16. Tested before
        // the screen bounds, so a back face off screen counts here.
        if (twiceArea <= 0.0) {
            ++result.FacingAway;
            continue;
        }
        const double left = std::min({a.X, b.X, c.X}), right = std::max({a.X, b.X, c.X});
        const double top = std::min({a.Y, b.Y, c.Y}), bottom = std::max({a.Y, b.Y, c.Y});
        // Boxes that only touch a border are outside; a partly visible triangle keeps its whole
        // area.
        if (right <= 0.0 || left >= Width || bottom <= 0.0 || top >= Height) {
            ++result.OutsideView;
            continue;
        }
        ++result.Front;
        result.AreaSum += 0.5 * twiceArea;
    }
    if (result.Front) result.MeanArea = result.AreaSum / static_cast<double>(result.Front);
    return result;
}
