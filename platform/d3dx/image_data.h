// An image file decoded into memory: its information and every subresource's
// bytes, ready to become a texture's initial data.
#pragma once

#include "platform/d3dx/d3dx11.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace d3dximage {

struct PixelRelease {
    void (*Give)(void*);
    void operator()(uint8_t* p) const {
        if (p && Give) Give(p);
    }
};

// An image's bytes: a copy, or a decoder's own buffer taken over as it is
// (a 2048 x 2048 image is 16 MiB not copied again).
class PixelBytes {
  public:
    using Release = void (*)(void*);
    // Copies [first, last); throws std::bad_alloc as a vector's assign does.
    void assign(const uint8_t* first, const uint8_t* last) {
        const size_t n = size_t(last - first);
        uint8_t* copy = static_cast<uint8_t*>(std::malloc(n ? n : 1));
        if (!copy) throw std::bad_alloc();
        if (n) std::memcpy(copy, first, n);
        Adopt(copy, n, std::free);
    }
    // Takes bytes, to be given back with release.
    void Adopt(uint8_t* bytes, size_t size, Release release) {
        Bytes = Owned(bytes, PixelRelease{release});
        Size = size;
    }
    const uint8_t* data() const { return Bytes.get(); }
    size_t size() const { return Size; }
    bool empty() const { return Size == 0; }
    uint8_t operator[](size_t i) const { return Bytes.get()[i]; }
    bool operator==(const std::vector<uint8_t>& other) const {
        return other.size() == Size && (Size == 0 || std::memcmp(data(), other.data(), Size) == 0);
    }

  private:
    using Owned = std::unique_ptr<uint8_t, PixelRelease>;
    Owned Bytes{nullptr, PixelRelease{nullptr}};
    size_t Size = 0;
};

struct ImageLevel {
    size_t Offset;   // into ImageData::Pixels
    size_t Size;     // RowPitch * rows * Depth
    UINT RowPitch;   // bytes of one row of pixels (of blocks when compressed)
    UINT SlicePitch; // bytes of one depth slice
    UINT Width, Height, Depth;
};

struct ImageData {
    D3DX11_IMAGE_INFO Info{};
    PixelBytes Pixels;
    // Info.ArraySize * Info.MipLevels entries, item-major: all mips of item 0,
    // then of item 1... (a cube's six faces are six items).
    std::vector<ImageLevel> Levels;

    const ImageLevel& At(UINT item, UINT mip) const { return Levels[item * Info.MipLevels + mip]; }
};

// Reads only what the information needs, with the same checks as ReadImage.
// Undecodable or unsupported data gives D3DX11_ERR_INVALID_DATA.
HRESULT ReadImageInfo(const uint8_t* data, size_t size, D3DX11_IMAGE_INFO* info);
HRESULT ReadImage(const uint8_t* data, size_t size, ImageData* image);

// Images decoded by D3DX11CreateTextureFromFileW in this process so far
// (one per call that got as far as decoding), for tests of sharing.
unsigned DecodedImageCount();

// The DDS reader and the stb_image formats behind the two calls above.
bool IsDds(const uint8_t* data, size_t size);
HRESULT ReadDdsInfo(const uint8_t* data, size_t size, D3DX11_IMAGE_INFO* info);
HRESULT ReadDds(const uint8_t* data, size_t size, ImageData* image);
// fileBytes: the size of the whole file when data is only its start (0: size).
HRESULT ReadStbInfo(const uint8_t* data, size_t size, D3DX11_IMAGE_INFO* info,
                    uint64_t fileBytes = 0);
HRESULT ReadStb(const uint8_t* data, size_t size, ImageData* image);

} // namespace d3dximage
