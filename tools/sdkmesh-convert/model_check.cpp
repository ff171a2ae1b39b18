/*
 * Tests a finished model in an order where later steps lean on earlier ones: indices are known to
 * be in range before the area test reads vertices through them. The first violation fills `error`
 * and ends the check, while flat triangles are counted to the end, because only their share
 * decides between a warning and a refusal. The model itself is never changed.
 */
#include "tools/sdkmesh-convert/model_check.h"

#include <cmath>

namespace objconvert {

namespace {

bool Finite(const float* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Twice the area, squared, in double precision.
bool ZeroArea(const float* a, const float* b, const float* c) {
    const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    // The cross product of two edges, zero when corners coincide or lie on one line. Edges of
    // 1e-30 show why it is done in double: their product, 1e-60, would underflow to 0 in float.
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                         u[0] * v[1] - u[1] * v[0]};
    return n[0] == 0 && n[1] == 0 && n[2] == 0;
}

} // namespace

bool CheckModel(const ObjModel& model, std::vector<std::string>& warnings, std::string& error) {
    auto fail = [&](const std::string& message) {
        error = message;
        return false;
    };
    const size_t vertexCount = model.Vertices.size();
    // Also keeps the area test at the end meaningful: with no triangles, 0 flat of 0 would count
    // as all.
    if (model.Indices.empty()) return fail("no triangles");
    if (model.Indices.size() % 3 != 0)
        return fail(std::to_string(model.Indices.size()) + " indices are no whole triangles");
    for (size_t v = 0; v < vertexCount; ++v)
        if (!Finite(model.Vertices[v].Position, 3) || !Finite(model.Vertices[v].TexCoord, 2))
            return fail("vertex " + std::to_string(v + 1) +
                        " has a coordinate that is not a finite number");
    for (size_t i = 0; i < model.Indices.size(); ++i)
        if (model.Indices[i] >= vertexCount)
            return fail("index " + std::to_string(i) + " names vertex " +
                        std::to_string(uint64_t(model.Indices[i]) + 1) + " of " +
                        std::to_string(vertexCount));
    uint64_t next = 0;
    for (size_t s = 0; s < model.Subsets.size(); ++s) {
        const SubsetInfo& subset = model.Subsets[s];
        const std::string name = "subset " + std::to_string(s + 1);
        // The order of the tests matters: once FirstIndex equals `next`, which never exceeds the
        // index count, the subtraction cannot wrap. With 12 indices, runs (0, 6) and (6, 6) move
        // `next` to 6 and then 12; a second run starting at 3 is refused.
        if (subset.FirstIndex != next || subset.IndexCount % 3 != 0 ||
            subset.IndexCount > model.Indices.size() - subset.FirstIndex)
            return fail(name + " is not the run of whole triangles after the one before it");
        // -1 stands for no material. Messages count from one, so index 3 among 3 materials reads
        // "material 4 of 3".
        if (subset.Material < -1 || subset.Material >= int(model.Materials.size()))
            return fail(name + " names material " + std::to_string(subset.Material + 1) +
                        " of " + std::to_string(model.Materials.size()));
        next += subset.IndexCount;
    }
    if (next != model.Indices.size()) return fail("the subsets do not cover every triangle");
    for (size_t m = 0; m < model.Materials.size(); ++m) {
        const int t = model.Materials[m].EmbeddedTexture;
        if (t < -1 || t >= int(model.Textures.size()))
            return fail("material " + std::to_string(m + 1) + " names embedded texture " +
                        std::to_string(t + 1) + " of " + std::to_string(model.Textures.size()));
    }

    const size_t triangles = model.Indices.size() / 3;
    size_t flat = 0;
    for (size_t t = 0; t < triangles; ++t) {
        const uint32_t* i = &model.Indices[3 * t];
        flat += ZeroArea(model.Vertices[i[0]].Position, model.Vertices[i[1]].Position,
                         model.Vertices[i[2]].Position);
    }
    if (flat == triangles)
        return fail("every triangle has zero area (" + std::to_string(triangles) +
                    "): nothing would be drawn");
    if (flat > 0)
        warnings.push_back(std::to_string(flat) + " of " + std::to_string(triangles) +
                           " triangles have zero area");
    return true;
}

} // namespace objconvert
