#include "platform/d3dx/shader_cache_key.h"

#include "platform/shader/shader_container.h"
#include "platform/shader/spirv_rewrite.h"

#include <glslang/build_info.h>

#define ZV_TEXT_(x) #x
#define ZV_TEXT(x) ZV_TEXT_(x)

namespace shadercache {
namespace {

// The compiler is linked statically, so the versions it was built from are
// the versions that run (given by the build from the packages' metadata).
constexpr std::string_view kCompilerIdentity =
    "shaderc " ZV_SHADERC_VERSION "; SPIRV-Tools " ZV_SPIRV_TOOLS_VERSION "; glslang " ZV_TEXT(
        GLSLANG_VERSION_MAJOR) "." ZV_TEXT(GLSLANG_VERSION_MINOR) "." ZV_TEXT(GLSLANG_VERSION_PATCH)
        GLSLANG_VERSION_FLAVOR;

} // namespace

bool MakeKey(const CompileInputs& in, contenthash::Digest* out) {
    contenthash::Hasher h;
    h.Field("zivivev compiled shader");
    h.Field(kCompilerIdentity);
    h.Number(spirv::kRewriteVersion);
    // The register-to-binding layout is a compile option.
    for (uint32_t base : shadercontainer::kStageBase)
        h.Number(base);
    h.Number(shadercontainer::kConstantBufferBase);
    h.Number(shadercontainer::kShaderResourceBase);
    h.Number(shadercontainer::kSamplerBase);
    h.Number(shadercontainer::kUnorderedAccessBase);

    h.Field(in.Source);
    h.Field(in.FileName);
    h.Field(in.EntryPoint);
    h.Field(in.Profile);
    h.Number(in.Flags);
    // In order: a later definition of the same name wins.
    for (const D3D10_SHADER_MACRO* m = in.Defines; m && m->Name; ++m) {
        h.Field(m->Name);
        h.Field(m->Definition ? m->Definition : "");
    }
    return h.Finish(out);
}

} // namespace shadercache
