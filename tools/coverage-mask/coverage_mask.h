// What a frame covered: one bit per 2 x 2 pixel quad (a quad with at least
// one live pixel), the resolution the statistics pass counts at. Kept as a
// binary PBM (P4) file: 1/32 of a byte per pixel, and any image viewer
// shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zvcoverage {

struct CoverageMask {
    int Width = 0, Height = 0; // in quads
    std::vector<uint8_t> Bits; // row by row, one byte per quad: 0 or 1

    bool Covered(int x, int y) const { return Bits[static_cast<size_t>(y) * Width + x] != 0; }
    size_t CoveredCount() const;
};

// The mask as PBM bytes (P4, rows padded to whole bytes, 1 = covered).
std::string PbmBytes(const CoverageMask& mask);
// A P4 file's mask; false with a one-line reason when it is none.
bool ParsePbm(const std::string& bytes, CoverageMask& mask, std::string& error);

// The share of quads covered in one mask and not the other, over those
// covered in either (0 when neither covers any); nothing when the masks are
// of different sizes.
std::optional<double> ChangedShare(const CoverageMask& a, const CoverageMask& b);

} // namespace zvcoverage
