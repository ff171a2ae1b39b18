// How a material is drawn: alpha-tested (cut-out), see-through, two-sided.
// The modes live in a part of the material record that the format's readers
// skip (the material-instance path at byte 100, which this program never
// uses): an empty path (a 0 byte first), then a tag and the modes, so a file
// that has them reads as any other, and a file without them is all opaque.
#pragma once

#include "mesh/sdkmesh_records.h"

#include <cmath>
#include <cstdint>
#include <cstring>

inline constexpr size_t MaterialModesOffset = 100;
inline constexpr char MaterialModesTag[8] = {0, 'z', 'v', 'm', 'o', 'd', 'e', '1'};

enum MaterialModeFlags : uint8_t {
    MaterialAlphaTested = 1, // pixels below AlphaCutoff are discarded, in both passes
    MaterialTwoSided = 2,    // back faces drawn, in both passes
    MaterialSeeThrough = 4,  // left out of the depth pre-pass (blended: it hides nothing)
};

struct MaterialModes {
    uint8_t Flags = 0;
    float AlphaCutoff = 0.5f; // of alpha = BaseAlpha x the TextureFile0 texture's alpha
    float BaseAlpha = 1.0f;
};

// The stored bytes: tag, flags, three zero bytes, cutoff, base alpha.
struct MaterialModesRecord {
    char Tag[8];
    uint8_t Flags;
    uint8_t Zero[3];
    float AlphaCutoff;
    float BaseAlpha;
};
static_assert(sizeof(MaterialModesRecord) == 20);
static_assert(MaterialModesOffset + sizeof(MaterialModesRecord) <= sizeof(MaterialRecord::Unread0));

inline void WriteMaterialModes(MaterialRecord& material, const MaterialModes& modes) {
    MaterialModesRecord r{};
    std::memcpy(r.Tag, MaterialModesTag, sizeof r.Tag);
    r.Flags = modes.Flags;
    r.AlphaCutoff = modes.AlphaCutoff;
    r.BaseAlpha = modes.BaseAlpha;
    std::memcpy(material.Unread0 + MaterialModesOffset, &r, sizeof r);
}

// The modes as stored; opaque and one-sided when the tag is absent or a
// value makes no sense (unknown flags, a cutoff or alpha that is not finite).
inline MaterialModes ReadMaterialModes(const MaterialRecord& material) {
    MaterialModesRecord r;
    std::memcpy(&r, material.Unread0 + MaterialModesOffset, sizeof r);
    MaterialModes modes;
    if (std::memcmp(r.Tag, MaterialModesTag, sizeof r.Tag) != 0) return modes;
    if ((r.Flags & ~7u) != 0 || !std::isfinite(r.AlphaCutoff) || !std::isfinite(r.BaseAlpha))
        return modes;
    modes.Flags = r.Flags;
    modes.AlphaCutoff = r.AlphaCutoff;
    modes.BaseAlpha = r.BaseAlpha;
    return modes;
}
