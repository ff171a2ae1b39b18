// Stage 7 of start-up: the five entry points of the effect source, compiled one
// by one, and the shader objects and input layouts made from them.
#include "render/renderer.h"

#include <cstdio>

namespace {

// Both vertex shaders read the same two elements of stream 0.
const D3D11_INPUT_ELEMENT_DESC SceneElements[2] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
};

// Compiles an entry point and records the step when it fails.
HRESULT Compile(const char* entryPoint, const char* profile, ID3DBlob** code) {
    // CompileEntryPoint records no step itself, so this wrapper adds it and hands the HRESULT on
    // unchanged.
    HRESULT hr = CompileEntryPoint(entryPoint, profile, code);
    if (FAILED(hr)) {
        // Three bytes for each UTF-16 unit is the most UTF-8 needs, so a path of up to MAX_PATH
        // units fits with its terminator. If the conversion fails, the message falls back to the
        // plain file name.
        char effect[MAX_PATH * 3] = {};
        if (EffectFileOverride.empty() ||
            WideCharToMultiByte(CP_UTF8, 0, EffectFileOverride.c_str(), -1, effect,
                                int(sizeof effect), nullptr, nullptr) == 0)
            std::snprintf(effect, sizeof effect, "%s", EffectFileNameAnsi);
        SetFailedStep("compiling %s (%s) from %s", entryPoint, profile, effect);
    }
    return hr;
}

HRESULT MakeVertexShader(ID3DBlob* code, const char* entryPoint, ID3D11VertexShader** shader) {
    HRESULT hr = RendererState.Device->CreateVertexShader(code->GetBufferPointer(),
                                                          code->GetBufferSize(), nullptr, shader);
    if (FAILED(hr)) SetFailedStep("creating the vertex shader of %s", entryPoint);
    return hr;
}

HRESULT MakePixelShader(ID3DBlob* code, const char* entryPoint, ID3D11PixelShader** shader) {
    HRESULT hr = RendererState.Device->CreatePixelShader(code->GetBufferPointer(),
                                                         code->GetBufferSize(), nullptr, shader);
    if (FAILED(hr)) SetFailedStep("creating the pixel shader of %s", entryPoint);
    return hr;
}

// Direct3D checks the elements against the input signature in the vertex shader's bytecode, so
// this has to run while that blob is still held.
HRESULT MakeInputLayout(ID3DBlob* code, const char* entryPoint, ID3D11InputLayout** layout) {
    HRESULT hr = RendererState.Device->CreateInputLayout(SceneElements, 2, code->GetBufferPointer(),
                                                         code->GetBufferSize(), layout);
    if (FAILED(hr)) SetFailedStep("creating the input layout for %s", entryPoint);
    return hr;
}

} // namespace

std::basic_string<WCHAR> EffectFileOverride;

void UseEffectBesideExecutable() {
    // An override from an earlier call must not survive: empty means that the file in the current
    // directory is compiled.
    EffectFileOverride.clear();
    if (GetFileAttributesW(EffectFileName) != INVALID_FILE_ATTRIBUTES) return;
    WCHAR path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // Zero is a failure, and a length of MAX_PATH means that the path was cut short and cannot be
    // used.
    if (length == 0 || length >= MAX_PATH) return;
    DWORD slash = length;
    // Stops just past the last separator of either kind. For "C:\bin\a.exe" length is 12 and slash
    // ends at 7, the index where the file name starts.
    while (slash > 0 && path[slash - 1] != '\\' && path[slash - 1] != '/')
        --slash;
    // Counts the terminator too: 10 characters and the null make 11. The copy below therefore also
    // ends the string, cutting off what is left of a longer executable name.
    const DWORD nameLength = DWORD(sizeof EffectFileName / sizeof EffectFileName[0]);
    // Without a separator there is no folder to look in. Otherwise the new name must fit the
    // buffer: a folder part of 249 characters just does, as 249 + 11 = 260.
    if (slash == 0 || slash + nameLength > MAX_PATH) return;
    for (DWORD i = 0; i < nameLength; ++i)
        path[slash + i] = EffectFileName[i];
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) EffectFileOverride = path;
}

HRESULT CompileEntryPoint(const char* entryPoint, const char* profile, ID3DBlob** code) {
    ID3DBlob* errors = nullptr;
    const WCHAR* effect = EffectFileOverride.empty() ? EffectFileName : EffectFileOverride.c_str();
    HRESULT hr =
        D3DX11CompileFromFileW(effect, nullptr, nullptr, entryPoint, profile,
                               D3D10_SHADER_ENABLE_STRICTNESS, 0, nullptr, code, &errors, nullptr);
    if (FAILED(hr)) {
        // There may be no message blob, for example when the file could not be opened. When there
        // is one, its text goes to the debugger output, and the recorded step stays the caller's
        // task.
        if (errors) {
            OutputDebugStringA(static_cast<const char*>(errors->GetBufferPointer()));
            errors->Release();
        }
        return hr;
    }
    // Warnings of a successful compilation are dropped.
    if (errors) errors->Release();
    return S_OK;
}

// Holds one bytecode blob at a time, releasing it before the next compilation. After a failure the
// shaders already made stay in RendererState until StopRenderer releases them.
HRESULT CreateShaders() {
    ID3DBlob* code = nullptr;

    HRESULT hr = Compile("SceneVS", "vs_5_0", &code);
    if (FAILED(hr)) return hr;
    hr = MakeVertexShader(code, "SceneVS", &RendererState.SceneVertexShader);
    // Skipped when the shader failed, so that the first error and its recorded step are the ones
    // returned. The blob is released below in either case.
    if (SUCCEEDED(hr)) hr = MakeInputLayout(code, "SceneVS", &RendererState.SceneInputLayout);
    code->Release();
    code = nullptr;
    if (FAILED(hr)) return hr;

    hr = Compile("ScenePS", "ps_5_0", &code);
    if (FAILED(hr)) return hr;
    hr = MakePixelShader(code, "ScenePS", &RendererState.ScenePixelShader);
    code->Release();
    code = nullptr;
    if (FAILED(hr)) return hr;

    hr = Compile("SceneDepthPS", "ps_5_0", &code);
    if (FAILED(hr)) return hr;
    hr = MakePixelShader(code, "SceneDepthPS", &RendererState.DepthPixelShader);
    code->Release();
    code = nullptr;
    if (FAILED(hr)) return hr;

    hr = Compile("VisVS", "vs_5_0", &code);
    if (FAILED(hr)) return hr;
    hr = MakeVertexShader(code, "VisVS", &RendererState.VisVertexShader);
    // The full-screen pass has its own layout although the elements are the same, made against the
    // signature of VisVS.
    if (SUCCEEDED(hr)) hr = MakeInputLayout(code, "VisVS", &RendererState.VisInputLayout);
    code->Release();
    code = nullptr;
    if (FAILED(hr)) return hr;

    hr = Compile("VisPS", "ps_5_0", &code);
    if (FAILED(hr)) return hr;
    hr = MakePixelShader(code, "VisPS", &RendererState.VisPixelShader);
    code->Release();
    return hr;
}
