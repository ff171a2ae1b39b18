/*
 * Edits a parsed module in place: it zeroes the sample mask seen by helper invocations, requests
 * post-depth coverage, and scales the vertex position by a specialization constant. The passes
 * locate an entry point and the built-in variable they care about, then add globals, decorations
 * or modes where SPIR-V's section order wants them. Changes to function bodies are made by
 * building a second instruction list and moving it into the module. Inserting into the list
 * invalidates pointers and iterators into it, so ids are copied out beforehand and positions are
 * searched again.
 */
#include "platform/shader/spirv_rewrite.h"

#include <algorithm>
#include <set>

namespace spirv {
namespace {

// Index of the first function: new global declarations go right before it,
// after every type, constant and variable they could refer to.
size_t FirstFunction(const Module& m) {
    for (size_t i = 0; i < m.Instructions.size(); ++i)
        if (m.Instructions[i].Opcode == op::Function) return i;
    // In a module without functions, new globals go at the end.
    return m.Instructions.size();
}

// Returns the id of a global with the same opcode and operands, adding one if there is none. Reuse
// matters because SPIR-V forbids declaring a type such as bool twice. resultFirst says where the
// id sits: operand 0 for types, operand 1 for constants. When it adds, pointers obtained earlier
// from Definition are no longer valid.
uint32_t FindOrAddGlobal(Module* m, uint16_t opcode, std::vector<uint32_t> operandsAfterId,
                         bool resultFirst) {
    for (const Instruction& inst : m->Instructions) {
        if (inst.Opcode != opcode) continue;
        // The result id is cut out before comparing: a constant stored as {type, id, 0} is
        // compared as {type, 0}.
        std::vector<uint32_t> rest = inst.Operands;
        uint32_t id;
        if (resultFirst) {
            if (rest.empty()) continue;
            id = rest[0];
            rest.erase(rest.begin());
        } else {
            if (rest.size() < 2) continue;
            id = rest[1];
            rest.erase(rest.begin() + 1);
        }
        if (rest == operandsAfterId) return id;
    }
    uint32_t id = m->NewId();
    Instruction inst;
    inst.Opcode = opcode;
    inst.Operands = operandsAfterId;
    inst.Operands.insert(inst.Operands.begin() + (resultFirst ? 0 : 1), id);
    m->Instructions.insert(m->Instructions.begin() + FirstFunction(*m), std::move(inst));
    return id;
}

// An undecorated variable gives an empty optional, which compares unequal to any value, including
// built-in number 0.
bool IsBuiltInInput(const Module& m, const Instruction& inst, uint32_t builtIn) {
    return inst.Opcode == op::Variable && inst.Operands.size() >= 3 &&
           inst.Operands[2] == storage::Input &&
           m.Decoration(inst.Operands[1], decoration::BuiltIn) == builtIn;
}

} // namespace

// Succeeds without a change when there is no fragment entry point or no SampleMask input. The
// check on the loaded type comes during the final rebuild, so a false result can leave the module
// partly rewritten.
bool MaskHelperCoverage(Module* m, std::string* error) {
    Instruction* entry = nullptr;
    for (Instruction& inst : m->Instructions)
        if (inst.Opcode == op::EntryPoint && inst.Operand(0) == model::Fragment) entry = &inst;
    if (!entry) return true;

    // 0 stands for "not found", as SPIR-V ids start at 1.
    uint32_t maskVar = 0, helperVar = 0;
    for (const Instruction& inst : m->Instructions) {
        if (IsBuiltInInput(*m, inst, builtin::SampleMask)) maskVar = inst.Operands[1];
        if (IsBuiltInInput(*m, inst, builtin::HelperInvocation)) helperVar = inst.Operands[1];
    }
    if (!maskVar) return true;

    // The mask variable's type: a pointer to an array of 32-bit integers.
    const Instruction* maskDef = m->Definition(maskVar);
    // maskDef cannot be null: maskVar was taken from an OpVariable, which Definition recognises.
    const Instruction* pointer = m->Definition(maskDef->Operand(0));
    const Instruction* array = pointer ? m->Definition(pointer->Operand(2)) : nullptr;
    const Instruction* element = array ? m->Definition(array->Operand(1)) : nullptr;
    // The length has to be a plain constant, because the loop below emits code per element and
    // needs the number now.
    const Instruction* lengthConst = array ? m->Definition(array->Operand(2)) : nullptr;
    if (!pointer || pointer->Opcode != op::TypePointer || !array ||
        array->Opcode != op::TypeArray || !element || element->Opcode != op::TypeInt ||
        element->Operand(1) != 32 || !lengthConst || lengthConst->Opcode != op::Constant) {
        *error = "SampleMask input has an unexpected type";
        return false;
    }
    // Copied out here because the insertions below make array, element and the other pointers
    // stale.
    const uint32_t arrayType = array->Operands[0];
    const uint32_t elementType = element->Operands[0];
    const uint32_t arrayLength = lengthConst->Operand(2);

    // Every pointer derived from the mask, in definition order (definitions
    // precede their uses in a valid module).
    std::set<uint32_t> maskPointers = {maskVar};
    for (const Instruction& inst : m->Instructions) {
        bool derives = (inst.Opcode == op::AccessChain || inst.Opcode == op::InBoundsAccessChain ||
                        inst.Opcode == op::CopyObject) &&
                       maskPointers.count(inst.Operand(2));
        if (derives) maskPointers.insert(inst.Operand(1));
        // A memory copy reads the mask without an OpLoad that could be rewritten, and pointer
        // arithmetic is not followed. Both are refused while the module is still unchanged.
        bool copies = (inst.Opcode == op::CopyMemory || inst.Opcode == op::CopyMemorySized) &&
                      maskPointers.count(inst.Operand(1));
        bool ptrChain = inst.Opcode == op::PtrAccessChain && maskPointers.count(inst.Operand(2));
        if (copies || ptrChain) {
            *error = "SampleMask input is read in a form the helper-lane fix does not handle";
            return false;
        }
    }

    const uint32_t boolType = FindOrAddGlobal(m, op::TypeBool, {}, true);
    if (!helperVar) {
        const uint32_t boolPtr =
            FindOrAddGlobal(m, op::TypePointer, {storage::Input, boolType}, true);
        helperVar = m->NewId();
        Instruction var;
        var.Opcode = op::Variable;
        var.Operands = {boolPtr, helperVar, storage::Input};
        // This goes in after the bool and pointer types were placed, so the variable follows the
        // types it uses.
        m->Instructions.insert(m->Instructions.begin() + FirstFunction(*m), std::move(var));
        Instruction deco;
        deco.Opcode = op::Decorate;
        deco.Operands = {helperVar, decoration::BuiltIn, builtin::HelperInvocation};
        // Annotations must precede the types: put it beside the first one.
        auto firstDeco =
            std::find_if(m->Instructions.begin(), m->Instructions.end(),
                         [](const Instruction& i) { return i.Opcode == op::Decorate; });
        // There is a decoration to find, since the mask variable was recognised by its own BuiltIn
        // decoration.
        m->Instructions.insert(firstDeco, std::move(deco));
    }
    // The zero has the mask's own element type, signed or unsigned, as OpSelect needs both choices
    // to match its result type.
    const uint32_t zero = FindOrAddGlobal(m, op::Constant, {elementType, 0}, false);

    // The entry point may have moved with the insertions above.
    for (Instruction& inst : m->Instructions) {
        if (inst.Opcode != op::EntryPoint || inst.Operand(0) != model::Fragment) continue;
        size_t interfaceStart = 0;
        inst.String(2, &interfaceStart);
        auto begin = inst.Operands.begin() + std::min(interfaceStart, inst.Operands.size());
        // Input variables used by an entry point must be listed in its interface, and listed only
        // once.
        if (std::find(begin, inst.Operands.end(), helperVar) == inst.Operands.end())
            inst.Operands.push_back(helperVar);
    }

    // Each load keeps its result id, which now names the masked value, so
    // no use has to change.
    std::vector<Instruction> out;
    out.reserve(m->Instructions.size() + 16);
    for (Instruction& inst : m->Instructions) {
        if (inst.Opcode != op::Load || inst.Operands.size() < 3 ||
            !maskPointers.count(inst.Operands[2])) {
            out.push_back(std::move(inst));
            continue;
        }
        // Both ids are read before inst is moved into the new list.
        const uint32_t type = inst.Operands[0], result = inst.Operands[1];
        const uint32_t raw = m->NewId(), helper = m->NewId();
        inst.Operands[1] = raw;
        out.push_back(std::move(inst));
        out.push_back({op::Load, {boolType, helper, helperVar}});
        if (type == elementType) {
            // OpSelect takes the condition, the value if true, then the value if false: a helper
            // invocation gets zero, the others the raw mask.
            out.push_back({op::Select, {elementType, result, helper, zero, raw}});
        } else if (type == arrayType) {
            // A load of the whole array is masked element by element and put together again. With
            // length 1, one load becomes five instructions: two loads, an extract, a select and
            // the construct that defines the old result id.
            std::vector<uint32_t> construct = {arrayType, result};
            for (uint32_t i = 0; i < arrayLength; ++i) {
                const uint32_t e = m->NewId(), s = m->NewId();
                out.push_back({op::CompositeExtract, {elementType, e, raw, i}});
                out.push_back({op::Select, {elementType, s, helper, zero, e}});
                construct.push_back(s);
            }
            out.push_back({op::CompositeConstruct, construct});
        } else {
            *error = "SampleMask input is loaded with an unexpected type";
            return false;
        }
    }
    m->Instructions = std::move(out);
    return true;
}

// Tests for the declaration of such an input; it does not look for a load of it.
bool ReadsBuiltInInput(const Module& m, uint32_t builtIn) {
    for (const Instruction& inst : m.Instructions)
        if (IsBuiltInInput(m, inst, builtIn)) return true;
    return false;
}

// Returns true only when the mode was added. Without a fragment entry point, a SampleMask input or
// early fragment tests, the module stays as it was.
bool AddPostDepthCoverage(Module* m) {
    uint32_t function = 0;
    for (const Instruction& inst : m->Instructions)
        if (inst.Opcode == op::EntryPoint && inst.Operand(0) == model::Fragment)
            function = inst.Operand(1);
    if (!function || !ReadsBuiltInInput(*m, builtin::SampleMask)) return false;
    auto& list = m->Instructions;
    auto early = std::find_if(list.begin(), list.end(), [&](const Instruction& i) {
        return i.Opcode == op::ExecutionMode && i.Operand(0) == function &&
               i.Operand(1) == mode::EarlyFragmentTests;
    });
    if (early == list.end()) return false;
    // This insertion invalidates iterators, so the end of the capabilities is searched for only
    // afterwards.
    list.insert(early + 1, {op::ExecutionMode, {function, mode::PostDepthCoverage}});

    // Capabilities come first, extensions right after them.
    auto afterCapabilities = std::find_if(
        list.begin(), list.end(), [](const Instruction& i) { return i.Opcode != op::Capability; });
    Instruction extension{op::Extension, {}};
    // The 27 characters and their terminator fill exactly 7 words.
    AppendString(&extension.Operands, "SPV_KHR_post_depth_coverage");
    // insert returns the position of the new extension, so the capability inserted there lands in
    // front of it and still directly behind the other capabilities.
    afterCapabilities = list.insert(afterCapabilities, std::move(extension));
    list.insert(afterCapabilities, {op::Capability, {capability::SampleMaskPostDepthCoverage}});
    return true;
}

// Multiplies x and y of the position by a new specialization constant and leaves z and w alone.
// The constant defaults to 1.0, so the shader's result is the same until a pipeline sets it.
// *specId keeps kNoSpecId when the module was not changed.
void AddPositionScale(Module* m, uint32_t* specId) {
    *specId = kNoSpecId;
    uint32_t entryFunction = 0;
    for (const Instruction& inst : m->Instructions)
        if (inst.Opcode == op::EntryPoint && inst.Operand(0) == model::Vertex)
            entryFunction = inst.Operand(1);
    if (!entryFunction) return;

    // The Position output: a variable of its own holding a float4.
    uint32_t positionVar = 0, vec4Type = 0, floatType = 0;
    // Decoration reads only OpDecorate, so a Position that is a member of a block is not matched
    // here, and the module is then left alone.
    for (const Instruction& inst : m->Instructions) {
        if (inst.Opcode != op::Variable || inst.Operand(2) != storage::Output ||
            m->Decoration(inst.Operand(1), decoration::BuiltIn) != builtin::Position)
            continue;
        const Instruction* pointer = m->Definition(inst.Operand(0));
        const Instruction* vector = pointer ? m->Definition(pointer->Operand(2)) : nullptr;
        const Instruction* scalar = vector ? m->Definition(vector->Operand(1)) : nullptr;
        if (!vector || vector->Opcode != op::TypeVector || vector->Operand(2) != 4 || !scalar ||
            scalar->Opcode != op::TypeFloat || scalar->Operand(1) != 32)
            return;
        positionVar = inst.Operand(1);
        vec4Type = vector->Operand(0);
        floatType = scalar->Operand(0);
    }
    if (!positionVar) return;

    // Takes one more than the highest SpecId in use: existing ids 0 and 3 give 4, and none gives
    // 0.
    uint32_t id = 0;
    for (const Instruction& inst : m->Instructions)
        if (inst.Opcode == op::Decorate && inst.Operand(1) == decoration::SpecId)
            id = std::max(id, inst.Operand(2) + 1);

    // 0x3F800000 is 1.0 as a 32-bit float. This constant may be shared, but the scale needs an id
    // of its own to carry the SpecId decoration.
    const uint32_t one = FindOrAddGlobal(m, op::Constant, {floatType, 0x3F800000u}, false);
    const uint32_t scale = m->NewId(), scaleXY = m->NewId();
    auto globals = m->Instructions.begin() + FirstFunction(*m);
    globals = m->Instructions.insert(globals, {op::SpecConstant, {floatType, scale, 0x3F800000u}});
    // The composite must follow the scale it refers to; insert returned the position of the scale,
    // hence the + 1.
    m->Instructions.insert(
        globals + 1, {op::SpecConstantComposite, {vec4Type, scaleXY, scale, scale, one, one}});
    auto firstDeco = std::find_if(m->Instructions.begin(), m->Instructions.end(),
                                  [](const Instruction& i) { return i.Opcode == op::Decorate; });
    // The Position variable's BuiltIn decoration ensures that firstDeco points at a decoration.
    m->Instructions.insert(firstDeco, {op::Decorate, {scale, decoration::SpecId, id}});

    std::vector<Instruction> out;
    out.reserve(m->Instructions.size() + 8);
    bool inEntry = false;
    for (Instruction& inst : m->Instructions) {
        // Operand 1 of OpFunction is its id. Returns in other functions are left alone, otherwise
        // the position would be scaled again on each call.
        if (inst.Opcode == op::Function) inEntry = inst.Operand(1) == entryFunction;
        // The scaling is repeated before every return of the entry function, so an early exit gets
        // it too. With a scale of 0.5, (4, 2, z, w) is stored back as (2, 1, z, w).
        if (inEntry && inst.Opcode == op::Return) {
            const uint32_t raw = m->NewId(), scaled = m->NewId();
            out.push_back({op::Load, {vec4Type, raw, positionVar}});
            out.push_back({op::FMul, {vec4Type, scaled, raw, scaleXY}});
            out.push_back({op::Store, {positionVar, scaled}});
        }
        out.push_back(std::move(inst));
    }
    m->Instructions = std::move(out);
    *specId = id;
}

} // namespace spirv
