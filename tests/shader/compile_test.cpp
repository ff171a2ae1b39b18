// D3DX11CompileFromFileW over shaderc: the effect's five entry points, their
// reflection, and the failures the program relies on.
#include "tests/shader/shader_test_util.h"

#include "platform/shader/spirv_module.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace shadercontainer;
using shadertest::Compile;
using shadertest::ReadContainer;
using shadertest::TempCurrentDir;

// Compiles small HLSL texts and checks the result code, the returned container and the messages.
// Most tests first make a temporary current folder and write their sources there, because names
// like this one carry no path. On success the code blob goes through ReadContainer into a
// Reflection, whose resources and inputs are then compared with hand-written tables; on failure
// the HRESULT, the absent code and a piece of the message are compared. One test calls
// D3DX11CompileFromFileW directly, to pass arguments that must be refused.
const std::u16string kFile = u"Zivivev.fx";

// A parse failure is recorded but does not stop the caller: ASSERT_TRUE cannot be used in a
// function that returns a value. The module comes back either way, so a caller may go on with an
// incomplete one in a test that has already failed.
spirv::Module Parse(const Reflection& r) {
    spirv::Module m;
    EXPECT_TRUE(m.Parse(r.Spirv));
    return m;
}

// Searches by binding because register numbers repeat within a shader: ScenePS has both a sampled
// image and a storage image at register 0. The pointer refers into r.Resources, so r must outlive
// it and stay unchanged. Null means that no resource has the binding.
const Resource* FindBinding(const Reflection& r, uint32_t binding) {
    for (const Resource& res : r.Resources)
        if (res.Binding == binding) return &res;
    return nullptr;
}

