// A minimal SPIR-V module reader / writer: the words split into
// instructions, enough to reflect a shader and to add a few instructions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace spirv {

// The few enumerants we read or write, with their values as Khronos
// publishes them for SPIR-V.
namespace op {
constexpr uint16_t Name = 5;
constexpr uint16_t Extension = 10;
constexpr uint16_t ExtInstImport = 11;
constexpr uint16_t MemoryModel = 14;
constexpr uint16_t EntryPoint = 15;
constexpr uint16_t ExecutionMode = 16;
constexpr uint16_t Capability = 17;
constexpr uint16_t TypeBool = 20;
constexpr uint16_t TypeInt = 21;
constexpr uint16_t TypeFloat = 22;
constexpr uint16_t TypeVector = 23;
constexpr uint16_t TypeMatrix = 24;
constexpr uint16_t TypeImage = 25;
constexpr uint16_t TypeSampler = 26;
constexpr uint16_t TypeSampledImage = 27;
constexpr uint16_t TypeArray = 28;
constexpr uint16_t TypeRuntimeArray = 29;
constexpr uint16_t TypeStruct = 30;
constexpr uint16_t TypePointer = 32;
constexpr uint16_t Constant = 43;
constexpr uint16_t SpecConstant = 50;
constexpr uint16_t SpecConstantComposite = 51;
constexpr uint16_t Function = 54;
constexpr uint16_t FunctionEnd = 56;
constexpr uint16_t Variable = 59;
constexpr uint16_t Load = 61;
constexpr uint16_t Store = 62;
constexpr uint16_t CopyMemory = 63;
constexpr uint16_t CopyMemorySized = 64;
constexpr uint16_t AccessChain = 65;
constexpr uint16_t InBoundsAccessChain = 66;
constexpr uint16_t PtrAccessChain = 67;
constexpr uint16_t Decorate = 71;
constexpr uint16_t MemberDecorate = 72;
constexpr uint16_t CompositeConstruct = 80;
constexpr uint16_t CompositeExtract = 81;
constexpr uint16_t CopyObject = 83;
constexpr uint16_t FMul = 133;
constexpr uint16_t Select = 169;
constexpr uint16_t Return = 253;
constexpr uint16_t DecorateString = 5632; // also OpDecorateStringGOOGLE
} // namespace op

namespace decoration {
constexpr uint32_t SpecId = 1;
constexpr uint32_t Block = 2;
constexpr uint32_t BufferBlock = 3;
constexpr uint32_t BuiltIn = 11;
constexpr uint32_t Location = 30;
constexpr uint32_t Binding = 33;
constexpr uint32_t DescriptorSet = 34;
constexpr uint32_t UserSemantic = 5635; // also HlslSemanticGOOGLE
} // namespace decoration

namespace builtin {
constexpr uint32_t Position = 0;
constexpr uint32_t SampleId = 18;
constexpr uint32_t SampleMask = 20;
constexpr uint32_t HelperInvocation = 23;
} // namespace builtin

namespace storage {
constexpr uint32_t UniformConstant = 0;
constexpr uint32_t Input = 1;
constexpr uint32_t Uniform = 2;
constexpr uint32_t Output = 3;
constexpr uint32_t StorageBuffer = 12;
} // namespace storage

namespace model {
constexpr uint32_t Vertex = 0;
constexpr uint32_t Fragment = 4;
} // namespace model

namespace mode {
constexpr uint32_t EarlyFragmentTests = 9;
constexpr uint32_t PostDepthCoverage = 4446;
} // namespace mode

namespace capability {
constexpr uint32_t SampleMaskPostDepthCoverage = 4447;
} // namespace capability

constexpr uint32_t kMagic = 0x07230203;

struct Instruction {
    uint16_t Opcode = 0;
    std::vector<uint32_t> Operands; // the words after the opcode word

    uint32_t Operand(size_t i) const { return i < Operands.size() ? Operands[i] : 0; }
    // A literal string starting at operand i ("" when it is missing or not
    // terminated inside the instruction); *next gets the operand after it.
    std::string String(size_t i, size_t* next = nullptr) const;
};

struct Module {
    uint32_t Version = 0;
    uint32_t Generator = 0;
    uint32_t Bound = 0;
    uint32_t Schema = 0;
    std::vector<Instruction> Instructions;

    // Splits the words; false when they are not a well-formed module (bad
    // magic, an instruction running past the end, a zero word count).
    bool Parse(const std::vector<uint32_t>& words);
    std::vector<uint32_t> Serialize() const;

    uint32_t NewId() { return Bound++; }

    // The instruction defining the given result id, or null. Result ids sit
    // in operand 0 (types) or operand 1 (everything with a result type).
    const Instruction* Definition(uint32_t id) const;
    // Decoration operand of OpDecorate <id> <decoration> <value>, if present.
    std::optional<uint32_t> Decoration(uint32_t id, uint32_t decoration) const;
    bool HasDecoration(uint32_t id, uint32_t decoration) const;
    // The text of OpDecorateString <id> <decoration> "text", if present.
    std::optional<std::string> DecorationString(uint32_t id, uint32_t decoration) const;
};

// Encodes a literal string as SPIR-V words (zero-terminated, zero-padded).
void AppendString(std::vector<uint32_t>* words, const std::string& s);

// True when the opcode's result id is operand 0 (types and a few others)
// rather than operand 1.
bool ResultIsFirstOperand(uint16_t opcode);

} // namespace spirv
