/*
 * Maps DXGI formats to the Vulkan formats that hold them and answers size, name and clear-value
 * questions about them. A static list pairs the two enums; the first lookup joins it with the
 * shared DXGI facts into a table indexed by DXGI value, which later lookups just read. The row
 * helpers work from an entry the caller has already looked up. The clear path is separate: it
 * starts from a VkFormat, finds the channel widths and numeric kind, and decodes raw bits into the
 * value Vulkan will encode again when it clears.
 */
#include "platform/vulkan/vk_format.h"

#include "platform/dxgi/dxgi_format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace zvk {
namespace {

// The Vulkan format each supported DXGI format is stored in; what the DXGI
// format is (size, family, aspects) comes from the shared table. Typeless
// formats are stored in one member of their family; views pick the member
// they need (the image is then created with a mutable format).
struct Storage {
    DXGI_FORMAT Dxgi;
    VkFormat Vk;
    VkFormat Fallback; // used when the device lacks Vk
};

// VK_FORMAT_UNDEFINED as the fallback means there is no second choice.
#define F(dxgi, vk)                                                                                \
    Storage {                                                                                      \
        DXGI_FORMAT_##dxgi, VK_FORMAT_##vk, VK_FORMAT_UNDEFINED                                    \
    }
// The whole 24-bit depth family shares one depth-stencil format. Vulkan makes a depth-stencil
// format compatible with itself alone, so depth and stencil are told apart by aspect, not by a
// different view format.
#define DS(dxgi)                                                                                   \
    Storage {                                                                                      \
        DXGI_FORMAT_##dxgi, VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT              \
    }

// DXGI names channels from the lowest bits up, Vulkan's PACK names from the highest down, so
// R10G10B10A2 pairs with A2B10G10R10 and B5G6R5 with R5G6B5 with no change of layout. BC1 takes
// the RGBA variant to keep its one-bit alpha. The X8 formats share storage with the A8 ones, so to
// Vulkan their fourth byte is a real alpha channel.
const Storage kStorage[] = {
    F(R32G32B32A32_TYPELESS, R32G32B32A32_UINT),
    F(R32G32B32A32_FLOAT, R32G32B32A32_SFLOAT),
    F(R32G32B32A32_UINT, R32G32B32A32_UINT),
    F(R32G32B32A32_SINT, R32G32B32A32_SINT),
    F(R32G32B32_TYPELESS, R32G32B32_UINT),
    F(R32G32B32_FLOAT, R32G32B32_SFLOAT),
    F(R32G32B32_UINT, R32G32B32_UINT),
    F(R32G32B32_SINT, R32G32B32_SINT),
    F(R16G16B16A16_TYPELESS, R16G16B16A16_UINT),
    F(R16G16B16A16_FLOAT, R16G16B16A16_SFLOAT),
    F(R16G16B16A16_UNORM, R16G16B16A16_UNORM),
    F(R16G16B16A16_UINT, R16G16B16A16_UINT),
    F(R16G16B16A16_SNORM, R16G16B16A16_SNORM),
    F(R16G16B16A16_SINT, R16G16B16A16_SINT),
    F(R32G32_TYPELESS, R32G32_UINT),
    F(R32G32_FLOAT, R32G32_SFLOAT),
    F(R32G32_UINT, R32G32_UINT),
    F(R32G32_SINT, R32G32_SINT),
    F(R10G10B10A2_TYPELESS, A2B10G10R10_UINT_PACK32),
    F(R10G10B10A2_UNORM, A2B10G10R10_UNORM_PACK32),
    F(R10G10B10A2_UINT, A2B10G10R10_UINT_PACK32),
    F(R11G11B10_FLOAT, B10G11R11_UFLOAT_PACK32),
    F(R8G8B8A8_TYPELESS, R8G8B8A8_UNORM),
    F(R8G8B8A8_UNORM, R8G8B8A8_UNORM),
    F(R8G8B8A8_UNORM_SRGB, R8G8B8A8_SRGB),
    F(R8G8B8A8_UINT, R8G8B8A8_UINT),
    F(R8G8B8A8_SNORM, R8G8B8A8_SNORM),
    F(R8G8B8A8_SINT, R8G8B8A8_SINT),
    F(R16G16_TYPELESS, R16G16_UINT),
    F(R16G16_FLOAT, R16G16_SFLOAT),
    F(R16G16_UNORM, R16G16_UNORM),
    F(R16G16_UINT, R16G16_UINT),
    F(R16G16_SNORM, R16G16_SNORM),
    F(R16G16_SINT, R16G16_SINT),
    F(R32_TYPELESS, R32_UINT),
    F(D32_FLOAT, D32_SFLOAT),
    F(R32_FLOAT, R32_SFLOAT),
    F(R32_UINT, R32_UINT),
    F(R32_SINT, R32_SINT),
    DS(D24_UNORM_S8_UINT),
    DS(R24G8_TYPELESS),
    DS(R24_UNORM_X8_TYPELESS),
    DS(X24_TYPELESS_G8_UINT),
    F(R8G8_TYPELESS, R8G8_UINT),
    F(R8G8_UNORM, R8G8_UNORM),
    F(R8G8_UINT, R8G8_UINT),
    F(R8G8_SNORM, R8G8_SNORM),
    F(R8G8_SINT, R8G8_SINT),
    F(R16_TYPELESS, R16_UINT),
    F(R16_FLOAT, R16_SFLOAT),
    F(D16_UNORM, D16_UNORM),
    F(R16_UNORM, R16_UNORM),
    F(R16_UINT, R16_UINT),
    F(R16_SNORM, R16_SNORM),
    F(R16_SINT, R16_SINT),
    F(R8_TYPELESS, R8_UINT),
    F(R8_UNORM, R8_UNORM),
    F(R8_UINT, R8_UINT),
    F(R8_SNORM, R8_SNORM),
    F(R8_SINT, R8_SINT),
    F(BC1_TYPELESS, BC1_RGBA_UNORM_BLOCK),
    F(BC1_UNORM, BC1_RGBA_UNORM_BLOCK),
    F(BC1_UNORM_SRGB, BC1_RGBA_SRGB_BLOCK),
    F(BC2_TYPELESS, BC2_UNORM_BLOCK),
    F(BC2_UNORM, BC2_UNORM_BLOCK),
    F(BC2_UNORM_SRGB, BC2_SRGB_BLOCK),
    F(BC3_TYPELESS, BC3_UNORM_BLOCK),
    F(BC3_UNORM, BC3_UNORM_BLOCK),
    F(BC3_UNORM_SRGB, BC3_SRGB_BLOCK),
    F(BC4_TYPELESS, BC4_UNORM_BLOCK),
    F(BC4_UNORM, BC4_UNORM_BLOCK),
    F(BC4_SNORM, BC4_SNORM_BLOCK),
    F(BC5_TYPELESS, BC5_UNORM_BLOCK),
    F(BC5_UNORM, BC5_UNORM_BLOCK),
    F(BC5_SNORM, BC5_SNORM_BLOCK),
    F(B5G6R5_UNORM, R5G6B5_UNORM_PACK16),
    F(B5G5R5A1_UNORM, A1R5G5B5_UNORM_PACK16),
    F(B8G8R8A8_TYPELESS, B8G8R8A8_UNORM),
    F(B8G8R8A8_UNORM, B8G8R8A8_UNORM),
    F(B8G8R8A8_UNORM_SRGB, B8G8R8A8_SRGB),
    F(B8G8R8X8_TYPELESS, B8G8R8A8_UNORM),
    F(B8G8R8X8_UNORM, B8G8R8A8_UNORM),
    F(B8G8R8X8_UNORM_SRGB, B8G8R8A8_SRGB),
    F(BC6H_TYPELESS, BC6H_UFLOAT_BLOCK),
    F(BC6H_UF16, BC6H_UFLOAT_BLOCK),
    F(BC6H_SF16, BC6H_SFLOAT_BLOCK),
    F(BC7_TYPELESS, BC7_UNORM_BLOCK),
    F(BC7_UNORM, BC7_UNORM_BLOCK),
    F(BC7_UNORM_SRGB, BC7_SRGB_BLOCK),
    F(B4G4R4A4_UNORM, A4R4G4B4_UNORM_PACK16),
};
#undef F
#undef DS

// One slot per DXGI value; the highest one listed, B4G4R4A4_UNORM, is 115. A row with a value of
// 128 or more would be skipped unless this grows.
constexpr size_t kTableSize = 128;

struct Table {
    FormatInfo Infos[std::size(kStorage)];
    std::array<const FormatInfo*, kTableSize> Index{};
};

// Built on first use, from the shared facts.
const Table& Formats() {
    // A function-local static is initialised once even when several threads make the first call;
    // the others wait for it.
    static const Table table = [] {
        Table t;
        size_t n = 0;
        for (const Storage& s : kStorage) {
            const dxgiformat::Facts* facts = dxgiformat::LookUp(s.Dxgi);
            // A skipped row uses no slot in Infos and leaves its index entry null, so callers see
            // the format as unsupported.
            if (!facts || uint32_t(s.Dxgi) >= kTableSize) continue; // caught by the tests
            FormatInfo& info = t.Infos[n++];
            // Positional: these values must follow the field order of FormatInfo.
            info = {s.Dxgi,        s.Vk,        facts->BlockBytes, facts->Flags,
                    facts->Family, facts->Name, s.Fallback};
            t.Index[s.Dxgi] = &info;
        }
        return t;
    }();
    return table;
}

} // namespace

