/*
 * Gives the shader tests a scratch working folder, a shared effect source, a compile call that
 * copies its results out of COM blobs, and wrappers around the SPIR-V command line tools. A test
 * usually writes an effect into the folder, compiles it by relative name and then reads the
 * container or validates its SPIR-V. The tool wrappers pass data through uniquely named files in
 * the system's temporary folder and remove them afterwards. The working directory is process-wide
 * state, so folder objects must be destroyed in reverse order of creation.
 */
#include "tests/shader/shader_test_util.h"
#include "tests/support/shell_quote.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

namespace shadertest {
namespace fs = std::filesystem;

// Registers t0 and t1 are declared twice; this works because ScenePS reads only the OneTexel pair
// and VisPS only the Shown pair. In ScenePS the factor `one` is the product of both texels, so
// each must hold 1 for the counters to rise by 1 per pixel. VisPS divides by 4 to map a quad's 0
// to 4 lanes onto 0 to 1.
const char* const kEffect = R"(// Quad statistics effect used by the tests.
cbuffer ProjectionBuffer : register(b0) { float4x4 Projection; };
cbuffer ViewBuffer : register(b1) { float4x4 View; };

Texture1D<uint> OneTexelA : register(t0);
Texture1D<uint> OneTexelB : register(t1);
RWTexture2D<uint> QuadMin : register(u0);
RWTexture2D<uint> QuadLanes : register(u1);
RWTexture2D<uint> QuadCount : register(u2);
RWTexture1D<uint> Counters : register(u3);

Texture2D<uint> ShownStats : register(t0);
Texture1D<uint> ShownCounters : register(t1);

struct SceneIn {
    float3 Position : POSITION;
    float2 TexCoord : TEXCOORD0;
};
struct SceneOut {
    float4 Position : SV_Position;
    float2 TexCoord : TEXCOORD0;
};

SceneOut SceneVS(SceneIn i) {
    SceneOut o;
    o.Position = mul(mul(float4(i.Position, 1), View), Projection);
    o.TexCoord = i.TexCoord;
    return o;
}

void SceneDepthPS(SceneOut i) {}

struct StatsIn {
    float4 Position : SV_Position;
    uint Coverage : SV_Coverage;
};

[earlydepthstencil]
void ScenePS(StatsIn i) {
    // Live lanes of the quad, summed through fine derivatives.
    float live = i.Coverage != 0 ? 1 : 0;
    uint2 xy = uint2(i.Position.xy);
    float dx = ddx_fine(live);
    float pair = (xy.x & 1) ? 2 * live - dx : 2 * live + dx;
    float dy = ddy_fine(pair);
    float quad = (xy.y & 1) ? 2 * pair - dy : 2 * pair + dy;
    uint2 q = xy / 2;
    uint one = OneTexelA.Load(int2(0, 0)) * OneTexelB.Load(int2(0, 0));
    InterlockedMin(QuadMin[q], (uint)quad);
    InterlockedAdd(QuadLanes[q], (uint)live * one);
    InterlockedAdd(QuadCount[q], one);
    InterlockedAdd(Counters[0], one);
}

struct VisIn {
    float3 Position : POSITION;
    float2 TexCoord : TEXCOORD0;
};
struct VisOut {
    float4 Position : SV_Position;
    float2 TexCoord : TEXCOORD0;
};

VisOut VisVS(VisIn i) {
    VisOut o;
    o.Position = float4(i.Position, 1);
    o.TexCoord = i.TexCoord;
    return o;
}

float4 VisPS(VisOut i) : SV_Target {
    uint v = ShownStats.Load(int3(i.Position.xy / 2, 0));
    uint n = ShownCounters.Load(int2(0, 0));
    return float4(v / 4.0, n > 0 ? 1 : 0, i.TexCoord.x, 1);
}
)";

TempCurrentDir::TempCurrentDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("zv-shader-" + std::to_string(rd()));
        // Returns false when the folder already exists, so a name in use leads to another attempt
        // and the folder is new.
        if (fs::create_directory(candidate)) {
            dir_ = candidate;
            break;
        }
    }
    if (dir_.empty()) ADD_FAILURE() << "cannot create a temporary folder";
    previous_ = fs::current_path();
    fs::current_path(dir_);
}

TempCurrentDir::~TempCurrentDir() {
    std::error_code ec;
    // Leaves the folder before deleting it. The error_code overloads keep filesystem errors from
    // being thrown out of a destructor.
    fs::current_path(previous_, ec);
    fs::remove_all(dir_, ec);
}

