// Turning, centring and scaling the converted model.
#include "tools/sdkmesh-convert/obj_model.h"

#include <algorithm>
#include <cmath>

namespace objconvert {

void TransformModel(ObjModel& model, float rotateYDegrees, float rotateXDegrees, float fitSize) {
    const double toRadians = 3.14159265358979323846 / 180.0;
    const float cy = float(std::cos(rotateYDegrees * toRadians));
    const float sy = float(std::sin(rotateYDegrees * toRadians));
    const float cx = float(std::cos(rotateXDegrees * toRadians));
    const float sx = float(std::sin(rotateXDegrees * toRadians));
    for (Vertex& v : model.Vertices) {
        float* p = v.Position;
        // Row vector times the rotation about y, then about x (D3DX layout).
        const float x = p[0] * cy + p[2] * sy;
        const float z = -p[0] * sy + p[2] * cy;
        const float y = p[1];
        p[0] = x;
        p[1] = y * cx - z * sx;
        p[2] = y * sx + z * cx;
    }
    if (fitSize <= 0 || model.Vertices.empty()) return;

    float lo[3], hi[3];
    for (int a = 0; a < 3; ++a)
        lo[a] = hi[a] = model.Vertices[0].Position[a];
    for (const Vertex& v : model.Vertices)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], v.Position[a]);
            hi[a] = std::max(hi[a], v.Position[a]);
        }
    const float largest = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    const float scale = largest > 0 ? fitSize / largest : 1.0f;
    for (Vertex& v : model.Vertices)
        for (int a = 0; a < 3; ++a)
            v.Position[a] = (v.Position[a] - (lo[a] + hi[a]) * 0.5f) * scale;
}

} // namespace objconvert
