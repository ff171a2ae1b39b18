/*
 * Converts a coverage mask to the bytes of a PBM and back, and measures how much two masks differ.
 * In memory a quad takes a byte; in the file eight share one, the leftmost in the highest bit.
 * PbmBytes and ParsePbm each work out the row length and the bit position, so a change to one
 * needs the same change in the other.
 */
#include "tools/coverage-mask/coverage_mask.h"

#include <cctype>

namespace zvcoverage {

size_t CoverageMask::CoveredCount() const {
    size_t n = 0;
    for (uint8_t b : Bits)
        n += b != 0;
    return n;
}

std::string PbmBytes(const CoverageMask& mask) {
    std::string out =
        "P4\n" + std::to_string(mask.Width) + " " + std::to_string(mask.Height) + "\n";
    // A width of 10 takes 2 bytes a row; the quad at x = 9 is bit 0x40 of the second.
    const size_t rowBytes = (static_cast<size_t>(mask.Width) + 7) / 8;
    for (int y = 0; y < mask.Height; ++y) {
        std::string row(rowBytes, '\0');
        for (int x = 0; x < mask.Width; ++x)
            if (mask.Covered(x, y))
                row[static_cast<size_t>(x) / 8] |= static_cast<char>(0x80 >> (x % 8));
        out += row;
    }
    return out;
}

namespace {

// A header field: whitespace and '#' comments skipped, then a decimal number.
bool HeaderNumber(const std::string& bytes, size_t& at, int& value) {
    while (at < bytes.size()) {
        if (bytes[at] == '#') {
            while (at < bytes.size() && bytes[at] != '\n')
                ++at;
        } else if (std::isspace(static_cast<unsigned char>(bytes[at]))) {
            ++at;
        } else {
            break;
        }
    }
    // At most seven digits are read, so the value fits an int. No digits, or a zero, is a failure.
    long long n = 0;
    const size_t start = at;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && at - start < 7)
        n = n * 10 + (bytes[at++] - '0');
    value = static_cast<int>(n);
    return at > start && n > 0;
}

} // namespace

bool ParsePbm(const std::string& bytes, CoverageMask& mask, std::string& error) {
    size_t at = 2;
    int width = 0, height = 0;
    if (bytes.compare(0, 2, "P4") != 0 || !HeaderNumber(bytes, at, width) ||
        !HeaderNumber(bytes, at, height) || at >= bytes.size() ||
        !std::isspace(static_cast<unsigned char>(bytes[at]))) {
        error = "not a binary PBM bitmap";
        return false;
    }
    // Exactly one whitespace byte ends the header. Skipping more could swallow pixel bytes that
    // happen to look like spaces.
    ++at;
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    // Checked before the mask is touched, so a failed parse leaves it as it was. Extra bytes at
    // the end are ignored.
    if (bytes.size() - at < rowBytes * static_cast<size_t>(height)) {
        error = "the bitmap is cut short";
        return false;
    }
    mask.Width = width;
    mask.Height = height;
    mask.Bits.assign(static_cast<size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto byte = static_cast<unsigned char>(bytes[at + y * rowBytes + x / 8]);
            mask.Bits[static_cast<size_t>(y) * width + x] = (byte >> (7 - x % 8)) & 1;
        }
    return true;
}

std::optional<double> ChangedShare(const CoverageMask& a, const CoverageMask& b) {
    if (a.Width != b.Width || a.Height != b.Height || a.Bits.size() != b.Bits.size())
        return std::nullopt;
    // Two masks of 3 quads sharing 2 have 4 covered in either and 2 in just one: a share of 0.5.
    size_t either = 0, one = 0;
    for (size_t i = 0; i < a.Bits.size(); ++i) {
        either += a.Bits[i] || b.Bits[i];
        one += (a.Bits[i] != 0) != (b.Bits[i] != 0);
    }
    return either == 0 ? 0.0 : static_cast<double>(one) / static_cast<double>(either);
}

} // namespace zvcoverage
