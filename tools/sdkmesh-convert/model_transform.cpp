// Turning, centring and scaling the converted model. The arithmetic is done
// in double precision, each step rounded to float as long as its result fits
// a float: so models of ordinary size get exactly the positions float
// arithmetic always gave them (the default model's among them, bit for bit),
// while coordinates near the float limit no longer overflow on the way to a
// result that fits. A final position beyond the float range is refused.
#include "tools/sdkmesh-convert/obj_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace objconvert {

namespace {

// The step's result at float precision, unless that would overflow.
double F(double v) {
    const float f = float(v);
    return std::isfinite(f) ? double(f) : v;
}

} // namespace

void TurnZUp(ObjModel& model) {
    // In the file's right-handed frame (x, y, z) -> (x, z, -y); between the
    // mirrors of z that is (x, y, z) -> (x, -z, y) here. Exact: no rounding.
    for (Vertex& v : model.Vertices) {
        const float y = v.Position[1], z = v.Position[2];
        v.Position[1] = -z;
        v.Position[2] = y;
    }
}

bool TransformModel(ObjModel& model, float rotateYDegrees, float rotateXDegrees, float fitSize,
                    std::string& error, double* appliedScale) {
    if (appliedScale) *appliedScale = 1.0;
    const bool rotate = rotateYDegrees != 0 || rotateXDegrees != 0;
    if ((!rotate && fitSize <= 0) || model.Vertices.empty()) return true;

    std::vector<std::array<double, 3>> points(model.Vertices.size());
    const double toRadians = 3.14159265358979323846 / 180.0;
    const double cy = F(std::cos(rotateYDegrees * toRadians));
    const double sy = F(std::sin(rotateYDegrees * toRadians));
    const double cx = F(std::cos(rotateXDegrees * toRadians));
    const double sx = F(std::sin(rotateXDegrees * toRadians));
    for (size_t i = 0; i < points.size(); ++i) {
        const float* p = model.Vertices[i].Position;
        if (!rotate) {
            points[i] = {p[0], p[1], p[2]};
            continue;
        }
        // Row vector times the rotation about y, then about x (D3DX layout).
        const double x = F(F(p[0] * cy) + F(p[2] * sy));
        const double z = F(F(-p[0] * sy) + F(p[2] * cy));
        const double y = p[1];
        points[i] = {x, F(F(y * cx) - F(z * sx)), F(F(y * sx) + F(z * cx))};
    }
    if (fitSize > 0) {
        std::array<double, 3> lo = points[0], hi = points[0];
        for (const auto& p : points)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], p[a]);
                hi[a] = std::max(hi[a], p[a]);
            }
        const double largest = std::max({F(hi[0] - lo[0]), F(hi[1] - lo[1]), F(hi[2] - lo[2])});
        const double scale = largest > 0 ? F(fitSize / largest) : 1.0;
        if (appliedScale) *appliedScale = scale;
        double centre[3];
        for (int a = 0; a < 3; ++a)
            centre[a] = F(F(lo[a] + hi[a]) * 0.5);
        for (auto& p : points)
            for (int a = 0; a < 3; ++a)
                p[a] = F(F(p[a] - centre[a]) * scale);
    }
    for (size_t i = 0; i < points.size(); ++i) {
        float* out = model.Vertices[i].Position;
        for (int a = 0; a < 3; ++a) {
            out[a] = float(points[i][a]);
            if (!std::isfinite(out[a])) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "vertex %zu comes out at (%g, %g, %g), beyond the float range", i + 1,
                              points[i][0], points[i][1], points[i][2]);
                error = text;
                return false;
            }
        }
    }
    return true;
}

} // namespace objconvert
