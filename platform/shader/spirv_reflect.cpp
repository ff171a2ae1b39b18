/*
 * Turns a parsed module into the stage, vertex inputs and resource list that the shader container
 * stores. Reflect finds the entry point, passes the interface variables of a vertex shader to
 * ReflectInput and the global resource variables to Classify, and both read types and decorations
 * through the Module lookups. HLSL registers are recovered by taking the stage and class offsets
 * back out of the Vulkan bindings. The first item that cannot be expressed ends the run with false
 * and a message, and by then the output may be partly filled.
 */
#include "platform/shader/spirv_reflect.h"

#include <cctype>

namespace spirv {
namespace {

using shadercontainer::ResourceKind;

constexpr uint32_t kDimBuffer = 5;

// The variable's pointee type, or null.
const Instruction* PointeeType(const Module& m, const Instruction& var) {
    // Operand 0 of a variable is its pointer type, and operand 2 of that pointer type is the
    // pointee.
    const Instruction* ptr = m.Definition(var.Operand(0));
    if (!ptr || ptr->Opcode != op::TypePointer) return nullptr;
    return m.Definition(ptr->Operand(2));
}

// Returns true for ids it skips as well as for those it adds; false means a real vertex input that
// cannot be described.
bool ReflectInput(const Module& m, uint32_t id, std::vector<shadercontainer::InputElement>* inputs,
                  std::string* error) {
    const Instruction* var = m.Definition(id);
    // An entry point's interface lists outputs too, so other storage classes are passed over
    // without an error.
    if (!var || var->Opcode != op::Variable || var->Operand(2) != storage::Input) return true;
    // Built-in inputs are supplied by the pipeline rather than by vertex data, so they get no
    // input element.
    if (m.HasDecoration(id, decoration::BuiltIn)) return true;
    const Instruction* type = PointeeType(m, *var);
    // Built-in blocks carry their BuiltIn on the members.
    if (type && type->Opcode == op::TypeStruct) return true;

    std::optional<std::string> semantic = m.DecorationString(id, decoration::UserSemantic);
    std::optional<uint32_t> location = m.Decoration(id, decoration::Location);
    if (!semantic || semantic->empty() || !location) {
        *error = "vertex input without a semantic or a location";
        return false;
    }
    shadercontainer::InputElement e;
    SplitSemantic(*semantic, &e.SemanticName, &e.SemanticIndex);
    e.Location = *location;
    e.ComponentCount = 1;
    // A type that is not a vector counts as one component. A float3 is a vector with operand 2
    // equal to 3 and a 32-bit float as operand 1, which gives count 3 and type 0.
    const Instruction* scalar = type;
    if (type && type->Opcode == op::TypeVector) {
        e.ComponentCount = type->Operand(2);
        scalar = m.Definition(type->Operand(1));
    }
    // A bad count is folded into a null scalar so that it shares the error below. A matrix or
    // array input fails there too, because its own opcode is neither float nor int.
    if (!scalar || e.ComponentCount < 1 || e.ComponentCount > 4) scalar = nullptr;
    if (scalar && scalar->Opcode == op::TypeFloat && scalar->Operand(1) == 32) {
        e.ComponentType = 0;
    } else if (scalar && scalar->Opcode == op::TypeInt && scalar->Operand(1) == 32) {
        // Operand 2 of OpTypeInt is the signedness, nonzero for signed.
        e.ComponentType = scalar->Operand(2) ? 1 : 2;
    } else {
        *error = "vertex input '" + *semantic + "' is not a 32-bit scalar or vector";
        return false;
    }
    inputs->push_back(std::move(e));
    return true;
}

// What Classify learns about a resource. Reflect subtracts ClassBase from the stage-relative
// binding to get the register number.
struct Classified {
    ResourceKind Kind;
    uint32_t ClassBase;
    uint32_t Dimension = 0;
    bool Arrayed = false;
};

// Decides the resource kind and the register class its binding came from.
bool Classify(const Module& m, const Instruction& var, const Instruction& type,
              uint32_t stageRelativeBinding, Classified* c, std::string* error) {
    using namespace shadercontainer;
    const uint32_t storageClass = var.Operand(2);
    const uint32_t typeId = type.Operand(0);
    switch (type.Opcode) {
    case op::TypeStruct:
        // SPIR-V has two encodings of a storage buffer: the StorageBuffer class, or the Uniform
        // class with BufferBlock on the struct.
        if (storageClass == storage::StorageBuffer ||
            (storageClass == storage::Uniform &&
             m.HasDecoration(typeId, decoration::BufferBlock))) {
            // Structured / byte-address buffers: t or u, told apart by the
            // range the shift put them in.
            c->Kind = ResourceKind::StorageBuffer;
            // A relative binding of 18 is t2 (16 + 2), while 161 is u1 (160 + 1).
            c->ClassBase = stageRelativeBinding >= kUnorderedAccessBase ? kUnorderedAccessBase
                                                                        : kShaderResourceBase;
            return true;
        }
        if (storageClass == storage::Uniform && m.HasDecoration(typeId, decoration::Block)) {
            c->Kind = ResourceKind::ConstantBuffer;
            c->ClassBase = kConstantBufferBase;
            return true;
        }
        break;
    case op::TypeSampler:
        c->Kind = ResourceKind::Sampler;
        c->ClassBase = kSamplerBase;
        return true;
    case op::TypeImage: {
        // Operand 0 is the result id and operand 1 the sampled type. Sampled is 1 for an image
        // used with a sampler and 2 for a storage image.
        const uint32_t dim = type.Operand(2), arrayed = type.Operand(4), sampled = type.Operand(6);
        if (dim == kDimBuffer) {
            if (sampled == 1) {
                c->Kind = ResourceKind::UniformTexelBuffer;
                c->ClassBase = kShaderResourceBase;
                c->Dimension = dim;
                return true;
            }
            *error = "RWBuffer views are not supported";
            return false;
        }
        // The container describes only dimensions 0 to 3 for images; others fall through to the
        // unsupported-type error.
        if (dim > 3) break;
        c->Kind = sampled == 2 ? ResourceKind::StorageImage : ResourceKind::SampledImage;
        c->ClassBase = sampled == 2 ? kUnorderedAccessBase : kShaderResourceBase;
        c->Dimension = dim;
        c->Arrayed = arrayed != 0;
        return true;
    }
    case op::TypeArray:
    case op::TypeRuntimeArray:
        *error = "resource arrays are not supported";
        return false;
    default:
        break;
    }
    *error = "unsupported resource type";
    return false;
}

} // namespace

// For "TEXCOORD12" the backward scan stops at 8, the name is the first 8 characters and the index
// builds up as 1, then 12.
void SplitSemantic(const std::string& semantic, std::string* name, uint32_t* index) {
    size_t digits = semantic.size();
    while (digits > 0 && std::isdigit((unsigned char)semantic[digits - 1]))
        --digits;
    uint64_t value = 0;
    for (size_t i = digits; i < semantic.size(); ++i) {
        value = value * 10 + uint32_t(semantic[i] - '0');
        // Leaving at the first value past 32 bits keeps the 64-bit sum from wrapping, however many
        // digits follow. "A4294967296" therefore stays whole as the name, with index 0.
        if (value > UINT32_MAX) break;
    }
    // No name before the digits, or an index too large: keep it all as the
    // name so nothing is silently wrapped.
    if (digits == 0 || value > UINT32_MAX) digits = semantic.size(), value = 0;
    name->assign(semantic, 0, digits);
    for (char& ch : *name)
        ch = char(std::toupper((unsigned char)ch));
    *index = uint32_t(value);
}

bool Reflect(const Module& m, const std::string& entryPoint, shadercontainer::Reflection* out,
             std::string* error) {
    using namespace shadercontainer;
    const Instruction* entry = nullptr;
    size_t interfaceStart = 0;
    // The operands are execution model, function id, name and then the interface ids, so next
    // marks where the interface starts. If several entry points share the name, the last one is
    // used.
    for (const Instruction& inst : m.Instructions) {
        size_t next = 0;
        if (inst.Opcode == op::EntryPoint && inst.String(2, &next) == entryPoint) {
            entry = &inst;
            interfaceStart = next;
        }
    }
    if (!entry) {
        *error = "entry point '" + entryPoint + "' not found";
        return false;
    }
    const uint32_t model = entry->Operand(0), function = entry->Operand(1);
    if (model != model::Vertex && model != model::Fragment) {
        *error = "entry point '" + entryPoint + "' is neither a vertex nor a pixel shader";
        return false;
    }
    out->ShaderStage = model == model::Vertex ? Stage::Vertex : Stage::Pixel;
    out->EntryPoint = entryPoint;
    // Clearing the lists lets the caller pass in a Reflection that was filled before.
    out->Inputs.clear();
    out->Resources.clear();
    out->EarlyFragmentTests = false;

    // Execution modes refer to the entry point by its function id, not by its name.
    for (const Instruction& inst : m.Instructions)
        if (inst.Opcode == op::ExecutionMode && inst.Operand(0) == function &&
            inst.Operand(1) == mode::EarlyFragmentTests)
            out->EarlyFragmentTests = true;

    if (out->ShaderStage == Stage::Vertex)
        for (size_t i = interfaceStart; i < entry->Operands.size(); ++i)
            if (!ReflectInput(m, entry->Operands[i], &out->Inputs, error)) return false;

    const uint32_t stageBase = kStageBase[uint32_t(out->ShaderStage)];
    for (const Instruction& var : m.Instructions) {
        if (var.Opcode == op::Function) break; // globals only
        if (var.Opcode != op::Variable) continue;
        const uint32_t storageClass = var.Operand(2);
        // Only these storage classes can hold descriptor-bound resources; stage inputs, outputs
        // and private globals are skipped.
        if (storageClass != storage::UniformConstant && storageClass != storage::Uniform &&
            storageClass != storage::StorageBuffer)
            continue;
        const uint32_t id = var.Operand(1);
        std::optional<uint32_t> set = m.Decoration(id, decoration::DescriptorSet);
        std::optional<uint32_t> binding = m.Decoration(id, decoration::Binding);
        const Instruction* type = PointeeType(m, var);
        if (!set || !binding || !type) {
            *error = "a resource has no binding";
            return false;
        }
        // Resources declared without a register come out of glslang at
        // binding 0, outside the shifted ranges or on top of each other.
        if (*set != 0 || *binding < stageBase) {
            *error = "a resource is bound outside this stage's range (give every resource a "
                     "register)";
            return false;
        }
        // Everything accepted so far is in set 0, so the binding number alone identifies a
        // resource.
        for (const Resource& other : out->Resources)
            if (other.Binding == *binding) {
                *error = "two resources share one binding (give every resource a register)";
                return false;
            }
        Classified c{};
        // The subtraction cannot wrap, because bindings below stageBase were refused above. The
        // next check does the same for the class base before the register is computed.
        if (!Classify(m, var, *type, *binding - stageBase, &c, error)) return false;
        if (*binding < stageBase + c.ClassBase) {
            *error = "a resource is bound below its register class (give every resource a "
                     "register)";
            return false;
        }
        // A pixel shader binding of 402 on a sampler gives 402 - 256 - 144 = 2, which is s2.
        out->Resources.push_back(
            {c.Kind, *binding - stageBase - c.ClassBase, *binding, c.Dimension, c.Arrayed});
    }
    return true;
}

} // namespace spirv
