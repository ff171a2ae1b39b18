/*
 * Scales four-byte pixels on the CPU, either one mip step down or to a freely chosen size. Both
 * scalers reduce the caller's filter value to a plain filter number through BaseFilter, each with
 * its own fallback, then fill the destination row by row. They keep no state and allocate nothing:
 * the caller supplies a separate destination of dstW * dstH * 4 bytes. Source sizes must be at
 * least 1, because srcW - 1 and srcH - 1 serve as the last valid index.
 */
#include "platform/d3dx/image_filter.h"

#include "platform/d3dx/d3dx11.h"

#include <algorithm>
#include <cstring>

namespace d3dximage {

UINT BaseFilter(UINT filter, UINT fallback) {
    if (filter == D3DX11_DEFAULT || filter == 0) return fallback;
    // The filter number sits in the low 16 bits: 0x00010003 gives 3. A number outside NONE to BOX
    // also ends in the fallback.
    UINT base = filter & 0xFFFF;
    return base >= D3DX11_FILTER_NONE && base <= D3DX11_FILTER_BOX ? base : fallback;
}

void HalveLevel(const uint8_t* src, UINT srcW, UINT srcH, UINT srcPitch, uint8_t* dst, UINT dstW,
                UINT dstH, UINT filter) {
    // NONE counts as POINT here; LINEAR, TRIANGLE and BOX all average.
    const bool point = BaseFilter(filter, D3DX11_FILTER_BOX) == D3DX11_FILTER_POINT ||
                       BaseFilter(filter, D3DX11_FILTER_BOX) == D3DX11_FILTER_NONE;
    // Pixels whose two source columns both lie inside the row: the loop
    // without clamps, which the compiler vectorises.
    const UINT inner = std::min(dstW, srcW / 2);
    for (UINT y = 0; y < dstH; ++y) {
        const UINT y0 = std::min(2 * y, srcH - 1), y1 = std::min(2 * y + 1, srcH - 1);
        const uint8_t* row0 = src + size_t(y0) * srcPitch;
        const uint8_t* row1 = src + size_t(y1) * srcPitch;
        uint8_t* out = dst + size_t(y) * dstW * 4;
        UINT x = 0;
        if (!point)
            for (; x < inner; ++x)
                for (UINT c = 0; c < 4; ++c) {
                    const UINT sum = row0[x * 8 + c] + row0[x * 8 + 4 + c] + row1[x * 8 + c] +
                                     row1[x * 8 + 4 + c];
                    // Adding 2 rounds to nearest: 1, 1, 1 and 0 sum to 3 and give 1, not 0. Four
                    // times 255 gives 1022 / 4 = 255, which still fits a byte.
                    out[x * 4 + c] = uint8_t((sum + 2) / 4);
                }
        for (; x < dstW; ++x) {
            const UINT x0 = std::min(2 * x, srcW - 1), x1 = std::min(2 * x + 1, srcW - 1);
            for (UINT c = 0; c < 4; ++c) {
                if (point) {
                    out[x * 4 + c] = row0[x0 * 4 + c];
                    continue;
                }
                const UINT sum =
                    row0[x0 * 4 + c] + row0[x1 * 4 + c] + row1[x0 * 4 + c] + row1[x1 * 4 + c];
                out[x * 4 + c] = uint8_t((sum + 2) / 4);
            }
        }
    }
}

void ResizeLevel(const uint8_t* src, UINT srcW, UINT srcH, UINT srcPitch, uint8_t* dst, UINT dstW,
                 UINT dstH, UINT filter) {
    const UINT base = BaseFilter(filter, D3DX11_FILTER_TRIANGLE);
    if (base == D3DX11_FILTER_NONE) {
        std::memset(dst, 0, size_t(dstW) * dstH * 4);
        const UINT w = std::min(srcW, dstW), h = std::min(srcH, dstH);
        for (UINT y = 0; y < h; ++y)
            std::memcpy(dst + size_t(y) * dstW * 4, src + size_t(y) * srcPitch, size_t(w) * 4);
        return;
    }
    for (UINT y = 0; y < dstH; ++y) {
        // Source coordinate of this pixel's centre.
        const double sy = (y + 0.5) * srcH / dstH - 0.5;
        uint8_t* out = dst + size_t(y) * dstW * 4;
        for (UINT x = 0; x < dstW; ++x) {
            // Shrinking 4 pixels to 2 gives 0.5 and 2.5, midway between pixels. Growing 2 to 4
            // starts at -0.25 and ends at 1.25, both outside the row, hence the clamps below.
            const double sx = (x + 0.5) * srcW / dstW - 0.5;
            if (base == D3DX11_FILTER_POINT) {
                const UINT px = std::min(UINT(std::max(sx + 0.5, 0.0)), srcW - 1);
                const UINT py = std::min(UINT(std::max(sy + 0.5, 0.0)), srcH - 1);
                std::memcpy(out + x * 4, src + size_t(py) * srcPitch + px * 4, 4);
                continue;
            }
            const double cx = std::clamp(sx, 0.0, double(srcW - 1));
            const double cy = std::clamp(sy, 0.0, double(srcH - 1));
            const UINT x0 = UINT(cx), y0 = UINT(cy);
            // At the last column fx is 0, so this clamp changes no result and just keeps the read
            // inside the row.
            const UINT x1 = std::min(x0 + 1, srcW - 1), y1 = std::min(y0 + 1, srcH - 1);
            const double fx = cx - x0, fy = cy - y0;
            const uint8_t* r0 = src + size_t(y0) * srcPitch;
            const uint8_t* r1 = src + size_t(y1) * srcPitch;
            for (UINT c = 0; c < 4; ++c) {
                const double top = r0[x0 * 4 + c] * (1 - fx) + r0[x1 * 4 + c] * fx;
                const double bottom = r1[x0 * 4 + c] * (1 - fx) + r1[x1 * 4 + c] * fx;
                out[x * 4 + c] = uint8_t(top * (1 - fy) + bottom * fy + 0.5);
            }
        }
    }
}

} // namespace d3dximage
