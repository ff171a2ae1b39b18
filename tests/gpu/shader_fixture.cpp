/*
 * Turns HLSL text into shader bytecode and creates the Direct3D 11 objects a device test draws
 * with. Bytecode from Compile feeds the shader makers, and the vertex shader's bytes also go to
 * MakePositionLayout. Failures are recorded as non-fatal test failures, so a caller carries on
 * with an empty vector or a null pointer. Returned objects belong to the caller, who passes them
 * to Release; Target releases its own pair.
 */
#include "tests/gpu/shader_fixture.h"

#include "platform/d3dx/d3dx11.h"
#include "platform/win32/win32_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace gputest {

std::vector<uint8_t> Compile(const std::string& source, const char* entry, const char* profile) {
    // One folder per test process, removed when the process ends.
    struct Folder {
        std::filesystem::path Path =
            std::filesystem::temp_directory_path() / ("zv_gpu_tests_" + std::to_string(::getpid()));
        Folder() { std::filesystem::create_directories(Path); }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(Path, ignored);
        }
    };
    // Built on the first call and shared by later ones, so the folder outlives each single
    // compile.
    static const Folder temp;
    const std::filesystem::path& folder = temp.Path;
    // Gives each call its own file name: shader0.fx, then shader1.fx.
    static int counter = 0;
    std::filesystem::path file = folder / ("shader" + std::to_string(counter++) + ".fx");
    // The unnamed stream closes at the end of this statement, so the source is written out before
    // the compiler opens the file.
    std::ofstream(file) << source;
    std::u16string name = win32host::FromHostPath(file.string());
    ID3D10Blob* code = nullptr;
    ID3D10Blob* errors = nullptr;
    HRESULT hr =
        D3DX11CompileFromFileW(name.c_str(), nullptr, nullptr, entry, profile,
                               D3D10_SHADER_ENABLE_STRICTNESS, 0, nullptr, &code, &errors, nullptr);
    std::vector<uint8_t> bytes;
    if (SUCCEEDED(hr) && code) {
        // The blob owns this memory, so the bytes are copied before Release below.
        auto* p = (const uint8_t*)code->GetBufferPointer();
        bytes.assign(p, p + code->GetBufferSize());
    } else {
        ADD_FAILURE() << "compiling " << entry << ": "
                      << (errors ? (const char*)errors->GetBufferPointer() : "no messages");
    }
    Release(code);
    Release(errors);
    std::filesystem::remove(file);
    return bytes;
}

ID3D11VertexShader* MakeVertexShader(ID3D11Device* device, const std::vector<uint8_t>& code) {
    ID3D11VertexShader* shader = nullptr;
    EXPECT_EQ(device->CreateVertexShader(code.data(), code.size(), nullptr, &shader), S_OK);
    return shader;
}

ID3D11PixelShader* MakePixelShader(ID3D11Device* device, const std::vector<uint8_t>& code) {
    ID3D11PixelShader* shader = nullptr;
    EXPECT_EQ(device->CreatePixelShader(code.data(), code.size(), nullptr, &shader), S_OK);
    return shader;
}

// Takes the vertex shader's bytecode because Direct3D checks the element against that shader's
// input signature.
ID3D11InputLayout* MakePositionLayout(ID3D11Device* device, const std::vector<uint8_t>& vsCode) {
    D3D11_INPUT_ELEMENT_DESC element{
        "POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
    ID3D11InputLayout* layout = nullptr;
    EXPECT_EQ(device->CreateInputLayout(&element, 1, vsCode.data(), vsCode.size(), &layout), S_OK);
    return layout;
}

ID3D11Buffer* MakeBuffer(ID3D11Device* device, UINT bind, const void* data, UINT bytes) {
    D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DEFAULT, bind, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA init{data, 0, 0};
    ID3D11Buffer* buffer = nullptr;
    // With null data the buffer is created without initial contents.
    EXPECT_EQ(device->CreateBuffer(&desc, data ? &init : nullptr, &buffer), S_OK);
    return buffer;
}

Target::Target(ID3D11Device* device, UINT width, UINT height, DXGI_FORMAT format) {
    D3D11_TEXTURE2D_DESC desc{
        width, height, 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0};
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &Texture), S_OK);
    // Without a texture there is nothing to view, so View stays null and the destructor's Release
    // skips it.
    if (Texture) {
        EXPECT_EQ(device->CreateRenderTargetView(Texture, nullptr, &View), S_OK);
    }
}

Target::~Target() {
    Release(View);
    Release(Texture);
}

void SetViewport(ID3D11DeviceContext* context, float width, float height) {
    // Starts at the top left corner and maps depth to the full 0 to 1 range.
    D3D11_VIEWPORT vp{0, 0, width, height, 0, 1};
    context->RSSetViewports(1, &vp);
}

} // namespace gputest