void TempCurrentDir::Write(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // caller compiles it. Binary mode keeps line ends as given.
    std::ofstream(dir_ / name, std::ios::binary) << text;
}

CompileResult Compile(const std::u16string& file, const char* entry, const char* profile,
                      UINT flags, const D3D10_SHADER_MACRO* defines) {
    CompileResult r;
    ID3D10Blob* code = nullptr;
    ID3D10Blob* errors = nullptr;
    // A marker value, so a test can tell whether the compiler wrote through the pointer at all.
    r.ReportedHr = 0x12345678;
    r.Hr = D3DX11CompileFromFileW(file.c_str(), defines, nullptr, entry, profile, flags, 0, nullptr,
                                  &code, &errors, &r.ReportedHr);
    if (code) {
        auto* p = static_cast<const uint8_t*>(code->GetBufferPointer());
        // Copied before Release, which may free the memory p points to.
        r.Code.assign(p, p + code->GetBufferSize());
        code->Release();
    }
    if (errors) {
        auto* p = static_cast<const char*>(errors->GetBufferPointer());
        size_t n = errors->GetBufferSize();
        // Drops the last byte, expected to be the terminator. The bytes "ab\0" give "ab" and
        // terminated; "a\0\0" keeps a zero inside the text and an empty blob has no last byte, so
        // both count as not terminated.
        r.Errors.assign(p, n ? n - 1 : 0);
        r.ErrorsTerminated = n > 0 && p[n - 1] == '\0' && r.Errors.find('\0') == std::string::npos;
        errors->Release();
    }
    return r;
}

shadercontainer::Reflection ReadContainer(const std::vector<uint8_t>& code) {
    shadercontainer::Reflection r;
    // EXPECT rather than ASSERT, because ASSERT macros need a function returning void. On failure
    // the caller still gets a Reflection.
    EXPECT_EQ(shadercontainer::Read(code.data(), code.size(), &r), S_OK);
    return r;
}

namespace {
// Returns "" exactly when the command succeeds, even if it printed something. A failure gives its
// output with stderr merged in, or the status when it printed nothing, so a failure is never an
// empty string.
std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return "cannot run: " + command;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    int status = pclose(pipe);
    if (status != 0 && output.empty()) output = "exit status " + std::to_string(status);
    return status == 0 ? std::string() : output;
}
} // namespace

std::string ValidateSpirv(const std::vector<uint32_t>& words) {
    fs::path file =
        fs::temp_directory_path() / ("zv-val-" + std::to_string(std::random_device{}()) + ".spv");
    {
        // The inner scope closes the stream, so every word is on disk before the validator opens
        // the file.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size() * 4));
    }
    std::string messages =
        RunCommand("spirv-val --target-env vulkan1.1 " + zvtest::ShellQuote(file.string()));
    fs::remove(file);
    return messages;
}

std::vector<uint32_t> AssembleSpirv(const std::string& text) {
    std::string stem =
        (fs::temp_directory_path() / ("zv-as-" + std::to_string(std::random_device{}()))).string();
    std::ofstream(stem + ".spvasm") << text;
    std::string messages =
        RunCommand("spirv-as --target-env vulkan1.1 -o " + zvtest::ShellQuote(stem + ".spv") + " " +
                   zvtest::ShellQuote(stem + ".spvasm"));
    // Records a failure but goes on; if no output file was produced, the result is an empty
    // vector.
    EXPECT_EQ(messages, "");
    std::vector<uint32_t> words;
    std::ifstream in(stem + ".spv", std::ios::binary);
    uint32_t w;
    // Reads whole words in host byte order; a tail shorter than 4 bytes is dropped.
    while (in.read(reinterpret_cast<char*>(&w), 4))
        words.push_back(w);
    fs::remove(stem + ".spvasm");
    fs::remove(stem + ".spv");
    return words;
}

// OpDecorate's operand 0 is the target id, so the decoration is operand 1 and the built-in operand
// 2. Built-ins attached to structure members use another opcode and are not found.
bool HasBuiltIn(const spirv::Module& m, uint32_t builtIn) {
    for (const spirv::Instruction& inst : m.Instructions)
        if (inst.Opcode == spirv::op::Decorate && inst.Operand(1) == spirv::decoration::BuiltIn &&
            inst.Operand(2) == builtIn)
            return true;
    return false;
}

} // namespace shadertest
