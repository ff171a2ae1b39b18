// D3DX11CompileFromFileW over the system's HLSL compiler (D3DCompileFromFile,
// D3DCOMPILER_47.dll) for the Windows build. The file name, defines, include
// handler, entry point, profile and flags go through unchanged (the D3D10
// flags are the D3DCOMPILE bits), as do the compiler's result and messages.
// A null include handler makes #include an error, as it is with D3DX.
#include "platform/d3dx/d3dx11.h"

#include <cstring>

namespace {

// Error text is zero-terminated: the terminator is part of the blob.
void SetText(ID3D10Blob** errors, const char* text) {
    if (!errors) return;
    const size_t size = std::strlen(text) + 1;
    if (SUCCEEDED(D3DCreateBlob(size, errors)))
        std::memcpy((*errors)->GetBufferPointer(), text, size);
}

} // namespace

HRESULT D3DX11CompileFromFileW(LPCWSTR srcFile, const D3D10_SHADER_MACRO* defines,
                               ID3D10Include* include, LPCSTR functionName, LPCSTR profile,
                               UINT flags1, UINT flags2, ID3DX11ThreadPump* pump,
                               ID3D10Blob** shader, ID3D10Blob** errorMessages, HRESULT* result) {
    if (shader) *shader = nullptr;
    if (errorMessages) *errorMessages = nullptr;
    HRESULT hr;
    if (!srcFile || !functionName || !profile || !shader) {
        SetText(errorMessages, "error: missing file name, entry point, profile or output\n");
        hr = E_INVALIDARG;
    } else if (pump) {
        SetText(errorMessages, "error: thread pumps are not supported\n");
        hr = E_NOTIMPL;
    } else {
        hr = D3DCompileFromFile(srcFile, defines, include, functionName, profile, flags1, flags2,
                                shader, errorMessages);
    }
    if (result) *result = hr;
    return hr;
}