// The unsigned cast turns a negative value into a huge one, so a single comparison guards both
// ends of the array.
const FormatInfo* LookUpFormat(DXGI_FORMAT format) {
    return (uint32_t)format < kTableSize ? Formats().Index[format] : nullptr;
}

const char* FormatName(DXGI_FORMAT format) {
    const FormatInfo* info = LookUpFormat(format);
    return info ? info->Name : "UNKNOWN";
}

uint32_t RowPitchOf(const FormatInfo& info, uint32_t width) {
    // A partly covered block is stored whole, so the width rounds up: 5 texels of BC1 at 8 bytes
    // per block give (5 + 3) / 4 = 2 blocks, 16 bytes. The pitch is tight, with no alignment
    // added.
    if (info.Flags & kFormatCompressed) return ((width + 3) / 4) * info.BlockBytes;
    return width * info.BlockBytes;
}

// Goes by the storage format, not the DXGI one: R16_TYPELESS is stored as R16_UINT and counts as
// unsigned, while R8G8B8A8_TYPELESS is stored as UNORM and gives 0. Channels finds its integer
// formats through this list, so a new one narrower than 32 bits needs a case there too.
int IntegerKind(VkFormat format) {
    switch (format) {
    case VK_FORMAT_R32G32B32A32_UINT:
    case VK_FORMAT_R32G32B32_UINT:
    case VK_FORMAT_R16G16B16A16_UINT:
    case VK_FORMAT_R32G32_UINT:
    case VK_FORMAT_A2B10G10R10_UINT_PACK32:
    case VK_FORMAT_R8G8B8A8_UINT:
    case VK_FORMAT_R16G16_UINT:
    case VK_FORMAT_R32_UINT:
    case VK_FORMAT_R8G8_UINT:
    case VK_FORMAT_R16_UINT:
    case VK_FORMAT_R8_UINT:
        return 1;
    case VK_FORMAT_R32G32B32A32_SINT:
    case VK_FORMAT_R32G32B32_SINT:
    case VK_FORMAT_R16G16B16A16_SINT:
    case VK_FORMAT_R32G32_SINT:
    case VK_FORMAT_R8G8B8A8_SINT:
    case VK_FORMAT_R16G16_SINT:
    case VK_FORMAT_R32_SINT:
    case VK_FORMAT_R8G8_SINT:
    case VK_FORMAT_R16_SINT:
    case VK_FORMAT_R8_SINT:
        return 2;
    default:
        return 0;
    }
}

