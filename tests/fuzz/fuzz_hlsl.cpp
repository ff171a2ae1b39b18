// HLSL text through the compiler's file path and its error handling: every
// input must end in S_OK or a failure with a terminated message.
#include "platform/d3dx/d3dx11.h"
#include "platform/win32/win32_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    // Every input goes through the compiler, and none fills a cache.
    static const bool uncached = setenv("ZIVIVEV_SHADER_CACHE", "0", 1) == 0;
    (void)uncached;
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("zv-fuzz-" + std::to_string(getpid()) + ".fx"))
            .string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::u16string wide = win32host::FromHostPath(path);
    static const char* const profiles[][2] = {{"main", "ps_5_0"}, {"SceneVS", "vs_5_0"}};
    for (const auto& p : profiles) {
        ID3D10Blob* code = nullptr;
        ID3D10Blob* errors = nullptr;
        HRESULT hr = D3DX11CompileFromFileW(wide.c_str(), nullptr, nullptr, p[0], p[1],
                                            D3D10_SHADER_ENABLE_STRICTNESS, 0, nullptr, &code,
                                            &errors, nullptr);
        if (FAILED(hr) && code) __builtin_trap(); // no code on failure
        if (SUCCEEDED(hr) && !code) __builtin_trap();
        if (errors) {
            const char* text = static_cast<const char*>(errors->GetBufferPointer());
            size_t n = errors->GetBufferSize();
            if (n == 0 || text[n - 1] != 0) __builtin_trap(); // must be terminated
            errors->Release();
        }
        if (code) code->Release();
    }
    std::remove(path.c_str());
    return 0;
}
