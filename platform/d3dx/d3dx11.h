// The D3DX 11 subset the program uses: shader compilation from an HLSL file
// and image information / texture loading from image files.
#pragma once

#include "platform/d3d11.h"

#include <cstdint>

// ---------------------------------------------------------------- blobs
#ifdef _WIN32
// Blobs, shader macros, include handlers and the compile flags are the
// system's (D3DCOMPILER_47.dll); only the D3DX entry points below are ours.
#include <d3d10shader.h>
#include <d3dcompiler.h>
#else
struct ID3D10Blob : IUnknown {
    virtual void* GetBufferPointer() = 0;
    virtual SIZE_T GetBufferSize() = 0;
};
using ID3DBlob = ID3D10Blob;
inline constexpr IID IID_ID3D10Blob = {0x8ba5fb08, 0x5195, 0x40e2, {0xac, 0x58, 0x0d, 0x98, 0x9c, 0x3a, 0x01, 0x02}};

// A blob holding a copy of the given bytes (reference count 1).
HRESULT D3DCreateBlob(SIZE_T size, ID3D10Blob** blob);

struct D3D10_SHADER_MACRO {
    LPCSTR Name;
    LPCSTR Definition;
};
struct ID3D10Include; // include handlers are not supported: always null

#define D3D10_SHADER_DEBUG (1 << 0)
#define D3D10_SHADER_SKIP_VALIDATION (1 << 1)
#define D3D10_SHADER_SKIP_OPTIMIZATION (1 << 2)
#define D3D10_SHADER_PACK_MATRIX_ROW_MAJOR (1 << 3)
#define D3D10_SHADER_PACK_MATRIX_COLUMN_MAJOR (1 << 4)
#define D3D10_SHADER_ENABLE_STRICTNESS (1 << 11)
#define D3D10_SHADER_OPTIMIZATION_LEVEL3 (1 << 15)
#endif

struct ID3DX11ThreadPump; // thread pumps are not supported: always null

// Compiles one entry point of an HLSL file (relative names resolve against
// the current directory). On failure the error blob, when given, holds the
// compiler's messages as one zero-terminated 8-bit text, each line naming
// file(line). A missing file gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// a compilation error E_FAIL; an unsupported profile E_INVALIDARG.
HRESULT D3DX11CompileFromFileW(LPCWSTR srcFile, const D3D10_SHADER_MACRO* defines,
                               ID3D10Include* include, LPCSTR functionName, LPCSTR profile,
                               UINT flags1, UINT flags2, ID3DX11ThreadPump* pump,
                               ID3D10Blob** shader, ID3D10Blob** errorMessages, HRESULT* result);

// ---------------------------------------------------------------- images
#define D3DX11_DEFAULT ((UINT)-1)
#define D3DX11_FROM_FILE ((UINT)-3)
#define DXGI_FORMAT_FROM_FILE ((DXGI_FORMAT)-3)

enum D3DX11_FILTER_FLAG : uint32_t {
    D3DX11_FILTER_NONE = (1 << 0),
    D3DX11_FILTER_POINT = (2 << 0),
    D3DX11_FILTER_LINEAR = (3 << 0),
    D3DX11_FILTER_TRIANGLE = (4 << 0),
    D3DX11_FILTER_BOX = (5 << 0),
    D3DX11_FILTER_MIRROR_U = (1 << 16),
    D3DX11_FILTER_MIRROR_V = (2 << 16),
    D3DX11_FILTER_MIRROR_W = (4 << 16),
    D3DX11_FILTER_MIRROR = (7 << 16),
    D3DX11_FILTER_DITHER = (1 << 19),
    D3DX11_FILTER_SRGB_IN = (1 << 21),
    D3DX11_FILTER_SRGB_OUT = (2 << 21),
    D3DX11_FILTER_SRGB = (3 << 21),
};

