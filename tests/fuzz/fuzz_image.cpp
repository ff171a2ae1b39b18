// Image bytes into the readers behind the D3DX image calls (DDS and the
// stb_image formats): information first, then the whole decode.
#include "platform/d3dx/image_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    D3DX11_IMAGE_INFO info;
    if (FAILED(d3dximage::ReadImageInfo(data, size, &info))) return 0;
    d3dximage::ImageData image;
    (void)d3dximage::ReadImage(data, size, &image);
    return 0;
}
