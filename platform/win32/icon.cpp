#include "platform/win32/icon.h"

#include <array>

namespace win32host::detail {
namespace {

// A 4 x 4 grid of 2 x 2 pixel quads on a dark ground: each quad is split into
// its four pixels, shaded by how many of them a triangle edge covers.
constexpr std::array<uint8_t, kIconSize * kIconSize * 4> MakeIcon() {
    std::array<uint8_t, kIconSize * kIconSize * 4> px{};
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            uint8_t* p = &px[(y * kIconSize + x) * 4];
            int cell = 8; // each quad pixel is a 4 x 4 block, each quad 8 x 8
            int qx = x / cell, qy = y / cell;
            bool gap = x % cell == 0 || y % cell == 0;
            bool covered = x + y < kIconSize + 4; // below the diagonal edge
            int lane = ((x / 4) & 1) + 2 * ((y / 4) & 1);
            if (gap) {
                p[0] = 24, p[1] = 28, p[2] = 36;
            } else if (covered) {
                p[0] = uint8_t(40 + 50 * lane);
                p[1] = uint8_t(120 + 30 * ((qx + qy) & 3));
                p[2] = uint8_t(230 - 40 * lane);
            } else {
                p[0] = 50, p[1] = 56, p[2] = 70;
            }
            p[3] = 255;
        }
    }
    return px;
}

constexpr auto kIcon = MakeIcon();

} // namespace

const uint8_t* IconPixels() { return kIcon.data(); }

} // namespace win32host::detail
