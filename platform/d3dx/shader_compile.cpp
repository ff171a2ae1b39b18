// D3DX11CompileFromFileW over shaderc (glslang's HLSL front end).
//
// The compiled code is a shadercontainer blob: SPIR-V for a Vulkan 1.1
// target (SPIR-V 1.3; newer versions make HelperInvocation volatile, which
// some drivers cannot run) plus the reflection the Direct3D layer binds by.
// Registers bN, tN, sN, uN map to fixed bindings of set 0 through
// per-stage binding bases (see shader_container.h).
//
// Compile flags: D3D10_SHADER_PACK_MATRIX_ROW_MAJOR is honoured with a
// "#pragma pack_matrix" line put before the source (shaderc has no option
// for it); D3D10_SHADER_SKIP_OPTIMIZATION drops optimisation and
// D3D10_SHADER_DEBUG adds debug information. Every other flag, strictness
// included, has no shaderc equivalent and is accepted without effect.
//
// Successful compilations are kept in the compiled-shader cache
// (shader_cache.h) and taken from it before the compiler is started.
#include "platform/d3dx/d3dx11.h"
#include "platform/d3dx/shader_cache.h"
#include "platform/d3dx/shader_cache_key.h"
#include "platform/d3dx/shader_compile_isolated.h"
#include "platform/shader/shader_container.h"
#include "platform/shader/spirv_module.h"
#include "platform/shader/spirv_reflect.h"
#include "platform/shader/spirv_rewrite.h"
#include "platform/win32/win32_host.h"

#include <shaderc/shaderc.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using shadercontainer::Stage;

struct Profile {
    const char* Name;
    Stage ShaderStage;
};
constexpr Profile kProfiles[] = {
    {"vs_4_0", Stage::Vertex}, {"vs_4_1", Stage::Vertex}, {"vs_5_0", Stage::Vertex},
    {"ps_4_0", Stage::Pixel},  {"ps_4_1", Stage::Pixel},  {"ps_5_0", Stage::Pixel},
};

HRESULT MakeBlob(const void* bytes, size_t size, ID3D10Blob** blob) {
    HRESULT hr = D3DCreateBlob(size, blob);
    if (FAILED(hr)) return hr;
    if (size) std::memcpy((*blob)->GetBufferPointer(), bytes, size);
    return S_OK;
}

// Error text is zero-terminated: the terminator is part of the blob.
void SetText(ID3D10Blob** errors, const std::string& text) {
    if (!errors) return;
    *errors = nullptr;
    if (!text.empty()) MakeBlob(text.c_str(), text.size() + 1, errors);
}

// shaderc writes "file:12: error: ..."; Direct3D tools write
// "file(12): error: ...". Lines without a line number stay as they are.
std::string ToD3DMessages(const std::string& messages) {
    std::string out;
    size_t start = 0;
    while (start < messages.size()) {
        size_t end = messages.find('\n', start);
        if (end == std::string::npos) end = messages.size();
        std::string line = messages.substr(start, end - start);
        for (size_t colon = line.find(':'); colon != std::string::npos;
             colon = line.find(':', colon + 1)) {
            size_t digitsEnd = colon + 1;
            while (digitsEnd < line.size() && std::isdigit((unsigned char)line[digitsEnd]))
                ++digitsEnd;
            if (digitsEnd > colon + 1 && digitsEnd < line.size() && line[digitsEnd] == ':') {
                line = line.substr(0, colon) + "(" + line.substr(colon + 1, digitsEnd - colon - 1) +
                       ")" + line.substr(digitsEnd);
                break;
            }
        }
        if (!line.empty()) out += line + "\n";
        start = end + 1;
    }
    return out;
}

// Reads the whole file through the Win32 layer, so the path is mapped the
// same way as every other file the program opens.
HRESULT ReadSource(LPCWSTR srcFile, std::string* text) {
    HANDLE file = CreateFileW(srcFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    auto lastError = [] {
        DWORD e = GetLastError();
        return HRESULT_FROM_WIN32(e ? e : ERROR_FILE_NOT_FOUND);
    };
    if (file == INVALID_HANDLE_VALUE) return lastError();
    HRESULT hr = S_OK;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        hr = lastError();
    } else if (size.QuadPart < 0 || size.QuadPart > 0x7FFFFFFF) {
        hr = E_OUTOFMEMORY;
    } else {
        text->resize(size_t(size.QuadPart));
        DWORD read = 0;
        if (!text->empty() && !ReadFile(file, text->data(), DWORD(text->size()), &read, nullptr))
            hr = lastError();
        else
            text->resize(read);
    }
    CloseHandle(file);
    return hr;
}

