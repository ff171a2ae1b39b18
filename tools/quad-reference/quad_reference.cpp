// The rasteriser follows Direct3D 11's rules as the GPU applies them: vertex
// positions snapped to 1/256 pixel, coverage decided at pixel centres by exact
// integer edge functions with the top-left rule, depth interpolated linearly
// in screen space from each vertex's z / w.
#include "tools/quad-reference/quad_reference.h"

#include "tools/json/json_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quadref {

namespace {

constexpr int64_t kSubPixels = 256; // 8-bit sub-pixel precision

// Sample positions from the pixel centre, in 1/256 pixel: the centre alone,
// or Direct3D's standard four-sample pattern (given in 1/16 pixel).
constexpr int64_t kCentre[1][2] = {{0, 0}};
constexpr int64_t kStandardFour[4][2] = {{-32, -96}, {96, -32}, {-96, 32}, {32, 96}};
// The farthest any sample lies from its pixel's centre, in x or y.
constexpr int64_t kSampleReach = 96;

struct Clip {
    float x, y, z, w;
    float u = 0, v = 0;
};

// One output component of a row vector times a matrix, summed from the last
// row up: the order in which the CPU driver evaluates the shader's mul, which
// decides the last bit of a vertex position and so, now and then, its
// sub-pixel snapping.
float RowTimesColumn(const float (&v)[4], const D3DXMATRIX& m, int j) {
    float sum = v[3] * m.m[3][j];
    sum = v[2] * m.m[2][j] + sum;
    sum = v[1] * m.m[1][j] + sum;
    return v[0] * m.m[0][j] + sum;
}

Clip Transform(const D3DXVECTOR3& p, const D3DXMATRIX& view, const D3DXMATRIX& projection) {
    // Two steps, as the vertex shader's mul(mul(float4(p, 1), View), Projection).
    const float in[4] = {p.x, p.y, p.z, 1.0f};
    float v[4], c[4];
    for (int j = 0; j < 4; ++j)
        v[j] = RowTimesColumn(in, view, j);
    for (int j = 0; j < 4; ++j)
        c[j] = RowTimesColumn(v, projection, j);
    return {c[0], c[1], c[2], c[3], 0.0f, 0.0f};
}

// A clip plane: a vertex is inside when x a + y b + z c + w d >= 0.
struct Plane {
    float a, b, c, d;
    float Distance(const Clip& v) const { return v.x * a + v.y * b + v.z * c + v.w * d; }
};

// Direct3D: only the near (z >= 0) and far (z <= w) planes make new
// primitives; x and y are left to the guard band. Ours keeps x / w and y / w
// within 16, so that fixed-point products stay far from overflow; a wider
// band changes nothing for triangles that do not reach that far off screen.
const Plane kDirect3DPlanes[] = {
    {0, 0, 1, 0}, {0, 0, -1, 1}, {-1, 0, 0, 16}, {1, 0, 0, 16}, {0, -1, 0, 16}, {0, 1, 0, 16},
};
// The CPU driver: every plane of the view volume, x and y at the viewport's
// edges, in its order (right, left, top, bottom, near, far).
const Plane kViewVolumePlanes[] = {
    {-1, 0, 0, 1}, {1, 0, 0, 1}, {0, -1, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 0}, {0, 0, -1, 1},
};

// Sutherland-Hodgman over the planes some vertex is outside of, in order.
// A new vertex is interpolated from the outside vertex towards the inside
// one; a vertex exactly on a plane next to an inside one is repeated, which
// only makes an empty triangle.
std::vector<Clip> ClipPolygon(const Clip (&tri)[3], const Plane* planes, unsigned outsideMask) {
    std::vector<Clip> poly(tri, tri + 3), next;
    for (int k = 0; k < 6 && poly.size() >= 3; ++k) {
        if (!(outsideMask & (1u << k))) continue;
        next.clear();
        for (size_t i = 0; i < poly.size(); ++i) {
            const Clip& a = poly[i];
            const Clip& b = poly[(i + 1) % poly.size()];
            float da = planes[k].Distance(a), db = planes[k].Distance(b);
            if (da >= 0) next.push_back(a);
            if (da * db <= 0.0f && da - db != 0.0f) {
                const Clip& out = db < 0 ? b : a;
                const Clip& in = db < 0 ? a : b;
                float dOut = db < 0 ? db : da, dIn = db < 0 ? da : db;
                float t = dOut / (dOut - dIn);
                next.push_back({out.x + t * (in.x - out.x), out.y + t * (in.y - out.y),
                                out.z + t * (in.z - out.z), out.w + t * (in.w - out.w),
                                out.u + t * (in.u - out.u), out.v + t * (in.v - out.v)});
            }
        }
        poly.swap(next);
    }
    return poly;
}

// A triangle set up for rasterisation: snapped screen positions in 1/256
// pixel (y down) and depth per vertex.
struct Setup {
    int64_t x[3], y[3];
    float z[3];
    double invW[3], uw[3], vw[3]; // 1 / w and the texture coordinates over w, per vertex
    int64_t area;                 // twice the signed area; > 0 once set up (a back face's turned)
    bool backFace;
    bool topLeft[3];            // edge k runs from vertex k to vertex (k + 1) % 3
    int minX, maxX, minY, maxY; // pixels whose centres may be covered, inside the target
    uint32_t subset;            // of the triangle it comes from
};

int64_t FloorDiv(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

bool MakeSetup(const Clip (&v)[3], uint32_t width, uint32_t height, bool twoSided, int64_t reach,
               Setup* s) {
    const float halfW = float(width) * 0.5f, halfH = float(height) * 0.5f;
    for (int k = 0; k < 3; ++k) {
        if (!(v[k].w > 0)) return false;
        float inv = 1.0f / v[k].w;
        float sx = v[k].x * inv * halfW + halfW;
        float sy = v[k].y * inv * -halfH + halfH;
        s->x[k] = (int64_t)std::nearbyint(double(sx) * kSubPixels);
        s->y[k] = (int64_t)std::nearbyint(double(sy) * kSubPixels);
        s->z[k] = std::clamp(v[k].z * inv, 0.0f, 1.0f);
        s->invW[k] = 1.0 / double(v[k].w);
        s->uw[k] = double(v[k].u) * s->invW[k];
        s->vw[k] = double(v[k].v) * s->invW[k];
    }
    s->area = (s->x[1] - s->x[0]) * (s->y[2] - s->y[0]) - (s->y[1] - s->y[0]) * (s->x[2] - s->x[0]);
    s->backFace = s->area < 0;
    if (s->backFace && twoSided) {
        // The same triangle wound the other way: the edges and so the fill
        // rule's decisions stay those of the triangle on screen.
        std::swap(s->x[1], s->x[2]);
        std::swap(s->y[1], s->y[2]);
        std::swap(s->z[1], s->z[2]);
        std::swap(s->invW[1], s->invW[2]);
        std::swap(s->uw[1], s->uw[2]);
        std::swap(s->vw[1], s->vw[2]);
        s->area = -s->area;
    }
    if (s->area <= 0) return false; // back face or degenerate after snapping
    for (int k = 0; k < 3; ++k) {
        int n = (k + 1) % 3;
        int64_t dx = s->x[n] - s->x[k], dy = s->y[n] - s->y[k];
        // Clockwise with y down: a top edge runs to the right, a left edge runs up.
        s->topLeft[k] = (dy == 0 && dx > 0) || dy < 0;
    }
    int64_t loX = std::min({s->x[0], s->x[1], s->x[2]}),
            hiX = std::max({s->x[0], s->x[1], s->x[2]});
    int64_t loY = std::min({s->y[0], s->y[1], s->y[2]}),
            hiY = std::max({s->y[0], s->y[1], s->y[2]});
    // Pixels with a sample (p * 256 + 128, give or take reach) within [lo, hi].
    int64_t x0 = -FloorDiv(-(loX - kSubPixels / 2 - reach), kSubPixels),
            x1 = FloorDiv(hiX - kSubPixels / 2 + reach, kSubPixels);
    int64_t y0 = -FloorDiv(-(loY - kSubPixels / 2 - reach), kSubPixels),
            y1 = FloorDiv(hiY - kSubPixels / 2 + reach, kSubPixels);
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    x1 = std::min<int64_t>(x1, int64_t(width) - 1);
    y1 = std::min<int64_t>(y1, int64_t(height) - 1);
    if (x0 > x1 || y0 > y1) return false;
    s->minX = int(x0), s->maxX = int(x1), s->minY = int(y0), s->maxY = int(y1);
    return true;
}

// Coverage of pixel (px, py) at a sample offset from its centre in 1/256
// pixel and, when covered, the depth there (and, with uv, the
// perspective-correct texture coordinates).
bool Covers(const Setup& s, int px, int py, const int64_t (&offset)[2], float* depth,
            double* uv = nullptr) {
    const int64_t cx = int64_t(px) * kSubPixels + kSubPixels / 2 + offset[0];
    const int64_t cy = int64_t(py) * kSubPixels + kSubPixels / 2 + offset[1];
    int64_t e[3];
    for (int k = 0; k < 3; ++k) {
        int n = (k + 1) % 3;
        e[k] = (s.x[n] - s.x[k]) * (cy - s.y[k]) - (s.y[n] - s.y[k]) * (cx - s.x[k]);
        if (e[k] < 0 || (e[k] == 0 && !s.topLeft[k])) return false;
    }
    // e[1] weighs vertex 0 (the edge opposite it), e[2] vertex 1, e[0] vertex 2.
    double area = double(s.area);
    double z = double(s.z[0]) + (double(e[2]) / area) * (double(s.z[1]) - double(s.z[0])) +
               (double(e[0]) / area) * (double(s.z[2]) - double(s.z[0]));
    *depth = std::clamp(float(z), 0.0f, 1.0f);
    if (uv) {
        const double b1 = double(e[2]) / area, b2 = double(e[0]) / area, b0 = 1.0 - b1 - b2;
        const double invW = b0 * s.invW[0] + b1 * s.invW[1] + b2 * s.invW[2];
        uv[0] = (b0 * s.uw[0] + b1 * s.uw[1] + b2 * s.uw[2]) / invW;
        uv[1] = (b0 * s.vw[0] + b1 * s.vw[1] + b2 * s.vw[2]) / invW;
    }
    return true;
}

// The perspective-correct texture coordinates at pixel (px, py)'s centre,
// covered or not: a lane shaded per pixel reads them there even where only
// other samples of its pixel are covered.
void CentreTexCoord(const Setup& s, int px, int py, double* uv) {
    const int64_t cx = int64_t(px) * kSubPixels + kSubPixels / 2;
    const int64_t cy = int64_t(py) * kSubPixels + kSubPixels / 2;
    int64_t e[3];
    for (int k = 0; k < 3; ++k) {
        const int n = (k + 1) % 3;
        e[k] = (s.x[n] - s.x[k]) * (cy - s.y[k]) - (s.y[n] - s.y[k]) * (cx - s.x[k]);
    }
    const double area = double(s.area);
    const double b1 = double(e[2]) / area, b2 = double(e[0]) / area, b0 = 1.0 - b1 - b2;
    const double invW = b0 * s.invW[0] + b1 * s.invW[1] + b2 * s.invW[2];
    uv[0] = (b0 * s.uw[0] + b1 * s.uw[1] + b2 * s.uw[2]) / invW;
    uv[1] = (b0 * s.vw[0] + b1 * s.vw[1] + b2 * s.vw[2]) / invW;
}

const Material kOpaque{};

// Whether an alpha-tested material keeps the lane at these coordinates.
bool AlphaKept(const Material& m, const double* uv) {
    double alpha = m.BaseAlpha;
    if (!m.TextureAlpha.empty()) {
        const double u = uv[0] - std::floor(uv[0]), v = uv[1] - std::floor(uv[1]);
        const uint32_t x = std::min(uint32_t(u * m.TextureWidth), m.TextureWidth - 1);
        const uint32_t y = std::min(uint32_t(v * m.TextureHeight), m.TextureHeight - 1);
        alpha *= m.TextureAlpha[size_t(y) * m.TextureWidth + x] / 255.0;
    }
    return float(alpha) >= m.Cutoff;
}

} // namespace

Statistics ComputeStatistics(const Model& model, const D3DXMATRIX& view,
                             const D3DXMATRIX& projection, uint32_t width, uint32_t height,
                             ClipRules rules, Sampling sampling) {
    const Plane* planes = rules == ClipRules::ViewVolume ? kViewVolumePlanes : kDirect3DPlanes;
    const uint32_t samples = sampling.Samples == 4 ? 4 : 1;
    const int64_t(*offsets)[2] = samples == 4 ? kStandardFour : kCentre;
    const int64_t reach = samples == 4 ? kSampleReach : 0;
    Statistics st;
    st.Samples = samples;
    st.PerSample = sampling.PerSample && samples == 4;
    st.Width = width;
    st.Height = height;
    st.QuadWidth = width / 2;
    st.QuadHeight = height / 2;
    st.Quads.assign(size_t(st.QuadWidth) * st.QuadHeight, 0);
    uint32_t subsets = 1;
    for (uint32_t subset : model.TriangleSubsets)
        subsets = std::max(subsets, subset + 1);
    st.SubsetCounters.assign(subsets, {});
    st.SubsetLanes.assign(subsets, {});
    st.SubsetLiveSamples.assign(subsets, 0);
    auto materialOf = [&](uint32_t subset) -> const Material& {
        return subset < model.SubsetMaterials.size() ? model.SubsetMaterials[subset] : kOpaque;
    };
    if (width == 0 || height == 0) return st;

    std::vector<Clip> clip(model.Positions.size());
    for (size_t i = 0; i < clip.size(); ++i) {
        clip[i] = Transform(model.Positions[i], view, projection);
        if (i < model.TexCoords.size()) {
            clip[i].u = model.TexCoords[i][0];
            clip[i].v = model.TexCoords[i][1];
        }
    }

    // Triangles in draw order; a clipped triangle becomes a fan, each part a
    // primitive of its own, as the GPU's clipper emits them.
    std::vector<Setup> setups;
    setups.reserve(model.Indices.size() / 3);
    for (size_t t = 0; t + 2 < model.Indices.size(); t += 3) {
        uint32_t i0 = model.Indices[t], i1 = model.Indices[t + 1], i2 = model.Indices[t + 2];
        if (i0 >= clip.size() || i1 >= clip.size() || i2 >= clip.size()) continue;
        Clip tri[3] = {clip[i0], clip[i1], clip[i2]};
        unsigned outside = 0, everyOutside = 0x3F;
        for (const Clip& c : tri) {
            unsigned mask = 0;
            for (int k = 0; k < 6; ++k)
                if (planes[k].Distance(c) < 0) mask |= 1u << k;
            outside |= mask;
            everyOutside &= mask;
        }
        if (everyOutside) continue; // wholly outside one plane
        Setup s;
        s.subset = t / 3 < model.TriangleSubsets.size() ? model.TriangleSubsets[t / 3] : 0;
        const bool twoSided = (materialOf(s.subset).Flags & 2) != 0;
        if (!outside) {
            if (MakeSetup(tri, width, height, twoSided, reach, &s)) setups.push_back(s);
            continue;
        }
        std::vector<Clip> poly = ClipPolygon(tri, planes, outside);
        for (size_t k = 1; k + 1 < poly.size(); ++k) {
            Clip part[3] = {poly[0], poly[k], poly[k + 1]};
            if (MakeSetup(part, width, height, twoSided, reach, &s)) setups.push_back(s);
        }
    }

    // Pass 1: depth pre-pass, LESS_EQUAL, writes on, cleared to 1: a depth
    // per sample, pixel by pixel.
    std::vector<float> depth(size_t(width) * height * samples, 1.0f);
    std::vector<uint8_t> drawn(size_t(width) * height, 0);
    // Shaded per pixel (and at one sample), an alpha test at the pixel centre
    // decides every sample of the pixel; per sample, each sample's own.
    const bool testAtCentre = !st.PerSample;
    for (const Setup& s : setups) {
        const Material& m = materialOf(s.subset);
        if (m.Flags & 4) continue; // see-through: hides nothing
        for (int py = s.minY; py <= s.maxY; ++py)
            for (int px = s.minX; px <= s.maxX; ++px) {
                int centreKept = -1; // not yet tested
                for (uint32_t k = 0; k < samples; ++k) {
                    float z;
                    double uv[2];
                    if (!Covers(s, px, py, offsets[k], &z, uv)) continue;
                    if (m.Flags & 1) {
                        if (testAtCentre) {
                            if (centreKept < 0) {
                                CentreTexCoord(s, px, py, uv);
                                centreKept = AlphaKept(m, uv) ? 1 : 0;
                            }
                            if (!centreKept) continue;
                        } else if (!AlphaKept(m, uv)) {
                            continue;
                        }
                    }
                    size_t i = (size_t(py) * width + px) * samples + k;
                    if (z <= depth[i]) {
                        depth[i] = z;
                        drawn[size_t(py) * width + px] = 1;
                    }
                }
            }
    }
    for (uint8_t d : drawn)
        st.DrawnPixels += d;

    // Pass 2: per triangle and quad, the pixels covered that pass LESS_EQUAL
    // against the pre-pass depth. A quad with none is not shaded at all.
    // An alpha-tested live lane below the cutoff is counted, then discarded.
    // With several samples, per triangle and quad (and per sample index,
    // shaded per sample) the lanes with a sample covered that passes.
    const uint32_t invocationsPerQuad = st.PerSample ? samples : 1;
    for (const Setup& s : setups) {
        const Material& m = materialOf(s.subset);
        for (int qy = s.minY >> 1; qy <= s.maxY >> 1; ++qy)
            for (int qx = s.minX >> 1; qx <= s.maxX >> 1; ++qx)
                for (uint32_t invocation = 0; invocation < invocationsPerQuad; ++invocation) {
                    const uint32_t mask = st.PerSample ? 1u << invocation : (1u << samples) - 1;
                    uint32_t live = 0, discarded = 0, liveSamples = 0, discardedSamples = 0;
                    for (int lane = 0; lane < 4; ++lane) {
                        int px = qx * 2 + (lane & 1), py = qy * 2 + (lane >> 1);
                        if (px >= int(width) || py >= int(height)) continue;
                        uint32_t passing = 0;
                        bool kept = true;
                        for (uint32_t k = 0; k < samples; ++k) {
                            float z;
                            double uv[2];
                            if ((mask & (1u << k)) && Covers(s, px, py, offsets[k], &z, uv) &&
                                z <= depth[(size_t(py) * width + px) * samples + k]) {
                                if (passing++ == 0 && (m.Flags & 1)) {
                                    // Per sample the lane's one sample; per pixel the centre.
                                    if (testAtCentre) CentreTexCoord(s, px, py, uv);
                                    kept = AlphaKept(m, uv);
                                }
                            }
                        }
                        liveSamples += passing;
                        if (passing) {
                            ++live;
                            if (!kept) ++discarded, discardedSamples += passing;
                        }
                    }
                    if (live == 0) continue;
                    ++st.Counters[live - 1];
                    ++st.SubsetCounters[s.subset][live - 1];
                    st.LiveSamples += liveSamples;
                    st.SubsetLiveSamples[s.subset] += liveSamples;
                    for (LaneCounts* c : {&st.Lanes, &st.SubsetLanes[s.subset]}) {
                        c->DiscardedPixels += discarded;
                        c->DiscardedSamples += discardedSamples;
                        c->QuadsAllDiscarded += discarded == live;
                        if (s.backFace) c->BackFacePixels += live;
                    }
                    // A last odd column or row has no texel in the half-size textures.
                    if (uint32_t(qx) < st.QuadWidth && uint32_t(qy) < st.QuadHeight)
                        st.Quads[size_t(qy) * st.QuadWidth + qx] += PackQuad(1, live);
                }
    }
    return st;
}

uint64_t Statistics::QuadInvocations() const {
    return uint64_t(Counters[0]) + Counters[1] + Counters[2] + Counters[3];
}

uint64_t Statistics::LivePixels() const {
    return uint64_t(Counters[0]) + 2ull * Counters[1] + 3ull * Counters[2] + 4ull * Counters[3];
}

double Statistics::QuadEfficiency() const {
    uint64_t n = QuadInvocations();
    return n ? double(LivePixels() - Lanes.DiscardedPixels) / (4.0 * double(n)) : 0.0;
}

double Statistics::SampleEfficiency() const {
    const uint64_t n = QuadInvocations();
    const double perLane = PerSample ? 1.0 : double(Samples);
    return n ? double(LiveSamples - Lanes.DiscardedSamples) / (4.0 * double(n) * perLane) : 0.0;
}

double Statistics::Overshading() const {
    uint64_t live = LivePixels();
    return live ? 4.0 * double(QuadInvocations()) / double(live) : 0.0;
}

D3DXMATRIX FixedProjection(uint32_t width, uint32_t height) {
    const float angle = 0.39269909f; // pi / 8
    float c = float(std::cos(double(angle))), s = float(std::sin(double(angle)));
    float yScale = c / s;
    float aspect = float(width) / float(height);
    D3DXMATRIX m;
    for (auto& row : m.m)
        for (float& v : row)
            v = 0.0f;
    m._11 = yScale / aspect;
    m._22 = yScale;
    m._33 = 1.0000020f;
    m._34 = 1.0f;
    m._43 = -0.010000019f;
    return m;
}

D3DXMATRIX PixelProjection(uint32_t width, uint32_t height) {
    D3DXMATRIX m;
    for (auto& row : m.m)
        for (float& v : row)
            v = 0.0f;
    m._11 = 2.0f / float(width);
    m._22 = -2.0f / float(height);
    m._33 = 1.0f;
    m._41 = -1.0f;
    m._42 = 1.0f;
    m._44 = 1.0f;
    return m;
}

std::string ToJson(const Statistics& st) {
    // The capture tool's fields and number format; undefined ratios are null.
    const auto number = [](bool defined, double value) {
        return defined ? zvjson::Number("%.6g", value) : zvjson::Json();
    };
    zvjson::Json out;
    out["width"] = st.Width;
    out["height"] = st.Height;
    out["counters"] = st.Counters;
    out["quad_invocations"] = st.QuadInvocations();
    out["live_pixels"] = st.LivePixels();
    out["quad_efficiency"] = number(st.QuadInvocations() > 0, st.QuadEfficiency());
    out["overshading"] = number(st.LivePixels() > 0, st.Overshading());
    out["discarded_pixels"] = st.Lanes.DiscardedPixels;
    out["quads_all_discarded"] = st.Lanes.QuadsAllDiscarded;
    out["back_face_pixels"] = st.Lanes.BackFacePixels;
    out["msaa"] = st.Samples;
    out["shading"] = st.PerSample ? "sample" : "pixel";
    out["live_samples"] = st.LiveSamples;
    out["discarded_samples"] = st.Lanes.DiscardedSamples;
    out["sample_efficiency"] = number(st.QuadInvocations() > 0, st.SampleEfficiency());
    // Subset by subset, by subset number, when there are several.
    if (st.SubsetCounters.size() > 1) out["subset_counters"] = st.SubsetCounters;
    return zvjson::Dump(out);
}

uint64_t RoundedRatio(uint64_t a, uint64_t b, unsigned decimals) {
    unsigned __int128 n = a;
    for (unsigned i = 0; i < decimals; ++i)
        n *= 10;
    return uint64_t((2 * n + b) / (2 * (unsigned __int128)b));
}

} // namespace quadref