enum D3DX11_IMAGE_FILE_FORMAT : uint32_t {
    D3DX11_IFF_BMP = 0,
    D3DX11_IFF_JPG = 1,
    D3DX11_IFF_PNG = 3,
    D3DX11_IFF_DDS = 4,
    D3DX11_IFF_TIFF = 10,
    D3DX11_IFF_GIF = 11,
    D3DX11_IFF_WMP = 12,
    D3DX11_IFF_TGA = 100, // not a D3DX 11 value: TGA files are read here too
};

struct D3DX11_IMAGE_INFO {
    UINT Width;
    UINT Height;
    UINT Depth;
    UINT ArraySize;
    UINT MipLevels;
    UINT MiscFlags;
    DXGI_FORMAT Format;
    D3D11_RESOURCE_DIMENSION ResourceDimension;
    D3DX11_IMAGE_FILE_FORMAT ImageFileFormat;
};

struct D3DX11_IMAGE_LOAD_INFO {
    UINT Width;
    UINT Height;
    UINT Depth;
    UINT FirstMipLevel;
    UINT MipLevels;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CpuAccessFlags;
    UINT MiscFlags;
    DXGI_FORMAT Format;
    UINT Filter;
    UINT MipFilter;
    D3DX11_IMAGE_INFO* pSrcInfo;

    // The documented defaults: every member D3DX11_DEFAULT, the format taken
    // from the file, no source information.
    D3DX11_IMAGE_LOAD_INFO()
        : Width(D3DX11_DEFAULT), Height(D3DX11_DEFAULT), Depth(D3DX11_DEFAULT),
          FirstMipLevel(D3DX11_DEFAULT), MipLevels(D3DX11_DEFAULT),
          Usage((D3D11_USAGE)D3DX11_DEFAULT), BindFlags(D3DX11_DEFAULT),
          CpuAccessFlags(D3DX11_DEFAULT), MiscFlags(D3DX11_DEFAULT),
          Format(DXGI_FORMAT_FROM_FILE), Filter(D3DX11_DEFAULT), MipFilter(D3DX11_DEFAULT),
          pSrcInfo(nullptr) {}
};

// D3DX's own failure for a file it cannot decode.
#define D3DX11_ERR_INVALID_DATA ((HRESULT)0x88760B59L)

HRESULT D3DX11GetImageInfoFromFileW(LPCWSTR srcFile, ID3DX11ThreadPump* pump,
                                    D3DX11_IMAGE_INFO* srcInfo, HRESULT* result);
HRESULT D3DX11CreateTextureFromFileW(ID3D11Device* device, LPCWSTR srcFile,
                                     D3DX11_IMAGE_LOAD_INFO* loadInfo, ID3DX11ThreadPump* pump,
                                     ID3D11Resource** texture, HRESULT* result);

// ---------------------------------------------------------------- many files at once
// Not D3DX's: the loads of D3DX11CreateTextureFromFileW for many files at
// once. Reading, decoding and mip making run on up to threads threads (0:
// one per CPU the process may use); a file starts only while the images in
// work and waiting for the device stay within bytesInFlight (0: the default,
// 448 MiB), or when nothing else is in flight. Each texture is created by
// the thread that prepared its file, as soon as it is ready: the device
// must be free-threaded for creation, as Direct3D 11's is unless made
// single-threaded. Each request gets the HRESULT and the texture
// D3DX11CreateTextureFromFileW would give it (Texture null on failure).
struct D3DX11_TEXTURE_FILE_REQUEST {
    LPCWSTR SrcFile;
    D3DX11_IMAGE_LOAD_INFO* LoadInfo; // null: the defaults
    ID3D11Resource* Texture;
    HRESULT Result;
};
void D3DX11CreateTexturesFromFilesW(ID3D11Device* device, D3DX11_TEXTURE_FILE_REQUEST* requests,
                                    UINT count, UINT threads, uint64_t bytesInFlight);

// The CPUs this process may run on (its affinity), at least 1.
unsigned D3DX11UsableCpuCount();