namespace {

// Decides which member of the clear value is filled: float32 for the first three, uint32 for Uint,
// int32 for Sint.
enum class Numeric { Unorm, Snorm, Float, Uint, Sint };

// Bits per channel (R, G, B, A order of the values) and how they read.
bool Channels(VkFormat format, uint32_t bits[4], Numeric* kind) {
    // A width of 0 marks a channel the format lacks. Returning true lets each case below fill both
    // outputs and leave in one statement.
    auto set = [&](uint32_t r, uint32_t g, uint32_t b, uint32_t a, Numeric k) {
        bits[0] = r, bits[1] = g, bits[2] = b, bits[3] = a;
        *kind = k;
        return true;
    };
    switch (format) {
    case VK_FORMAT_R8_UNORM:
        return set(8, 0, 0, 0, Numeric::Unorm);
    case VK_FORMAT_R8G8_UNORM:
        return set(8, 8, 0, 0, Numeric::Unorm);
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_SRGB:
    case VK_FORMAT_B8G8R8A8_SRGB:
        return set(8, 8, 8, 8, Numeric::Unorm);
    case VK_FORMAT_R8_SNORM:
        return set(8, 0, 0, 0, Numeric::Snorm);
    case VK_FORMAT_R8G8_SNORM:
        return set(8, 8, 0, 0, Numeric::Snorm);
    case VK_FORMAT_R8G8B8A8_SNORM:
        return set(8, 8, 8, 8, Numeric::Snorm);
    case VK_FORMAT_R16_UNORM:
        return set(16, 0, 0, 0, Numeric::Unorm);
    case VK_FORMAT_R16G16_UNORM:
        return set(16, 16, 0, 0, Numeric::Unorm);
    case VK_FORMAT_R16G16B16A16_UNORM:
        return set(16, 16, 16, 16, Numeric::Unorm);
    case VK_FORMAT_R16_SNORM:
        return set(16, 0, 0, 0, Numeric::Snorm);
    case VK_FORMAT_R16G16_SNORM:
        return set(16, 16, 0, 0, Numeric::Snorm);
    case VK_FORMAT_R16G16B16A16_SNORM:
        return set(16, 16, 16, 16, Numeric::Snorm);
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
        return set(10, 10, 10, 2, Numeric::Unorm);
    case VK_FORMAT_R32_SFLOAT:
    case VK_FORMAT_R32G32_SFLOAT:
    case VK_FORMAT_R32G32B32A32_SFLOAT:
        // One- and two-channel formats also report four widths here; Vulkan ignores clear
        // components that the format does not have.
        return set(32, 32, 32, 32, Numeric::Float);
    case VK_FORMAT_R16_SFLOAT:
    case VK_FORMAT_R16G16_SFLOAT:
    case VK_FORMAT_R16G16B16A16_SFLOAT:
        return set(16, 16, 16, 16, Numeric::Float);
    default:
        break;
    }
    // Formats the first switch did not settle are either integers or unknown. For unknown ones
    // neither output has been written, so the caller's defaults survive.
    switch (IntegerKind(format)) {
    case 1:
        *kind = Numeric::Uint;
        break;
    case 2:
        *kind = Numeric::Sint;
        break;
    default:
        return false;
    }
    // Stays in force for the 32-bit integer formats, which the switch below does not name.
    uint32_t width = 32;
    switch (format) {
    case VK_FORMAT_R8_UINT:
    case VK_FORMAT_R8G8_UINT:
    case VK_FORMAT_R8G8B8A8_UINT:
    case VK_FORMAT_R8_SINT:
    case VK_FORMAT_R8G8_SINT:
    case VK_FORMAT_R8G8B8A8_SINT:
        width = 8;
        break;
    case VK_FORMAT_R16_UINT:
    case VK_FORMAT_R16G16_UINT:
    case VK_FORMAT_R16G16B16A16_UINT:
    case VK_FORMAT_R16_SINT:
    case VK_FORMAT_R16G16_SINT:
    case VK_FORMAT_R16G16B16A16_SINT:
        width = 16;
        break;
    case VK_FORMAT_A2B10G10R10_UINT_PACK32:
        // The one integer layout with unequal channels, so it cannot use the shared width.
        bits[0] = bits[1] = bits[2] = 10, bits[3] = 2;
        return true;
    default:
        break;
    }
    bits[0] = bits[1] = bits[2] = bits[3] = width;
    return true;
}

// Decodes a 16-bit float from the low 16 bits. Exponent 0 covers zero and subnormals, in steps of
// 2^-24; 31 covers infinity and NaN; otherwise the implicit leading bit (1024) is added. For
// 0xC000 the sign is 1, the exponent 16 and the mantissa 0: 1024 * 2^(16 - 25) = 2, returned as
// -2.
float HalfToFloat(uint32_t h) {
    uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 31, mantissa = h & 1023;
    float value;
    if (exponent == 0)
        value = std::ldexp((float)mantissa, -24);
    else if (exponent == 31)
        value = mantissa ? NAN : INFINITY;
    else
        value = std::ldexp((float)(mantissa | 1024), (int)exponent - 25);
    return sign ? -value : value;
}

} // namespace

