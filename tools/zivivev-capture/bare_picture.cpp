/*
 * Draws per-quad counts as an RGBA picture at screen resolution, where a quad covers 2 x 2 pixels.
 * MakeBarePicture first finds the box of quads with a nonzero count, widens it by a margin clipped
 * to the screen, then colours each pixel in it. Pixels without a colour stay opaque black.
 */
#include "tools/zivivev-capture/bare_picture.h"

#include <algorithm>

// The effect's Ramp (float3 per step) as an R8G8B8A8_UNORM target stores it:
// c x 255 in float, halves to even (0.3 gives 76, 0.7 gives 178).
const unsigned char HeatRampRgb[8][3] = {
    {41, 76, 242},  {0, 178, 230},  {26, 204, 102}, {166, 224, 26},
    {255, 217, 13}, {255, 140, 13}, {235, 46, 26},  {217, 51, 217},
};

// DiscardColour, 0.55 x 255 = 140.25.
const unsigned char DiscardRgb[3] = {140, 140, 140};

BarePicture MakeBarePicture(const std::vector<uint32_t>& invocations,
                            const std::vector<uint32_t>& marks, int quadWidth, int quadHeight,
                            int screenWidth, int screenHeight) {
    BarePicture picture;
    // The bounds start inside out, so x1 is still -1 when no quad counts and the picture returned
    // is empty.
    int x0 = quadWidth, y0 = quadHeight, x1 = -1, y1 = -1;
    for (int y = 0; y < quadHeight; ++y)
        for (int x = 0; x < quadWidth; ++x)
            if (invocations[static_cast<size_t>(y) * quadWidth + x] != 0) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    if (x1 < 0) return picture;
    // A twentieth of the longer side in pixels, at least 4: 100 quads are 200 pixels and give 10.
    const int margin = std::max(4, std::max(x1 - x0 + 1, y1 - y0 + 1) * 2 / 20);
    picture.X = std::max(0, x0 * 2 - margin);
    picture.Y = std::max(0, y0 * 2 - margin);
    // The end is exclusive: a last quad of 9 covers pixels 18 and 19, so it ends at 20 before the
    // margin.
    const int right = std::min(screenWidth, x1 * 2 + 2 + margin);
    const int bottom = std::min(screenHeight, y1 * 2 + 2 + margin);
    picture.Width = right - picture.X;
    picture.Height = bottom - picture.Y;
    picture.Rgba.assign(static_cast<size_t>(picture.Width) * picture.Height * 4, 0);
    for (int y = 0; y < picture.Height; ++y) {
        for (int x = 0; x < picture.Width; ++x) {
            unsigned char* p = &picture.Rgba[(static_cast<size_t>(y) * picture.Width + x) * 4];
            p[3] = 255;
            const int qx = (picture.X + x) / 2, qy = (picture.Y + y) / 2;
            if (qx >= quadWidth || qy >= quadHeight) continue;
            const size_t quad = static_cast<size_t>(qy) * quadWidth + qx;
            const uint32_t n = invocations[quad];
            const unsigned char* c = n == 0 ? nullptr : HeatRampRgb[std::min<uint32_t>(n, 8) - 1];
            const int lane = ((picture.X + x) & 1) | (((picture.Y + y) & 1) << 1);
            const uint32_t m = marks.empty() ? 0 : marks[quad];
            // Bit lane set with bit lane + 4 clear turns the pixel grey, whatever the count. With
            // m = 0x13, lane 0 keeps its colour and lane 1 turns grey.
            if (((m >> lane) & 1) != 0 && ((m >> (lane + 4)) & 1) == 0) c = DiscardRgb;
            if (c) std::copy(c, c + 3, p);
        }
    }
    return picture;
}
