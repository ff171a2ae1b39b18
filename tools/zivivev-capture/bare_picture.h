// The picture without the statistics panel and the legend, cropped to the
// quads that were shaded: what a report shows beside its own figures.
#pragma once

#include <cstdint>
#include <vector>

struct BarePicture {
    // The crop in the frame's pixels; Width 0 when no quad was shaded.
    int X = 0, Y = 0, Width = 0, Height = 0;
    std::vector<unsigned char> Rgba; // Width x Height, opaque
};

// The effect's colours for a quad shaded 1 to 8+ times, in the back buffer's
// 8-bit form: the capture's tests hold them to the effect's own picture.
extern const unsigned char HeatRampRgb[8][3];

// The effect's colour for a lane an alpha test discarded (and no kept lane
// of the quad covered), in the same form.
extern const unsigned char DiscardRgb[3];

// invocations: quad invocations per screen quad, quadWidth x quadHeight, as
// the statistics texture holds them; marks: per quad the discarded lanes'
// bits (0 to 3) and the kept lanes' (4 to 7), or empty. The crop is the shaded quads' bounds
// grown by a margin of a twentieth of its larger side (4 pixels at least),
// kept within the screen of screenWidth x screenHeight pixels.
BarePicture MakeBarePicture(const std::vector<uint32_t>& invocations,
                            const std::vector<uint32_t>& marks, int quadWidth, int quadHeight,
                            int screenWidth, int screenHeight);
