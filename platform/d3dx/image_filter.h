// Resizing and mip generation for images of four 8-bit channels. The
// channels are filtered independently, so RGBA and BGRA orders are alike.
#pragma once

#include "platform/windows.h"

#include <cstdint>

namespace d3dximage {

// D3DX11_FILTER_* value with its flag bits removed; D3DX11_DEFAULT picks
// the documented defaults (triangle for resizing, box for mips).
UINT BaseFilter(UINT filter, UINT fallback);

// One level down: each output pixel averages the 2 x 2 source pixels it
// covers (an odd last row or column is taken once), or takes the top-left
// one with D3DX11_FILTER_POINT. dst is tightly packed, dstW x dstH.
void HalveLevel(const uint8_t* src, UINT srcW, UINT srcH, UINT srcPitch, uint8_t* dst, UINT dstW,
                UINT dstH, UINT filter);

// Any size to any size: POINT picks the nearest pixel, NONE copies the
// overlapping corner and leaves the rest transparent black, the others
// interpolate linearly between pixel centres. dst is tightly packed.
void ResizeLevel(const uint8_t* src, UINT srcW, UINT srcH, UINT srcPitch, uint8_t* dst, UINT dstW,
                 UINT dstH, UINT filter);

} // namespace d3dximage
