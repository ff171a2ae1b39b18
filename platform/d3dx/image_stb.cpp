// PNG, JPEG, BMP, TGA and GIF through stb_image, always as R8G8B8A8_UNORM
// with one level (the load generates the rest of the chain). The header's
// size is checked before stb allocates anything for the pixels.
#include "platform/d3dx/block_reuse.h"
#include "platform/d3dx/image_data.h"

#include <climits>
#include <cstring>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
// stb's own bound as a second guard behind the check on the header.
#define STBI_MAX_DIMENSIONS D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION
// A pool thread's decodes reuse the blocks of its last file.
#define STBI_MALLOC(bytes) d3dximage::ReusedAlloc(bytes)
#define STBI_REALLOC(block, bytes) d3dximage::ReusedRealloc(block, bytes)
#define STBI_FREE(block) d3dximage::ReusedFree(block)
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace d3dximage {
namespace {

D3DX11_IMAGE_FILE_FORMAT FileFormat(const uint8_t* data, size_t size) {
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return D3DX11_IFF_PNG;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return D3DX11_IFF_JPG;
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') return D3DX11_IFF_BMP;
    if (size >= 4 && std::memcmp(data, "GIF8", 4) == 0) return D3DX11_IFF_GIF;
    // TGA has no signature: it is whatever else stb accepts.
    return D3DX11_IFF_TGA;
}

// size: the bytes at data; fileBytes: the whole file's, which bound the
// pixels it can hold.
HRESULT Probe(const uint8_t* data, size_t size, uint64_t fileBytes, D3DX11_IMAGE_INFO* info) {
    if (size == 0 || size > size_t(INT_MAX) || fileBytes < size) return D3DX11_ERR_INVALID_DATA;
    int w = 0, h = 0, components = 0;
    if (!stbi_info_from_memory(data, int(size), &w, &h, &components))
        return D3DX11_ERR_INVALID_DATA;
    if (w <= 0 || h <= 0 || w > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION ||
        h > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION)
        return D3DX11_ERR_INVALID_DATA;
    // No format stb reads packs more pixels into a byte than deflate's
    // limit of about 1032 to 1 over one-bit PNG pixels allows; a header that
    // claims more is lying, and would make stb allocate the whole image
    // before finding the data missing.
    constexpr uint64_t kMostPixelsPerByte = 1032 * 8;
    if (uint64_t(w) * uint64_t(h) > fileBytes * kMostPixelsPerByte + 65536)
        return D3DX11_ERR_INVALID_DATA;
    *info = D3DX11_IMAGE_INFO{};
    info->Width = UINT(w);
    info->Height = UINT(h);
    info->Depth = 1;
    info->ArraySize = 1;
    info->MipLevels = 1;
    info->Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    info->ResourceDimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
    info->ImageFileFormat = FileFormat(data, size);
    return S_OK;
}

} // namespace

HRESULT ReadStbInfo(const uint8_t* data, size_t size, D3DX11_IMAGE_INFO* info, uint64_t fileBytes) {
    return Probe(data, size, fileBytes ? fileBytes : size, info);
}

HRESULT ReadStb(const uint8_t* data, size_t size, ImageData* image) {
    D3DX11_IMAGE_INFO info;
    HRESULT hr = Probe(data, size, size, &info);
    if (FAILED(hr)) return hr;
    int w = 0, h = 0, components = 0;
    stbi_uc* pixels = stbi_load_from_memory(data, int(size), &w, &h, &components, 4);
    if (!pixels) return D3DX11_ERR_INVALID_DATA;
    // The header and the decoder must agree, or the sizes checked above mean nothing.
    if (UINT(w) != info.Width || UINT(h) != info.Height) {
        stbi_image_free(pixels);
        return D3DX11_ERR_INVALID_DATA;
    }
    const size_t pitch = size_t(w) * 4;
    image->Info = info;
    image->Pixels.Adopt(pixels, pitch * size_t(h), stbi_image_free);
    image->Levels.assign(
        1, ImageLevel{0, pitch * size_t(h), UINT(pitch), UINT(pitch * h), UINT(w), UINT(h), 1});
    return S_OK;
}

} // namespace d3dximage
