/*
 * Keeps one constant table of format facts and finds a row by format value through an array of
 * pointers into it. LookUp goes through that array, while Begin and End expose the table itself.
 * The pointers handed out refer to static storage, so they stay valid for the whole run and nobody
 * frees them. A new format needs only its row in the table, provided its value is below
 * kIndexSize.
 */
#include "platform/dxgi/dxgi_format.h"

#include <array>

namespace dxgiformat {
namespace {

// Fills Facts by position, so the order here must follow its members. F(R8_UNORM, 1, 0,
// R8_TYPELESS) becomes DXGI_FORMAT_R8_UNORM, "R8_UNORM", 1, 0, DXGI_FORMAT_R8_TYPELESS.
#define F(dxgi, bytes, flags, family)                                                              \
    Facts {                                                                                        \
        DXGI_FORMAT_##dxgi, #dxgi, bytes, flags, DXGI_FORMAT_##family                              \
    }

// Short forms for the flags column, combined as bits: D | S | T is 1 + 2 + 8 = 11.
constexpr uint32_t T = kTypeless;
constexpr uint32_t C = kCompressed;
constexpr uint32_t D = kDepth;
constexpr uint32_t S = kStencil;

// For compressed rows the size covers 16 texels: a 16 x 16 BC1 image is 4 x 4 blocks of 8 bytes,
// 128 in all. A depth format shares its family with colour formats, as D32_FLOAT does with
// R32_FLOAT. R32_TYPELESS and R16_TYPELESS carry no depth flag although their families hold a
// depth format; R24G8_TYPELESS carries both depth and stencil.
const Facts kFacts[] = {
    F(R32G32B32A32_TYPELESS, 16, T, R32G32B32A32_TYPELESS),
    F(R32G32B32A32_FLOAT, 16, 0, R32G32B32A32_TYPELESS),
    F(R32G32B32A32_UINT, 16, 0, R32G32B32A32_TYPELESS),
    F(R32G32B32A32_SINT, 16, 0, R32G32B32A32_TYPELESS),
    F(R32G32B32_TYPELESS, 12, T, R32G32B32_TYPELESS),
    F(R32G32B32_FLOAT, 12, 0, R32G32B32_TYPELESS),
    F(R32G32B32_UINT, 12, 0, R32G32B32_TYPELESS),
    F(R32G32B32_SINT, 12, 0, R32G32B32_TYPELESS),
    F(R16G16B16A16_TYPELESS, 8, T, R16G16B16A16_TYPELESS),
    F(R16G16B16A16_FLOAT, 8, 0, R16G16B16A16_TYPELESS),
    F(R16G16B16A16_UNORM, 8, 0, R16G16B16A16_TYPELESS),
    F(R16G16B16A16_UINT, 8, 0, R16G16B16A16_TYPELESS),
    F(R16G16B16A16_SNORM, 8, 0, R16G16B16A16_TYPELESS),
    F(R16G16B16A16_SINT, 8, 0, R16G16B16A16_TYPELESS),
    F(R32G32_TYPELESS, 8, T, R32G32_TYPELESS),
    F(R32G32_FLOAT, 8, 0, R32G32_TYPELESS),
    F(R32G32_UINT, 8, 0, R32G32_TYPELESS),
    F(R32G32_SINT, 8, 0, R32G32_TYPELESS),
    F(R10G10B10A2_TYPELESS, 4, T, R10G10B10A2_TYPELESS),
    F(R10G10B10A2_UNORM, 4, 0, R10G10B10A2_TYPELESS),
    F(R10G10B10A2_UINT, 4, 0, R10G10B10A2_TYPELESS),
    F(R11G11B10_FLOAT, 4, 0, R11G11B10_FLOAT),
    F(R8G8B8A8_TYPELESS, 4, T, R8G8B8A8_TYPELESS),
    F(R8G8B8A8_UNORM, 4, 0, R8G8B8A8_TYPELESS),
    F(R8G8B8A8_UNORM_SRGB, 4, 0, R8G8B8A8_TYPELESS),
    F(R8G8B8A8_UINT, 4, 0, R8G8B8A8_TYPELESS),
    F(R8G8B8A8_SNORM, 4, 0, R8G8B8A8_TYPELESS),
    F(R8G8B8A8_SINT, 4, 0, R8G8B8A8_TYPELESS),
    F(R16G16_TYPELESS, 4, T, R16G16_TYPELESS),
    F(R16G16_FLOAT, 4, 0, R16G16_TYPELESS),
    F(R16G16_UNORM, 4, 0, R16G16_TYPELESS),
    F(R16G16_UINT, 4, 0, R16G16_TYPELESS),
    F(R16G16_SNORM, 4, 0, R16G16_TYPELESS),
    F(R16G16_SINT, 4, 0, R16G16_TYPELESS),
    F(R32_TYPELESS, 4, T, R32_TYPELESS),
    F(D32_FLOAT, 4, D, R32_TYPELESS),
    F(R32_FLOAT, 4, 0, R32_TYPELESS),
    F(R32_UINT, 4, 0, R32_TYPELESS),
    F(R32_SINT, 4, 0, R32_TYPELESS),
    F(R24G8_TYPELESS, 4, D | S | T, R24G8_TYPELESS),
    F(D24_UNORM_S8_UINT, 4, D | S, R24G8_TYPELESS),
    // The depth and the stencil part of a depth-stencil texture, as views see them.
    F(R24_UNORM_X8_TYPELESS, 4, D, R24G8_TYPELESS),
    F(X24_TYPELESS_G8_UINT, 4, S, R24G8_TYPELESS),
    F(R8G8_TYPELESS, 2, T, R8G8_TYPELESS),
    F(R8G8_UNORM, 2, 0, R8G8_TYPELESS),
    F(R8G8_UINT, 2, 0, R8G8_TYPELESS),
    F(R8G8_SNORM, 2, 0, R8G8_TYPELESS),
    F(R8G8_SINT, 2, 0, R8G8_TYPELESS),
    F(R16_TYPELESS, 2, T, R16_TYPELESS),
    F(R16_FLOAT, 2, 0, R16_TYPELESS),
    F(D16_UNORM, 2, D, R16_TYPELESS),
    F(R16_UNORM, 2, 0, R16_TYPELESS),
    F(R16_UINT, 2, 0, R16_TYPELESS),
    F(R16_SNORM, 2, 0, R16_TYPELESS),
    F(R16_SINT, 2, 0, R16_TYPELESS),
    F(R8_TYPELESS, 1, T, R8_TYPELESS),
    F(R8_UNORM, 1, 0, R8_TYPELESS),
    F(R8_UINT, 1, 0, R8_TYPELESS),
    F(R8_SNORM, 1, 0, R8_TYPELESS),
    F(R8_SINT, 1, 0, R8_TYPELESS),
    F(A8_UNORM, 1, 0, A8_UNORM),
    F(R9G9B9E5_SHAREDEXP, 4, 0, R9G9B9E5_SHAREDEXP),
    F(BC1_TYPELESS, 8, C | T, BC1_TYPELESS),
    F(BC1_UNORM, 8, C, BC1_TYPELESS),
    F(BC1_UNORM_SRGB, 8, C, BC1_TYPELESS),
    F(BC2_TYPELESS, 16, C | T, BC2_TYPELESS),
    F(BC2_UNORM, 16, C, BC2_TYPELESS),
    F(BC2_UNORM_SRGB, 16, C, BC2_TYPELESS),
    F(BC3_TYPELESS, 16, C | T, BC3_TYPELESS),
    F(BC3_UNORM, 16, C, BC3_TYPELESS),
    F(BC3_UNORM_SRGB, 16, C, BC3_TYPELESS),
    F(BC4_TYPELESS, 8, C | T, BC4_TYPELESS),
    F(BC4_UNORM, 8, C, BC4_TYPELESS),
    F(BC4_SNORM, 8, C, BC4_TYPELESS),
    F(BC5_TYPELESS, 16, C | T, BC5_TYPELESS),
    F(BC5_UNORM, 16, C, BC5_TYPELESS),
    F(BC5_SNORM, 16, C, BC5_TYPELESS),
    F(B5G6R5_UNORM, 2, 0, B5G6R5_UNORM),
    F(B5G5R5A1_UNORM, 2, 0, B5G5R5A1_UNORM),
    F(B8G8R8A8_TYPELESS, 4, T, B8G8R8A8_TYPELESS),
    F(B8G8R8A8_UNORM, 4, 0, B8G8R8A8_TYPELESS),
    F(B8G8R8A8_UNORM_SRGB, 4, 0, B8G8R8A8_TYPELESS),
    F(B8G8R8X8_TYPELESS, 4, T, B8G8R8X8_TYPELESS),
    F(B8G8R8X8_UNORM, 4, 0, B8G8R8X8_TYPELESS),
    F(B8G8R8X8_UNORM_SRGB, 4, 0, B8G8R8X8_TYPELESS),
    F(BC6H_TYPELESS, 16, C | T, BC6H_TYPELESS),
    F(BC6H_UF16, 16, C, BC6H_TYPELESS),
    F(BC6H_SF16, 16, C, BC6H_TYPELESS),
    F(BC7_TYPELESS, 16, C | T, BC7_TYPELESS),
    F(BC7_UNORM, 16, C, BC7_TYPELESS),
    F(BC7_UNORM_SRGB, 16, C, BC7_TYPELESS),
    F(B4G4R4A4_UNORM, 2, 0, B4G4R4A4_UNORM),
};
#undef F

// Must stay above the highest format value in the table, at present 115 (B4G4R4A4_UNORM). A row at
// 128 or more would still show between Begin and End, but LookUp would return null for it.
constexpr size_t kIndexSize = 128;

// Built on first use: other tables are built from this one during start-up.
const std::array<const Facts*, kIndexSize>& Index() {
    // A local static is initialised once even when several threads arrive together, and kFacts
    // needs no start-up code of its own, so the order of initialisation between source files does
    // not matter.
    static const std::array<const Facts*, kIndexSize> index = [] {
        // The braces set every slot to null, which is what LookUp returns for a value without a
        // row.
        std::array<const Facts*, kIndexSize> built{};
        // Each format should have one row: with two, the later would take the slot.
        for (const Facts& f : kFacts)
            if (uint32_t(f.Format) < kIndexSize) built[f.Format] = &f;
        return built;
    }();
    return index;
}

} // namespace

// The unsigned cast turns a negative value into a large one, so a single comparison covers both
// ends. DXGI_FORMAT_UNKNOWN is 0 and has no row, so it gives null as well; callers must check
// before reading.
const Facts* LookUp(DXGI_FORMAT format) {
    return uint32_t(format) < kIndexSize ? Index()[format] : nullptr;
}

// Walks the rows without gaps or nulls, in table order rather than by value: B8G8R8A8_TYPELESS
// (90) comes before B8G8R8A8_UNORM (87).
const Facts* Begin() {
    return std::begin(kFacts);
}
// One past the last row: a bound to compare with, not an entry to read.
const Facts* End() {
    return std::end(kFacts);
}

} // namespace dxgiformat
