// How large the model's triangles are on screen: the triangles that can
// reach the screen and their mean projected area, from the vertices alone,
// and where the others went.
#pragma once

#include "platform/d3dx/d3dx_math.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct ScreenTriangles {
    // Front-facing, non-degenerate, wholly in front of the near plane, with a
    // projected bounding box that overlaps the screen.
    uint64_t Front = 0;
    // Their mean projected area in pixels, unclipped; 0 when there is none.
    double MeanArea = 0.0;
    double AreaSum = 0.0;
    // The others: back faces and triangles seen edge-on (no area on screen),
    // and those not wholly between the near and far planes or off the screen.
    uint64_t FacingAway = 0;
    uint64_t OutsideView = 0;

    // Sums of several ranges of triangles.
    ScreenTriangles& operator+=(const ScreenTriangles& other);
};

// Projects positions with mul(mul(p, view), projection) in single precision,
// as the vertex shader does, into a scratch array that is sized once, and
// measures the triangles of the list `indices`.
class TriangleMeter {
  public:
    explicit TriangleMeter(size_t vertexCount) : Projected(vertexCount) {}

    ScreenTriangles Measure(const std::vector<D3DXVECTOR3>& positions,
                            const std::vector<uint32_t>& indices, const D3DXMATRIX& view,
                            const D3DXMATRIX& projection, uint32_t width, uint32_t height);

    // The same in two steps: the vertices once, then any ranges of a list.
    void Project(const std::vector<D3DXVECTOR3>& positions, const D3DXMATRIX& view,
                 const D3DXMATRIX& projection, uint32_t width, uint32_t height);
    ScreenTriangles Count(const uint32_t* indices, size_t indexCount) const;

  private:
    struct Vertex {
        double X, Y;  // pixels, y down
        bool InFront; // on or in front of the near plane
        bool PastFar; // beyond the far plane
    };
    std::vector<Vertex> Projected;
    size_t ProjectedCount = 0;
    uint32_t Width = 0, Height = 0;
};
