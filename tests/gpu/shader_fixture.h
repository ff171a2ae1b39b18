// Compiles tiny HLSL sources for the device tests: each source is written to
// a temporary folder and compiled through D3DX11CompileFromFileW, as the
// program compiles its effect.
#pragma once

#include "platform/d3d11/d3d11.h"

#include <string>
#include <vector>

namespace gputest {

// The code blob's bytes; empty (with a test failure naming the compiler's
// messages) when compilation fails.
std::vector<uint8_t> Compile(const std::string& source, const char* entry, const char* profile);

ID3D11VertexShader* MakeVertexShader(ID3D11Device* device, const std::vector<uint8_t>& code);
ID3D11PixelShader* MakePixelShader(ID3D11Device* device, const std::vector<uint8_t>& code);

// POSITION float3 at 0 of slot 0, for the tests' vertex shaders.
ID3D11InputLayout* MakePositionLayout(ID3D11Device* device, const std::vector<uint8_t>& vsCode);

ID3D11Buffer* MakeBuffer(ID3D11Device* device, UINT bind, const void* data, UINT bytes);

// A render-target texture with its view.
struct Target {
    ID3D11Texture2D* Texture = nullptr;
    ID3D11RenderTargetView* View = nullptr;
    Target(ID3D11Device* device, UINT width, UINT height,
           DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM);
    ~Target();
};

void SetViewport(ID3D11DeviceContext* context, float width, float height);

template <class T> void Release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

} // namespace gputest
