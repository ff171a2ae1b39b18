// Picks the reader for a file's bytes: DDS by its magic, stb_image otherwise.
#include "platform/d3dx/image_data.h"

namespace d3dximage {

HRESULT ReadImageInfo(const uint8_t* data, size_t size, D3DX11_IMAGE_INFO* info) {
    if (IsDds(data, size)) return ReadDdsInfo(data, size, info);
    return ReadStbInfo(data, size, info);
}

HRESULT ReadImage(const uint8_t* data, size_t size, ImageData* image) {
    if (IsDds(data, size)) return ReadDds(data, size, image);
    return ReadStb(data, size, image);
}

} // namespace d3dximage
