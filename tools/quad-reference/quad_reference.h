// A CPU rasteriser with Direct3D 11's rules that computes the same quad
// statistics the statistics pass of Zivivev.fx gathers on the GPU: the four
// counters (quad invocations with 1, 2, 3 and 4 live pixels) and, per screen
// quad, the invocations and live pixels packed as in StatsTexture1.
#pragma once

#include "platform/d3dx/d3dx_math.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quadref {

// How a subset's material is drawn, with the bits of the SDKMESH material
// modes: 1 alpha-tested, 2 two-sided, 4 see-through (not in the pre-pass).
struct Material {
    uint8_t Flags = 0;
    float Cutoff = 0.5f;
    float BaseAlpha = 1.0f;
    // The texture's alpha, 8 bits a texel, row by row, sampled at the nearest
    // texel with the coordinates repeating; empty: alpha 1. (The GPU filters
    // linearly: the two agree exactly on textures of one alpha.)
    uint32_t TextureWidth = 0, TextureHeight = 0;
    std::vector<uint8_t> TextureAlpha;
};

// A model in its file coordinates: a triangle list.
struct Model {
    std::vector<D3DXVECTOR3> Positions;
    std::vector<uint32_t> Indices;
    // The subset of each triangle (a number of the caller's); empty: all 0.
    std::vector<uint32_t> TriangleSubsets;
    // Texture coordinates per vertex (top-left origin); empty: all 0.
    std::vector<std::array<float, 2>> TexCoords;
    // The material of each subset number; a subset past the end is opaque
    // and one-sided.
    std::vector<Material> SubsetMaterials;
};

// Beyond the histogram: what alpha tests and back faces did.
struct LaneCounts {
    uint64_t DiscardedPixels = 0;   // live lanes that discarded
    uint64_t QuadsAllDiscarded = 0; // quad invocations whose every live lane discarded
    uint64_t BackFacePixels = 0;    // live lanes of back faces
    // The live samples of the lanes that discarded (at one sample, the
    // discarded pixels).
    uint64_t DiscardedSamples = 0;
};

// The per-quad word of StatsTexture1: invocations in the high 16 bits, live
// pixels in the low 16 bits.
constexpr uint32_t PackQuad(uint32_t invocations, uint32_t livePixels) {
    return (invocations << 16) + livePixels;
}
constexpr uint32_t QuadInvocationsOf(uint32_t packed) {
    return packed >> 16;
}
constexpr uint32_t QuadLivePixelsOf(uint32_t packed) {
    return packed & 0xFFFFu;
}

struct Statistics {
    uint32_t Width = 0, Height = 0;         // the render target
    uint32_t QuadWidth = 0, QuadHeight = 0; // the statistics textures: half size, rounded down
    // Counters[k - 1]: quad invocations with k live pixels.
    std::array<uint32_t, 4> Counters{};
    // QuadWidth x QuadHeight words, row by row, packed with PackQuad.
    std::vector<uint32_t> Quads;
    // Pixels that passed the depth pre-pass (depth below the cleared 1.0 or equal).
    uint64_t DrawnPixels = 0;
    // The counters of each subset (by its number): the depth pre-pass of the
    // whole model, each subset's quads counted on their own.
    std::vector<std::array<uint32_t, 4>> SubsetCounters;
    LaneCounts Lanes;
    std::vector<LaneCounts> SubsetLanes; // by subset number, as SubsetCounters
    // Samples of the live lanes: covered and passing the depth test (at one
    // sample, the live pixels); the frame's and each subset's.
    uint64_t LiveSamples = 0;
    std::vector<uint64_t> SubsetLiveSamples;
    uint32_t Samples = 1;   // of the targets
    bool PerSample = false; // shaded once per sample

    uint64_t QuadInvocations() const;
    uint64_t LivePixels() const;
    // kept (live, not discarded) pixels / (4 x quad invocations); 0 when
    // nothing was shaded.
    double QuadEfficiency() const;
    // lanes shaded per live pixel, 4 x quad invocations / live pixels; 0 when nothing was shaded.
    double Overshading() const;
    // kept (live, not discarded) samples / (4 x quad invocations x samples a
    // lane shades: all of its pixel's per pixel, one per sample); 0 when
    // nothing was shaded.
    double SampleEfficiency() const;
    uint32_t QuadAt(uint32_t x, uint32_t y) const { return Quads[size_t(y) * QuadWidth + x]; }
};

// Where clipping makes new primitives. Each part of a clipped triangle is a
// primitive of its own and shades its quads on its own, so the choice shows
// in the counters along the parts' shared edges.
enum class ClipRules {
    // Direct3D hardware: the near (z = 0) and far (z = w) planes only; x and
    // y are left to the guard band.
    Direct3D,
    // Mesa's CPU driver: also the viewport's four edges, so every triangle
    // that crosses the edge of the screen is split.
    ViewVolume,
};

// The frame's statistics with the renderer's states: vertices transformed as
// the vertex shader does, mul(mul(position, view), projection) in single
// precision; clipping by the rules given, a clipped polygon split into a fan
// from its first vertex; a full-size viewport with y pointing down; 8-bit
// sub-pixel snapping; the top-left rule at pixel centres; counter-clockwise
// triangles culled (but those of two-sided materials, rasterised by the same
// rules); a depth pre-pass with LESS_EQUAL against a depth cleared to 1 (no
// see-through material, no alpha-tested lane below its cutoff), then the
// statistics pass with LESS_EQUAL against that depth and no writes, where
// an alpha-tested live lane below the cutoff is counted and discarded. Depth is compared in single
// precision, not at the depth buffer's 24 bits: surfaces of different triangles closer than that
// may differ.
//
// Multisampling: 1 sample at the pixel centre, or 4 at Direct3D's standard
// positions, (-2, -6), (6, -2), (-6, 2) and (2, 6) sixteenths of a pixel from
// the centre for samples 0 to 3. Coverage (with the top-left rule) and depth
// are decided per sample, the depth buffer holds one depth per sample. Per
// pixel, a lane is live when any of its pixel's samples is covered and
// passes; per sample, a quad invocation is 2 x 2 pixels of one sample index,
// and a lane is live when its own sample is covered and passes. An alpha
// test is taken at the pixel centre per pixel (it decides all of the pixel's
// samples, in both passes), at the lane's own sample per sample.
struct Sampling {
    uint32_t Samples = 1; // 1 or 4
    bool PerSample = false;
};
Statistics ComputeStatistics(const Model& model, const D3DXMATRIX& view,
                             const D3DXMATRIX& projection, uint32_t width, uint32_t height,
                             ClipRules rules = ClipRules::Direct3D, Sampling sampling = {});

// The renderer's fixed projection for a client size, as a row-vector matrix
// (not transposed).
D3DXMATRIX FixedProjection(uint32_t width, uint32_t height);

// A projection that maps x, y in pixels (y down) and z in [0, 1] straight to
// the screen: synthetic scenes place their vertices exactly with it.
D3DXMATRIX PixelProjection(uint32_t width, uint32_t height);

// The frame's statistics as the capture tool prints them, one JSON object;
// with several subsets also "subset_counters", one array of four per subset.
std::string ToJson(const Statistics& statistics);

// round(a x 10^decimals / b), halves rounded up, in exact integer arithmetic:
// the digits the picture shows (efficiency, overshading, shares) are made
// with the same rule in the pixel shader. b must not be 0.
uint64_t RoundedRatio(uint64_t a, uint64_t b, unsigned decimals);

} // namespace quadref
