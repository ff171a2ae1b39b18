// The compiled-code blob D3DX11CompileFromFileW returns and the device's
// CreateVertexShader / CreatePixelShader / CreateInputLayout read: a small
// container with the SPIR-V and the reflection the back end needs.
#pragma once

#include "platform/win32/win32.h"

#include <cstdint>
#include <string>
#include <vector>

namespace shadercontainer {

enum class Stage : uint32_t { Vertex = 0, Pixel = 1 };

// Register classes map to fixed bindings of descriptor set 0:
//   binding = StageBase(stage) + ClassBase(class) + register number.
// The vertex stage's bindings start at 0, the pixel stage's at 256.
constexpr uint32_t kStageBase[2] = {0, 256};
constexpr uint32_t kConstantBufferBase = 0; // b0..b13
constexpr uint32_t kShaderResourceBase = 16; // t0..t127
constexpr uint32_t kSamplerBase = 144;       // s0..s15
constexpr uint32_t kUnorderedAccessBase = 160; // u0..u7 (pixel stage)
constexpr uint32_t Binding(Stage stage, uint32_t classBase, uint32_t reg) {
    return kStageBase[(uint32_t)stage] + classBase + reg;
}

enum class ResourceKind : uint32_t {
    ConstantBuffer = 0,
    SampledImage = 1,   // Texture1D/2D/3D/Cube/arrays (tN)
    StorageImage = 2,   // RWTexture* (uN)
    Sampler = 3,        // sN
    UniformTexelBuffer = 4, // Buffer<T> (tN)
    StorageBuffer = 5,  // other tN / uN buffers
};

// A resource the shader reads or writes, as declared in its SPIR-V.
struct Resource {
    ResourceKind Kind;
    uint32_t Register;  // the HLSL register number (b/t/s/u N)
    uint32_t Binding;   // the Vulkan binding in set 0 (see Binding above)
    uint32_t Dimension; // SPIR-V Dim of images (0 1D, 1 2D, 2 3D, 3 Cube), else 0
    bool Arrayed;
};

// One element of the vertex stage's input signature.
struct InputElement {
    std::string SemanticName; // upper case, without the index: "POSITION"
    uint32_t SemanticIndex;
    uint32_t Location;        // SPIR-V Location of the input variable
    uint32_t ComponentCount;  // 1..4
    uint32_t ComponentType;   // 0 float, 1 signed int, 2 unsigned int
};

struct Reflection {
    Stage ShaderStage = Stage::Vertex;
    std::string EntryPoint;         // the SPIR-V entry point name
    std::vector<uint32_t> Spirv;    // SPIR-V words, ready for vkCreateShaderModule
    std::vector<InputElement> Inputs; // vertex stage only, system values excluded
    std::vector<Resource> Resources;
    bool EarlyFragmentTests = false; // [earlydepthstencil]
};

// Serialises a reflection into the container bytes.
std::vector<uint8_t> Write(const Reflection& reflection);
// Parses container bytes; E_INVALIDARG when they are not a container or are
// damaged (bad magic, sizes that do not add up, SPIR-V not a whole number of
// words).
HRESULT Read(const void* data, size_t size, Reflection* out);

} // namespace shadercontainer