// Vulkan converts a clear value to the image's format, so the wanted bits are decoded here into
// the number that encodes to them. Integer formats need just the masking or sign extension.
VkClearColorValue ClearValueFromBits(VkFormat format, const uint32_t values[4]) {
    VkClearColorValue clear{};
    uint32_t bits[4] = {32, 32, 32, 32};
    Numeric kind = Numeric::Uint;
    if (!Channels(format, bits, &kind)) {
        std::memcpy(clear.uint32, values, 16); // other formats: the bits as they come
        return clear;
    }
    for (int i = 0; i < 4; ++i) {
        // An absent channel is treated as 32 bits wide; a width of 0 would give a zero mask to
        // divide by and a shift by 32 below.
        uint32_t n = bits[i] ? bits[i] : 32;
        // Shifting a 32-bit value by 32 is undefined, so the full width has its own case here and
        // in the sign extension.
        uint32_t mask = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1;
        uint32_t v = values[i] & mask;
        // Moves the channel's top bit into bit 31 and shifts back to copy the sign down: 0xFF in 8
        // bits becomes 0xFF000000, then -1.
        int32_t s = n == 32 ? (int32_t)v : (int32_t)(v << (32 - n)) >> (32 - n);
        switch (kind) {
        case Numeric::Unorm:
            clear.float32[i] = (float)v / (float)mask;
            // sRGB colour channels are encoded on store: give the linear value.
            if (i < 3 && (format == VK_FORMAT_R8G8B8A8_SRGB || format == VK_FORMAT_B8G8R8A8_SRGB)) {
                // Alpha is left out because sRGB formats store it linearly. Byte 0x80 reads as 128
                // / 255 = 0.502 and becomes about 0.216, which the store encodes back to 0x80.
                float e = clear.float32[i];
                clear.float32[i] =
                    e <= 0.04045f ? e / 12.92f : std::pow((e + 0.055f) / 1.055f, 2.4f);
            }
            break;
        case Numeric::Snorm:
            // The divisor is the largest positive value, 127 for 8 bits. The most negative one
            // would give -128 / 127, just below -1, hence the clamp.
            clear.float32[i] = std::max(-1.0f, (float)s / (float)(mask >> 1));
            break;
        case Numeric::Float:
            // A full-width float is copied bit for bit, with no arithmetic that could alter it.
            if (n == 32)
                std::memcpy(&clear.float32[i], &v, 4);
            else
                clear.float32[i] = HalfToFloat(v);
            break;
        case Numeric::Uint:
            clear.uint32[i] = v;
            break;
        case Numeric::Sint:
            clear.int32[i] = s;
            break;
        }
    }
    return clear;
}

uint32_t RowCountOf(const FormatInfo& info, uint32_t height) {
    // Rounds up as the pitch does: a 5-texel-high compressed level has 2 rows of blocks, and a
    // 1-texel-high mip still has one.
    return (info.Flags & kFormatCompressed) ? (height + 3) / 4 : height;
}

} // namespace zvk