struct OptionsDeleter {
    void operator()(shaderc_compile_options* o) const { shaderc_compile_options_release(o); }
};

void SetBindings(shaderc_compile_options_t options, shaderc_shader_kind kind, Stage stage) {
    using namespace shadercontainer;
    const uint32_t base = kStageBase[uint32_t(stage)];
    auto set = [&](shaderc_uniform_kind uniformKind, uint32_t classBase) {
        shaderc_compile_options_set_binding_base_for_stage(options, kind, uniformKind,
                                                           base + classBase);
    };
    set(shaderc_uniform_kind_buffer, kConstantBufferBase);
    set(shaderc_uniform_kind_texture, kShaderResourceBase); // tN, Buffer<T> included
    set(shaderc_uniform_kind_sampler, kSamplerBase);
    // uN: RWTexture* is an image, RW buffers are UAVs / storage buffers.
    set(shaderc_uniform_kind_image, kUnorderedAccessBase);
    set(shaderc_uniform_kind_unordered_access_view, kUnorderedAccessBase);
    set(shaderc_uniform_kind_storage_buffer, kUnorderedAccessBase);
}

// Reflects the module and applies the helper-lane coverage fix; the
// reflection gets the final SPIR-V.
bool PostProcess(const std::vector<uint32_t>& words, const std::string& entryPoint, Stage stage,
                 shadercontainer::Reflection* reflection, std::string* problem) {
    spirv::Module module;
    if (!module.Parse(words)) {
        *problem = "compiler returned malformed SPIR-V";
        return false;
    }
    // Also catches a module that silently lacks the entry point.
    if (!spirv::Reflect(module, entryPoint, reflection, problem)) return false;
    if (reflection->ShaderStage != stage) {
        *problem = "entry point stage does not match the profile";
        return false;
    }
    if (stage == Stage::Pixel && !spirv::MaskHelperCoverage(&module, problem)) return false;
    reflection->Spirv = module.Serialize();
    return true;
}

