#include "tools/sdkmesh-convert/image_convert.h"

#include "platform/isolation/isolated_call.h"

#include <FreeImage.h>

#include <cstring>

namespace objconvert {

namespace {

// Direct3D 11's largest 2D texture: a larger one would not load anyway.
constexpr unsigned MaxDimension = 16384;

// Only the formats the program is missing: every other one FreeImage knows
// stays the business of the loader that reads it today.
bool Accepted(FREE_IMAGE_FORMAT format) {
    return format == FIF_SGI || format == FIF_TIFF || format == FIF_EXR;
}

FREE_IMAGE_FORMAT FormatOf(const std::vector<uint8_t>& bytes) {
    // SGI has no signature FreeImage probes for: its two-byte magic, 474.
    if (bytes.size() >= 512 && bytes[0] == 0x01 && bytes[1] == 0xDA) return FIF_SGI;
    if (bytes.empty() || bytes.size() > 0x7FFFFFFF) return FIF_UNKNOWN;
    FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(bytes.data()), DWORD(bytes.size()));
    if (!memory) return FIF_UNKNOWN;
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(memory, 0);
    FreeImage_CloseMemory(memory);
    return format;
}

// 16-bit, grey or floating-point colour as 8-bit BGRA, each channel clamped
// to 0..1 (OpenEXR's colour is linear and may pass 1; only alpha matters here).
FIBITMAP* ClampTo8Bits(FIBITMAP* image) {
    FIBITMAP* wide = FreeImage_ConvertToRGBAF(image);
    if (!wide) return nullptr;
    const unsigned width = FreeImage_GetWidth(wide), height = FreeImage_GetHeight(wide);
    FIBITMAP* out = FreeImage_Allocate(int(width), int(height), 32);
    if (out) {
        auto byte = [](float v) {
            return BYTE(v > 0 ? (v < 1 ? v * 255.0f + 0.5f : 255.0f) : 0.0f);
        };
        for (unsigned y = 0; y < height; ++y) {
            const FIRGBAF* from =
                reinterpret_cast<const FIRGBAF*>(FreeImage_GetScanLine(wide, int(y)));
            BYTE* to = FreeImage_GetScanLine(out, int(y));
            for (unsigned x = 0; x < width; ++x, to += 4) {
                to[FI_RGBA_RED] = byte(from[x].red);
                to[FI_RGBA_GREEN] = byte(from[x].green);
                to[FI_RGBA_BLUE] = byte(from[x].blue);
                to[FI_RGBA_ALPHA] = byte(from[x].alpha);
            }
        }
    }
    FreeImage_Unload(wide);
    return out;
}

// In the child: decode, make 8-bit RGBA (or RGB), encode as PNG, send.
bool ConvertInChild(int fd, const std::vector<uint8_t>& bytes) {
    // A header that lies about its size fails the allocation, not the machine.
    isolation::LimitAddressSpace(uint64_t(4) << 30);
    const FREE_IMAGE_FORMAT format = FormatOf(bytes);
    if (!Accepted(format)) return false;
    FIMEMORY* in = FreeImage_OpenMemory(const_cast<BYTE*>(bytes.data()), DWORD(bytes.size()));
    FIBITMAP* image = FreeImage_LoadFromMemory(format, in, 0);
    FreeImage_CloseMemory(in);
    if (!image) return false;
    if (FreeImage_GetWidth(image) > MaxDimension || FreeImage_GetHeight(image) > MaxDimension)
        return false;
    if (FreeImage_GetImageType(image) != FIT_BITMAP) {
        FIBITMAP* clamped = ClampTo8Bits(image);
        FreeImage_Unload(image);
        image = clamped;
        if (!image) return false;
    }
    if (FreeImage_GetBPP(image) != 32) {
        // The alpha of a paletted image with transparency survives the change.
        FIBITMAP* full = FreeImage_IsTransparent(image) ? FreeImage_ConvertTo32Bits(image)
                                                        : FreeImage_ConvertTo24Bits(image);
        FreeImage_Unload(image);
        image = full;
        if (!image) return false;
    }
    FIMEMORY* out = FreeImage_OpenMemory();
    const bool saved = FreeImage_SaveToMemory(FIF_PNG, image, out, PNG_Z_BEST_SPEED);
    FreeImage_Unload(image);
    BYTE* data = nullptr;
    DWORD size = 0;
    bool sent =
        saved && FreeImage_AcquireMemory(out, &data, &size) && isolation::WriteAll(fd, data, size);
    FreeImage_CloseMemory(out);
    return sent;
}

} // namespace

bool IsConvertibleImage(const std::vector<uint8_t>& bytes) {
    return Accepted(FormatOf(bytes));
}

bool ConvertToPng(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& png, std::string& error,
                  int timeoutMs) {
    if (!IsConvertibleImage(bytes)) {
        error = "not an SGI, TIFF or OpenEXR image";
        return false;
    }
    isolation::ChildOutcome child =
        isolation::RunIsolated([&](int fd) { return ConvertInChild(fd, bytes); }, timeoutMs);
    if (!child.Started()) {
        error = "cannot start the image reader (" + child.StartFailure + ")";
    } else if (child.TimedOut) {
        error = "the image reader did not finish in time";
    } else if (child.Signal != 0) {
        error = "the image reader crashed on it (signal " + std::to_string(child.Signal) + ")";
    } else if (!child.Finished() || child.Bytes.size() < 8 ||
               std::memcmp(child.Bytes.data(), "\x89PNG\r\n\x1a\n", 8) != 0) {
        error = "the image reader cannot decode it";
    } else {
        png = std::move(child.Bytes);
        return true;
    }
    return false;
}

} // namespace objconvert
