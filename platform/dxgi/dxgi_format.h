// What a DXGI format is, independently of any device: the size of a texel
// (or of a 4 x 4 block), its typeless family, which depth and stencil parts
// it holds. One table read by the Direct3D layer's back end and by the image
// loader, so the two never disagree about a format.
#pragma once

#include "platform/dxgi/dxgi_types.h"

#include <cstdint>

namespace dxgiformat {

enum Flags : uint32_t {
    kDepth = 1,
    kStencil = 2,
    kCompressed = 4, // 4 x 4 blocks
    kTypeless = 8,
};

struct Facts {
    DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
    const char* Name = "UNKNOWN"; // without the DXGI_FORMAT_ prefix
    uint32_t BlockBytes = 0;      // bytes per texel, or per 4 x 4 block when compressed
    uint32_t Flags = 0;
    // The typeless member of its family (the format itself when it has
    // none): two formats of one family are the same bits under another label.
    DXGI_FORMAT Family = DXGI_FORMAT_UNKNOWN;
};

// Null for formats neither the layer nor the loader knows (video, packed
// 4:2:2...).
const Facts* LookUp(DXGI_FORMAT format);

// Every entry, for checks over the whole table.
const Facts* Begin();
const Facts* End();

} // namespace dxgiformat