HRESULT Compile(LPCWSTR srcFile, const D3D10_SHADER_MACRO* defines, ID3D10Include* include,
                LPCSTR functionName, LPCSTR profile, UINT flags1, ID3DX11ThreadPump* pump,
                ID3D10Blob** shader, ID3D10Blob** errors) {
    if (!srcFile || !functionName || !profile || !shader) {
        SetText(errors, "error: missing file name, entry point, profile or output\n");
        return E_INVALIDARG;
    }
    const std::string fileName = win32host::Narrow(std::u16string(srcFile));
    if (include || pump) {
        SetText(errors,
                fileName + ": error: include handlers and thread pumps are not supported\n");
        return E_NOTIMPL;
    }
    const Profile* target = nullptr;
    for (const Profile& p : kProfiles)
        if (std::strcmp(p.Name, profile) == 0) target = &p;
    if (!target) {
        SetText(errors, fileName + ": error: unsupported profile '" + profile + "'\n");
        return E_INVALIDARG;
    }

    std::string source;
    if (HRESULT hr = ReadSource(srcFile, &source); FAILED(hr)) {
        SetText(errors, fileName + ": error: cannot open file\n");
        return hr;
    }
    if (flags1 & D3D10_SHADER_PACK_MATRIX_ROW_MAJOR)
        source = "#pragma pack_matrix(row_major)\n#line 1\n" + source;

    // A cached compilation returns what the compiler would: the code and
    // the warnings.
    const std::string cacheFolder = shadercache::Folder();
    contenthash::Digest cacheKey{};
    const bool useCache =
        !cacheFolder.empty() &&
        shadercache::MakeKey({source, fileName, defines, functionName, profile, flags1}, &cacheKey);
    if (shadercache::Entry entry; useCache && shadercache::Load(cacheFolder, cacheKey, &entry)) {
        if (HRESULT hr = MakeBlob(entry.Code.data(), entry.Code.size(), shader); FAILED(hr))
            return hr;
        SetText(errors, entry.Messages);
        return S_OK;
    }

    std::unique_ptr<shaderc_compile_options, OptionsDeleter> options(
        shaderc_compile_options_initialize());
    if (!options) return E_OUTOFMEMORY;
    shaderc_compile_options_t o = options.get();
    const shaderc_shader_kind kind =
        target->ShaderStage == Stage::Vertex ? shaderc_vertex_shader : shaderc_fragment_shader;
    shaderc_compile_options_set_source_language(o, shaderc_source_language_hlsl);
    shaderc_compile_options_set_target_env(o, shaderc_target_env_vulkan,
                                           shaderc_env_version_vulkan_1_1);
    shaderc_compile_options_set_target_spirv(o, shaderc_spirv_version_1_3);
    shaderc_compile_options_set_hlsl_io_mapping(o, true);
    shaderc_compile_options_set_auto_bind_uniforms(o, false);
    shaderc_compile_options_set_hlsl_functionality1(o, true);
    shaderc_compile_options_set_optimization_level(o, (flags1 & D3D10_SHADER_SKIP_OPTIMIZATION)
                                                          ? shaderc_optimization_level_zero
                                                          : shaderc_optimization_level_performance);
    if (flags1 & D3D10_SHADER_DEBUG) shaderc_compile_options_set_generate_debug_info(o);
    SetBindings(o, kind, target->ShaderStage);
    for (const D3D10_SHADER_MACRO* m = defines; m && m->Name; ++m) {
        const char* value = m->Definition ? m->Definition : "";
        shaderc_compile_options_add_macro_definition(o, m->Name, std::strlen(m->Name), value,
                                                     std::strlen(value));
    }

    // In a child process: a compiler crash or hang on hostile text must not
    // take the program with it.
    const shadercompile::Outcome result =
        shadercompile::CompileIsolated(source, kind, fileName, functionName, o);
    if (!result.Ran) {
        SetText(errors, fileName + ": error: " + result.Failure + "\n");
        return E_FAIL;
    }
    std::string messages = ToD3DMessages(result.Messages);
    const std::string notFound =
        fileName + ": error: entry point '" + functionName + "' not found\n";
    if (!result.Succeeded) {
        // glslang reports a missing entry point as a link warning only.
        if (result.ErrorCount == 0 && messages.find("Entry point not found") != std::string::npos)
            messages = notFound + messages;
        SetText(errors, messages.empty() ? fileName + ": error: compilation failed\n" : messages);
        return E_FAIL;
    }

    const size_t length = result.Code.size();
    std::vector<uint32_t> words(length / 4);
    if (length % 4 != 0 || words.empty()) {
        SetText(errors, messages + fileName + ": error: compiler returned no code\n");
        return E_FAIL;
    }
    std::memcpy(words.data(), result.Code.data(), length);

    shadercontainer::Reflection reflection;
    std::string problem;
    if (!PostProcess(words, functionName, target->ShaderStage, &reflection, &problem)) {
        SetText(errors, messages + fileName + ": error: " + problem + "\n");
        return E_FAIL;
    }

    std::vector<uint8_t> container = shadercontainer::Write(reflection);
    if (HRESULT hr = MakeBlob(container.data(), container.size(), shader); FAILED(hr)) return hr;
    // Only successes are kept: a failure's messages come from the compiler
    // every time.
    if (useCache) shadercache::Store(cacheFolder, cacheKey, {messages, std::move(container)});
    // D3DX hands back warnings of a successful compilation too.
    SetText(errors, messages);
    return S_OK;
}

} // namespace

HRESULT D3DX11CompileFromFileW(LPCWSTR srcFile, const D3D10_SHADER_MACRO* defines,
                               ID3D10Include* include, LPCSTR functionName, LPCSTR profile,
                               UINT flags1, UINT flags2, ID3DX11ThreadPump* pump,
                               ID3D10Blob** shader, ID3D10Blob** errorMessages, HRESULT* result) {
    if (shader) *shader = nullptr;
    if (errorMessages) *errorMessages = nullptr;
    HRESULT hr = Compile(srcFile, defines, include, functionName, profile, flags1, pump, shader,
                         errorMessages);
    if (result) *result = hr;
    return hr;
}