TEST(Compile, EffectEntryPointsCompileWithTheirBindings) {
    TempCurrentDir dir;
    dir.Write("Zivivev.fx", shadertest::kEffect);
    struct Expected {
        ResourceKind Kind;
        uint32_t Register, Binding, Dimension;
    };
    // Expected pixel bindings are the stage base, plus an offset for the resource class, plus the
    // register. Sampled image register 1 gives ps + 16 + 1 = ps + 17, and storage image register 3
    // gives ps + 160 + 3 = ps + 163. The vertex constant buffers use their register alone, 0 and
    // 1.
    const uint32_t ps = kStageBase[1];
    struct Case {
        const char* Entry;
        const char* Profile;
        Stage ShaderStage;
        bool Early;
        std::vector<Expected> Resources;
    } cases[] = {
        {"SceneVS",
         "vs_5_0",
         Stage::Vertex,
         false,
         {{ResourceKind::ConstantBuffer, 0, 0, 0}, {ResourceKind::ConstantBuffer, 1, 1, 0}}},
        {"SceneDepthPS", "ps_5_0", Stage::Pixel, false, {}},
        {"ScenePS",
         "ps_5_0",
         Stage::Pixel,
         true,
         {{ResourceKind::SampledImage, 0, ps + 16, 0},
          {ResourceKind::SampledImage, 1, ps + 17, 0},
          {ResourceKind::StorageImage, 0, ps + 160, 1},
          {ResourceKind::StorageImage, 1, ps + 161, 1},
          {ResourceKind::StorageImage, 2, ps + 162, 1},
          {ResourceKind::StorageImage, 3, ps + 163, 0}}},
        {"VisVS", "vs_5_0", Stage::Vertex, false, {}},
        {"VisPS",
         "ps_5_0",
         Stage::Pixel,
         false,
         {{ResourceKind::SampledImage, 0, ps + 16, 1},
          {ResourceKind::SampledImage, 1, ps + 17, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Entry);
        shadertest::CompileResult result = Compile(kFile, c.Entry, c.Profile);
        // Fatal, because the container read below needs a code blob; the remaining cases are then
        // not run.
        ASSERT_EQ(result.Hr, S_OK) << result.Errors;
        EXPECT_EQ(result.ReportedHr, S_OK);
        Reflection r = ReadContainer(result.Code);
        EXPECT_EQ(r.ShaderStage, c.ShaderStage);
        EXPECT_EQ(r.EntryPoint, c.Entry);
        EXPECT_EQ(r.EarlyFragmentTests, c.Early);
        // The loop below looks only for expected resources, so an extra one would pass unnoticed
        // without this count. For SceneDepthPS and VisVS, which expect none, it is the whole
        // resource check.
        ASSERT_EQ(r.Resources.size(), c.Resources.size());
        for (const Expected& e : c.Resources) {
            const Resource* res = FindBinding(r, e.Binding);
            ASSERT_NE(res, nullptr) << "binding " << e.Binding;
            EXPECT_EQ(res->Kind, e.Kind) << "binding " << e.Binding;
            EXPECT_EQ(res->Register, e.Register) << "binding " << e.Binding;
            EXPECT_EQ(res->Dimension, e.Dimension) << "binding " << e.Binding;
            EXPECT_FALSE(res->Arrayed);
        }
        // SPIR-V 1.3 at most, and valid for Vulkan after our rewrites.
        ASSERT_GE(r.Spirv.size(), 5u);
        // Word 1 of a SPIR-V module is its version, with the major number in bits 16 to 23 and the
        // minor in bits 8 to 15, so 1.3 reads 0x00010300. The size check before it guarantees the
        // five header words.
        EXPECT_LE(r.Spirv[1], 0x00010300u);
        EXPECT_EQ(shadertest::ValidateSpirv(r.Spirv), "");

        if (c.ShaderStage == Stage::Vertex) {
            ASSERT_EQ(r.Inputs.size(), 2u);
            // The order of the reflected inputs is not relied on: a copy is sorted by location,
            // and POSITION must have the lower one.
            std::vector<InputElement> in = r.Inputs;
            std::sort(in.begin(), in.end(),
                      [](auto& a, auto& b) { return a.Location < b.Location; });
            EXPECT_EQ(in[0].SemanticName, "POSITION");
            EXPECT_EQ(in[0].SemanticIndex, 0u);
            EXPECT_EQ(in[0].ComponentCount, 3u);
            // Component type 0 stands for float; the signature test below expects 1 for int and 2
            // for uint.
            EXPECT_EQ(in[0].ComponentType, 0u);
            EXPECT_EQ(in[1].SemanticName, "TEXCOORD");
            EXPECT_EQ(in[1].SemanticIndex, 0u);
            EXPECT_EQ(in[1].ComponentCount, 2u);
            EXPECT_EQ(in[1].ComponentType, 0u);
            // Sorting would also accept two inputs at the same location, where they would read the
            // same vertex attribute.
            EXPECT_NE(in[0].Location, in[1].Location);
        } else {
            // The input signature is kept for vertex shaders only, so a pixel shader must report
            // an empty list.
            EXPECT_TRUE(r.Inputs.empty());
        }
    }
}

// The system-value and integer inputs a vertex shader may have: built-ins
// are not part of the input signature; integer types are told apart.
TEST(Compile, VertexInputSignature) {
    TempCurrentDir dir;
    dir.Write("inputs.fx", R"(
struct In {
    float4 P : Position;
    int2 I : BLENDINDICES3;
    uint U : texcoord12;
    float F : PSIZE;
    uint Id : SV_VertexID;
};
float4 VS(In i) : SV_Position { return i.P + i.I.x + i.U + i.F + i.Id; }
)");
    shadertest::CompileResult result = Compile(u"inputs.fx", "VS", "vs_4_0");
    ASSERT_EQ(result.Hr, S_OK) << result.Errors;
    Reflection r = ReadContainer(result.Code);
    // Semantics are expected in upper case, with trailing digits split off as the index:
    // texcoord12 becomes TEXCOORD with index 12, and PSIZE without digits gets index 0. Count is
    // the number of vector components, so int2 gives 2.
    struct Want {
        const char* Name;
        uint32_t Index, Count, Type;
    } want[] = {{"POSITION", 0, 4, 0},
                {"BLENDINDICES", 3, 2, 1},
                {"TEXCOORD", 12, 1, 2},
                {"PSIZE", 0, 1, 0}};
    // Five fields are declared but four expected. The lookup by name below would not notice
    // SV_VertexID in the list; this count does.
    ASSERT_EQ(r.Inputs.size(), std::size(want));
    for (const Want& w : want) {
        auto it = std::find_if(r.Inputs.begin(), r.Inputs.end(),
                               [&](const InputElement& e) { return e.SemanticName == w.Name; });
        ASSERT_NE(it, r.Inputs.end()) << w.Name;
        EXPECT_EQ(it->SemanticIndex, w.Index) << w.Name;
        EXPECT_EQ(it->ComponentCount, w.Count) << w.Name;
        EXPECT_EQ(it->ComponentType, w.Type) << w.Name;
    }
}

TEST(Compile, SyntaxErrorNamesFileAndLine) {
    TempCurrentDir dir;
    dir.Write("Zivivev.fx", "float4 VisPS() : SV_Target\n{\n    return float4(1, 1, 1, 1)\n}\n");
    // The form of the error must not depend on the flags, so the same text is compiled under both
    // sets.
    for (UINT flags :
         {UINT(D3D10_SHADER_ENABLE_STRICTNESS), UINT(D3D10_SHADER_PACK_MATRIX_ROW_MAJOR)}) {
        shadertest::CompileResult result = Compile(kFile, "VisPS", "ps_5_0", flags);
        EXPECT_EQ(result.Hr, E_FAIL);
        EXPECT_EQ(result.ReportedHr, E_FAIL);
        EXPECT_TRUE(result.Code.empty());
        EXPECT_TRUE(result.ErrorsTerminated);
        // The statement ends on line 3; the parser notices on line 3 or 4.
        EXPECT_TRUE(result.Errors.find("Zivivev.fx(3): error") != std::string::npos ||
                    result.Errors.find("Zivivev.fx(4): error") != std::string::npos)
            << result.Errors;
        // When a line is known it must follow the name in parentheses. A colon straight after the
        // name would be the file:line form that glslang and shaderc use themselves.
        EXPECT_EQ(result.Errors.find("Zivivev.fx:"), std::string::npos) << result.Errors;
    }
}

TEST(Compile, FailuresGiveTheirResultAndMessage) {
    TempCurrentDir dir;
    dir.Write("Zivivev.fx", shadertest::kEffect);
    struct Case {
        const char* What;
        std::u16string File;
        const char* Entry;
        const char* Profile;
        HRESULT Hr;
        // Only a part of the expected text, searched for anywhere in the messages.
        const char* Message;
    } cases[] = {
        {"missing file", u"Missing.fx", "VisPS", "ps_5_0", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
         "Missing.fx: error: cannot open file"},
        {"missing entry point", kFile, "NoSuchPS", "ps_5_0", E_FAIL,
         "entry point 'NoSuchPS' not found"},
        {"geometry profile", kFile, "VisPS", "gs_5_0", E_INVALIDARG,
         "unsupported profile 'gs_5_0'"},
        {"compute profile", kFile, "VisPS", "cs_5_0", E_INVALIDARG, "unsupported profile"},
        {"shader model 6", kFile, "VisPS", "ps_6_0", E_INVALIDARG, "unsupported profile"},
        {"empty profile", kFile, "VisPS", "", E_INVALIDARG, "unsupported profile"},
        // Text on which glslang's HLSL front end dies (found by fuzzing).
        {"compiler crash", u"crash.fx", "SceneVS", "vs_5_0", E_FAIL,
         "crash.fx: error: the compiler crashed on this file"},
    };
    // The literal is split because a \x escape takes in every hex digit after it: joined, \xff and
    // the e would be read as one oversized escape. The pieces hold 4 + 4 + 1 = 9 bytes.
    dir.Write("crash.fx", std::string("int\xff" "e[s\xff" "e", 9));
    // The crash case has to come back as an ordinary failure: this process must survive it, and
    // the compilations after the loop must still succeed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        shadertest::CompileResult result = Compile(c.File, c.Entry, c.Profile);
        EXPECT_EQ(result.Hr, c.Hr);
        EXPECT_EQ(result.ReportedHr, c.Hr);
        EXPECT_TRUE(result.Code.empty());
        EXPECT_TRUE(result.ErrorsTerminated);
        EXPECT_NE(result.Errors.find(c.Message), std::string::npos) << result.Errors;
    }

    // Shader model 4 profiles are accepted as well.
    EXPECT_EQ(Compile(kFile, "VisPS", "ps_4_1").Hr, S_OK);
    EXPECT_EQ(Compile(kFile, "VisVS", "vs_4_0").Hr, S_OK);
}

TEST(Compile, UnsupportedArgumentsAreRefused) {
    TempCurrentDir dir;
    dir.Write("Zivivev.fx", shadertest::kEffect);
    ID3D10Blob* code = nullptr;
    ID3D10Blob* errors = nullptr;
    // Never dereferenced: only its being non-null matters.
    auto* include = reinterpret_cast<ID3D10Include*>(&dir);
    // Everything else in this call is valid, so E_NOTIMPL can only be due to the include handler.
    EXPECT_EQ(D3DX11CompileFromFileW(kFile.c_str(), nullptr, include, "VisPS", "ps_5_0", 0, 0,
                                     nullptr, &code, &errors, nullptr),
              E_NOTIMPL);
    EXPECT_EQ(code, nullptr);
    ASSERT_NE(errors, nullptr);
    // The caller owns the error blob and has to release it, even though the call failed.
    errors->Release();
    // The include handler is null here, so the refusal comes from the missing place for the code.
    EXPECT_EQ(D3DX11CompileFromFileW(kFile.c_str(), nullptr, nullptr, "VisPS", "ps_5_0", 0, 0,
                                     nullptr, nullptr, nullptr, nullptr),
              E_INVALIDARG);
    // Without an error holder the failure is still reported.
    EXPECT_EQ(D3DX11CompileFromFileW(u"Missing.fx", nullptr, nullptr, "VisPS", "ps_5_0", 0, 0,
                                     nullptr, &code, nullptr, nullptr),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST(Compile, MacrosReachThePreprocessor) {
    TempCurrentDir dir;
    dir.Write("macros.fx", "#if !defined(ZV_ON) || ZV_LEVEL != 3\n#error macros missing\n#endif\n"
                           "float4 PS() : SV_Target { return ZV_LEVEL; }\n");
    // The entry with a null name ends the list. A null definition still defines ZV_ON, which the
    // source tests only with defined().
    const D3D10_SHADER_MACRO defines[] = {
        {"ZV_ON", nullptr}, {"ZV_LEVEL", "3"}, {nullptr, nullptr}};
    shadertest::CompileResult with = Compile(u"macros.fx", "PS", "ps_5_0", 0, defines);
    EXPECT_EQ(with.Hr, S_OK) << with.Errors;
    shadertest::CompileResult without = Compile(u"macros.fx", "PS", "ps_5_0");
    EXPECT_EQ(without.Hr, E_FAIL);
    EXPECT_NE(without.Errors.find("macros.fx(2): error"), std::string::npos) << without.Errors;
}

// Default packing reads a float4x4 as the transposed matrix the program
// uploads; the row-major flag changes the SPIR-V layout decoration.
TEST(Compile, MatrixPackingFlag) {
    TempCurrentDir dir;
    dir.Write("pack.fx",
              "cbuffer B : register(b0) { float4x4 M; };\n"
              "float4 VS(float3 p : POSITION) : SV_Position { return mul(float4(p, 1), M); }\n");
    // Returns the first matrix layout decoration found, which is enough because the shader
    // declares a single matrix. Opcode 72 is OpMemberDecorate, whose operands are the structure,
    // the member index and then the decoration, hence Operand(2). The result 0 means none was
    // found and fails both expectations below.
    auto layout = [](UINT flags) {
        shadertest::CompileResult result = Compile(u"pack.fx", "VS", "vs_5_0", flags);
        EXPECT_EQ(result.Hr, S_OK) << result.Errors;
        spirv::Module m = Parse(ReadContainer(result.Code));
        // SPIR-V names the layout of the matrix in memory: HLSL column-major
        // is SPIR-V RowMajor (4) for glslang, and the reverse.
        for (const spirv::Instruction& inst : m.Instructions)
            if (inst.Opcode == 72 && (inst.Operand(2) == 4 || inst.Operand(2) == 5))
                return inst.Operand(2);
        return 0u;
    };
    EXPECT_EQ(layout(D3D10_SHADER_ENABLE_STRICTNESS), 4u);
    EXPECT_EQ(layout(D3D10_SHADER_PACK_MATRIX_ROW_MAJOR), 5u);
}

} // namespace

namespace {

// D3DX hands back a successful compilation's warnings in the error blob;
// the program is the one that drops them.
TEST(Compile, WarningsOfASuccessfulCompilationAreReturned) {
    TempCurrentDir dir;
    dir.Write("warn.fx", "#pragma once\nfloat4 PS() : SV_Target { return 1; }\n");
    shadertest::CompileResult result = Compile(u"warn.fx", "PS", "ps_5_0");
    EXPECT_EQ(result.Hr, S_OK);
    EXPECT_FALSE(result.Code.empty());
    EXPECT_TRUE(result.ErrorsTerminated);
    EXPECT_NE(result.Errors.find("warn.fx(1): warning"), std::string::npos) << result.Errors;

    dir.Write("clean.fx", "float4 PS() : SV_Target { return 1; }\n");
    EXPECT_EQ(Compile(u"clean.fx", "PS", "ps_5_0").Errors, "");
}

} // namespace

namespace {

// Without a register glslang binds a resource at 0, where it would alias
// another one or fall outside its class: refused rather than misbound.
TEST(Compile, ResourcesWithoutRegistersAreRefused) {
    TempCurrentDir dir;
    dir.Write("noreg.fx", R"(
cbuffer A { float4 a; };
cbuffer B { float4 b; };
Texture2D<float4> T;
float4 VS() : SV_Position { return a + b; }
float4 TexVS() : SV_Position { return T.Load(int3(0, 0, 0)); }
float4 PS() : SV_Target { return a; }
)");
    // VS uses two buffers that would both land on 0. TexVS uses a texture, which at 0 would sit
    // where the vertex stage has constant buffer 0. PS uses one buffer and is refused although no
    // other resource it uses collides with it. Writing std::pair turns the literals of different
    // lengths into const char*, so the list has a single element type.
    for (auto [entry, profile] :
         {std::pair{"VS", "vs_5_0"}, std::pair{"TexVS", "vs_5_0"}, std::pair{"PS", "ps_5_0"}}) {
        shadertest::CompileResult result = Compile(u"noreg.fx", entry, profile);
        EXPECT_EQ(result.Hr, E_FAIL) << entry;
        // The message names the file without a line, unlike a syntax error.
        EXPECT_NE(result.Errors.find("noreg.fx: error:"), std::string::npos) << result.Errors;
        EXPECT_NE(result.Errors.find("register"), std::string::npos) << result.Errors;
    }
}

} // namespace
