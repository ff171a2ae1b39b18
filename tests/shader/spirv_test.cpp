// SPIR-V post-processing: the helper-lane coverage fix, glslang's handling
// of SV_Coverage, and semantic names.
#include "tests/shader/shader_test_util.h"

#include "platform/shader/spirv_reflect.h"
#include "platform/shader/spirv_rewrite.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace spirv;
using shadertest::HasBuiltIn;

// Compiles HLSL or assembles SPIR-V text, parses the words into a Module and walks its instruction
// list to check what the shader rewrites leave behind. The helper-lane masking is checked both in
// what Compile returns and by calling it directly, while the post-depth and position-scale
// rewrites are called by their tests. Rewritten modules are then serialized and must get an empty
// message from the validator. Operands are counted from the word after the opcode, so where an
// instruction has both a result type and a result id, those are operands 0 and 1. The last two
// tests cover the parser's rejections and the splitting of semantic names.
Module ParseCode(const std::vector<uint8_t>& code) {
    Module m;
    // An ASSERT cannot stand here, since gtest's fatal macros return without a value and this
    // function returns a Module. After a failed parse the test is marked failed but goes on with
    // whatever m holds.
    EXPECT_TRUE(m.Parse(shadertest::ReadContainer(code).Spirv));
    return m;
}

// Gives the id of the first OpVariable carrying the BuiltIn decoration asked for. 0 can mean
// "none" because SPIR-V ids start at 1.
uint32_t BuiltInVariable(const Module& m, uint32_t builtIn) {
    for (const Instruction& inst : m.Instructions)
        if (inst.Opcode == op::Variable &&
            m.Decoration(inst.Operand(1), decoration::BuiltIn) == builtIn)
            return inst.Operand(1);
    return 0;
}

// Every value read from SampleMask must reach the shader only through an
// OpSelect that yields 0 when HelperInvocation is true.
void ExpectMaskedLoads(const Module& m, size_t expectedLoads) {
    const uint32_t mask = BuiltInVariable(m, builtin::SampleMask);
    const uint32_t helper = BuiltInVariable(m, builtin::HelperInvocation);
    // Both ids must be real before the definitions below are dereferenced. A failed ASSERT leaves
    // only this helper, so the calling test still runs its own later checks.
    ASSERT_NE(mask, 0u);
    ASSERT_NE(helper, 0u);

    // HelperInvocation is a Bool input listed by the entry point.
    const Instruction* var = m.Definition(helper);
    ASSERT_EQ(var->Operand(2), storage::Input);
    // The variable's result type is a pointer type, whose operands are its id, the storage class
    // and the pointee, so two lookups lead to the Bool.
    const Instruction* ptr = m.Definition(var->Operand(0));
    ASSERT_EQ(m.Definition(ptr->Operand(2))->Opcode, op::TypeBool);
    bool listed = false;
    // An entry point holds the execution model, the function id, the name and then the interface
    // ids. The name takes at least operand 2, so 3 is the earliest place for an id. "main" with
    // its terminator fills operands 2 and 3; the zero word in 3 cannot match, as helper is known
    // to be nonzero.
    for (const Instruction& inst : m.Instructions)
        if (inst.Opcode == op::EntryPoint)
            for (size_t i = 3; i < inst.Operands.size(); ++i)
                listed |= inst.Operands[i] == helper;
    EXPECT_TRUE(listed);

    // One forward pass is enough: SPIR-V places a definition ahead of the uses it dominates, so a
    // pointer is in the set before a chain or load built on it is reached, even for a chain on top
    // of another chain.
    std::set<uint32_t> pointers = {mask}, raw, helperLoads;
    for (const Instruction& inst : m.Instructions) {
        if ((inst.Opcode == op::AccessChain || inst.Opcode == op::InBoundsAccessChain) &&
            pointers.count(inst.Operand(2)))
            pointers.insert(inst.Operand(1));
        if (inst.Opcode == op::Load && pointers.count(inst.Operand(2))) raw.insert(inst.Operand(1));
        if (inst.Opcode == op::Load && inst.Operand(2) == helper)
            helperLoads.insert(inst.Operand(1));
    }
    // Counts load instructions, not mask words: loading a whole array adds one result id, just as
    // loading a single element does.
    EXPECT_EQ(raw.size(), expectedLoads);
    // Raw values, and the elements extracted from a raw array, may feed
    // nothing but a select on the helper flag whose other value is 0.
    std::set<uint32_t> guarded = raw;
    size_t selects = 0;
    for (const Instruction& inst : m.Instructions) {
        // An extracted element is as raw as the array it came from, so its id joins the guarded
        // set and its uses are held to the same rule. The extract itself is an allowed use, hence
        // the continue.
        if (inst.Opcode == op::CompositeExtract && guarded.count(inst.Operand(2))) {
            guarded.insert(inst.Operand(1));
            continue;
        }
        // OpSelect's operands 2, 3 and 4 are the condition, the value when true and the value when
        // false. The raw value has to be the false one, taken when the lane is not a helper. A raw
        // value only in operand 3 does not match here and is reported by the loop below.
        if (inst.Opcode == op::Select && guarded.count(inst.Operand(4))) {
            EXPECT_TRUE(helperLoads.count(inst.Operand(2)));
            const Instruction* zero = m.Definition(inst.Operand(3));
            ASSERT_NE(zero, nullptr);
            // The zero has to be an OpConstant, whose literal is operand 2. An OpConstantNull has
            // no such operand and would not pass.
            EXPECT_EQ(zero->Opcode, op::Constant);
            EXPECT_EQ(zero->Operand(2), 0u);
            ++selects;
            continue;
        }
        // Names and decorations mention an id without using its value, and operand 1 of a load is
        // the raw id being defined, so these are exempt. The result of a select is not in the
        // guarded set and may be used freely.
        for (size_t i = 0; i < inst.Operands.size(); ++i)
            if (inst.Opcode != op::Name && inst.Opcode != op::Decorate &&
                guarded.count(inst.Operands[i]) && !(inst.Opcode == op::Load && i == 1))
                ADD_FAILURE() << "raw SampleMask value used by opcode " << inst.Opcode;
    }
    // At least, not exactly: one load of a two-element array can feed two extracts, each with a
    // select of its own, giving 2 selects for 1 load.
    EXPECT_GE(selects, expectedLoads);
}

TEST(HelperCoverage, PixelShaderReadingCoverageIsRewritten) {
    shadertest::TempCurrentDir dir;
    dir.Write("Zivivev.fx", shadertest::kEffect);
    shadertest::CompileResult result = shadertest::Compile(u"Zivivev.fx", "ScenePS", "ps_5_0");
    ASSERT_EQ(result.Hr, S_OK) << result.Errors;
    Module m = ParseCode(result.Code);
    // MaskHelperCoverage is not called in this test, so the select found here must already be in
    // the code that Compile returns.
    ExpectMaskedLoads(m, 1);
    EXPECT_EQ(shadertest::ValidateSpirv(m.Serialize()), "");

    // Shaders without coverage stay untouched.
    for (auto [entry, profile] : {std::pair{"VisPS", "ps_5_0"}, std::pair{"SceneVS", "vs_5_0"}}) {
        shadertest::CompileResult other = shadertest::Compile(u"Zivivev.fx", entry, profile);
        ASSERT_EQ(other.Hr, S_OK) << other.Errors;
        // The masking needs a HelperInvocation input, so the absence of one shows that nothing was
        // added to a shader that reads no coverage.
        EXPECT_FALSE(HasBuiltIn(ParseCode(other.Code), builtin::HelperInvocation)) << entry;
    }
}

// glslang only sees SV_Coverage as a member of the input structure; as a
// separate parameter it is dropped without a word. The effect is written
// around this, and this test notices when a compiler changes it.
TEST(HelperCoverage, GlslangDropsCoverageDeclaredAsParameter) {
    shadertest::TempCurrentDir dir;
    dir.Write("cov.fx", R"(
struct WithMember { float4 Pos : SV_Position; uint Cov : SV_Coverage; };
float4 MemberPS(WithMember i) : SV_Target { return float4(countbits(i.Cov), i.Pos.x, 0, 1); }
float4 ParameterPS(float4 pos : SV_Position, uint cov : SV_Coverage) : SV_Target {
    return float4(countbits(cov), pos.x, 0, 1);
}
)");
    shadertest::CompileResult member = shadertest::Compile(u"cov.fx", "MemberPS", "ps_5_0");
    ASSERT_EQ(member.Hr, S_OK) << member.Errors;
    EXPECT_TRUE(HasBuiltIn(ParseCode(member.Code), builtin::SampleMask));

    shadertest::CompileResult parameter = shadertest::Compile(u"cov.fx", "ParameterPS", "ps_5_0");
    // The compile succeeds even though the coverage is lost, so only the built-ins remaining in
    // the module can show it.
    ASSERT_EQ(parameter.Hr, S_OK) << parameter.Errors;
    Module m = ParseCode(parameter.Code);
    EXPECT_FALSE(HasBuiltIn(m, builtin::SampleMask))
        << "glslang now keeps SV_Coverage parameters: effects may use either form";
    EXPECT_TRUE(HasBuiltIn(m, 15 /* FragCoord */)) << "SV_Position works as a parameter";
    // With no SampleMask input left there is nothing to mask, so no helper flag is expected
    // either.
    EXPECT_FALSE(HasBuiltIn(m, builtin::HelperInvocation));
}

// A load of the whole mask array (not produced by glslang today, valid
// SPIR-V all the same) is masked element by element; an existing
// HelperInvocation variable is reused.
TEST(HelperCoverage, WholeArrayLoadAndExistingHelperVariable) {
    // The three HELPER_ words are placeholders. SPIR-V's fixed section order puts the entry point,
    // the decorations and the global variables in separate places, so an optional variable needs a
    // slot in each.
    const std::string head = R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint Fragment %main "main" %mask %out HELPER_IN_INTERFACE
               OpExecutionMode %main OriginUpperLeft
               OpDecorate %mask BuiltIn SampleMask
               OpDecorate %mask Flat
               OpDecorate %out Location 0
               HELPER_DECORATION
       %void = OpTypeVoid
         %fn = OpTypeFunction %void
       %uint = OpTypeInt 32 0
     %uint_2 = OpConstant %uint 2
        %arr = OpTypeArray %uint %uint_2
     %arr_in = OpTypePointer Input %arr
       %mask = OpVariable %arr_in Input
    %uint_out = OpTypePointer Output %uint
        %out = OpVariable %uint_out Output
               HELPER_VARIABLE
       %main = OpFunction %void None %fn
      %entry = OpLabel
          %v = OpLoad %arr %mask
         %e0 = OpCompositeExtract %uint %v 0
         %e1 = OpCompositeExtract %uint %v 1
        %sum = OpIAdd %uint %e0 %e1
               OpStore %out %sum
               OpReturn
               OpFunctionEnd
)";
    auto make = [&](bool withHelper) {
        std::string text = head;
        auto replace = [&](const std::string& key, const std::string& value) {
            // Replaces the first occurrence only. A key missing from the text would make find
            // return npos and replace throw, so head must keep all three placeholders.
            text.replace(text.find(key), key.size(), value);
        };
        replace("HELPER_IN_INTERFACE", withHelper ? "%helper" : "");
        replace("HELPER_DECORATION",
                withHelper ? "OpDecorate %helper BuiltIn HelperInvocation" : "");
        // The Bool type comes and goes with the variable, so the run without a helper also
        // requires the rewrite to supply the type.
        replace("HELPER_VARIABLE",
                withHelper ? "%bool = OpTypeBool\n%bool_in = OpTypePointer Input %bool\n"
                             "%helper = OpVariable %bool_in Input"
                           : "");
        return shadertest::AssembleSpirv(text);
    };
    for (bool withHelper : {false, true}) {
        SCOPED_TRACE(withHelper ? "with a helper variable" : "without one");
        std::vector<uint32_t> words = make(withHelper);
        ASSERT_FALSE(words.empty());
        // The input has to validate before the rewrite, so that a message from the check after it
        // can only come from the rewrite.
        ASSERT_EQ(shadertest::ValidateSpirv(words), "");
        Module m;
        ASSERT_TRUE(m.Parse(words));
        std::string error;
        ASSERT_TRUE(MaskHelperCoverage(&m, &error)) << error;
        ExpectMaskedLoads(m, 1);
        // Counts BuiltIn decorations for HelperInvocation. Exactly one is right in both runs:
        // newly made in the first, the existing one in the second, where a 2 would mean that it
        // was duplicated instead of reused.
        size_t helperVariables = 0;
        for (const Instruction& inst : m.Instructions)
            helperVariables += inst.Opcode == op::Decorate &&
                               inst.Operand(1) == decoration::BuiltIn &&
                               inst.Operand(2) == builtin::HelperInvocation;
        EXPECT_EQ(helperVariables, 1u);
        EXPECT_EQ(shadertest::ValidateSpirv(m.Serialize()), "");
    }
}

// Under early depth testing a shader reading the coverage gets the
// post-depth mode (with its capability and extension, in valid SPIR-V);
// without early testing, or without the coverage, it is left alone. A shader
// reading the sample index is seen to run per sample.
TEST(PostDepthCoverage, OnlyEarlyTestedShadersReadingCoverageGetIt) {
    shadertest::TempCurrentDir dir;
    dir.Write("cov.fx", R"(
struct Input { float4 Pos : SV_Position; uint Cov : SV_Coverage; };
struct SampleInput { float4 Pos : SV_Position; uint Cov : SV_Coverage; uint S : SV_SampleIndex; };
RWTexture1D<uint> Out : register(u0);
[earlydepthstencil] void EarlyPS(Input i) { InterlockedAdd(Out[0], countbits(i.Cov)); }
[earlydepthstencil] void SamplePS(SampleInput i) { InterlockedAdd(Out[0], i.Cov & (1u << i.S)); }
void LatePS(Input i) { InterlockedAdd(Out[0], countbits(i.Cov)); }
[earlydepthstencil] void NoCoveragePS(float4 pos : SV_Position) { InterlockedAdd(Out[0], 1u); }
)");
    // LatePS is EarlyPS without the attribute and NoCoveragePS has the attribute but no coverage,
    // so each lacks one of the two conditions. SamplePS shows that reading the sample index does
    // not prevent the rewrite.
    const struct {
        const char* Entry;
        bool Rewritten, PerSample;
    } cases[] = {
        {"EarlyPS", true, false},
        {"SamplePS", true, true},
        {"LatePS", false, false},
        {"NoCoveragePS", false, false},
    };
    for (const auto& c : cases) {
        shadertest::CompileResult compiled = shadertest::Compile(u"cov.fx", c.Entry, "ps_5_0");
        ASSERT_EQ(compiled.Hr, S_OK) << compiled.Errors;
        Module m = ParseCode(compiled.Code);
        EXPECT_EQ(ReadsBuiltInInput(m, builtin::SampleId), c.PerSample) << c.Entry;
        EXPECT_EQ(AddPostDepthCoverage(&m), c.Rewritten) << c.Entry;
        // Checks the module against the returned flag: a true result must come with exactly one
        // PostDepthCoverage mode, and a false one with none. Operand 0 of OpExecutionMode is the
        // entry point, operand 1 the mode.
        size_t modes = 0;
        for (const Instruction& inst : m.Instructions)
            modes += inst.Opcode == op::ExecutionMode && inst.Operand(1) == mode::PostDepthCoverage;
        EXPECT_EQ(modes, c.Rewritten ? 1u : 0u) << c.Entry;
        EXPECT_EQ(shadertest::ValidateSpirv(m.Serialize()), "") << c.Entry;
    }
}

// The guard band's position scale: x and y of the Position output are
// multiplied by a specialization constant before every return of the entry
// point (here two, behind a branch), after whatever helper function wrote it.
TEST(PositionScale, EveryReturnOfTheEntryPointScalesXAndY) {
    const std::string text = R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint Vertex %main "main" %pos %in
               OpDecorate %pos BuiltIn Position
               OpDecorate %in Location 0
               OpDecorate %other SpecId 3
       %void = OpTypeVoid
         %fn = OpTypeFunction %void
       %bool = OpTypeBool
      %float = OpTypeFloat 32
         %v4 = OpTypeVector %float 4
     %v4_out = OpTypePointer Output %v4
      %v4_in = OpTypePointer Input %v4
        %pos = OpVariable %v4_out Output
         %in = OpVariable %v4_in Input
      %other = OpSpecConstantTrue %bool
     %helper = OpFunction %void None %fn
         %h0 = OpLabel
          %v = OpLoad %v4 %in
               OpStore %pos %v
               OpReturn
               OpFunctionEnd
       %main = OpFunction %void None %fn
         %m0 = OpLabel
          %c = OpFunctionCall %void %helper
               OpSelectionMerge %m2 None
               OpBranchConditional %other %m1 %m2
         %m1 = OpLabel
               OpReturn
         %m2 = OpLabel
               OpReturn
               OpFunctionEnd
)";
    std::vector<uint32_t> words = shadertest::AssembleSpirv(text);
    ASSERT_FALSE(words.empty());
    Module m;
    ASSERT_TRUE(m.Parse(words));
    uint32_t specId = 0;
    AddPositionScale(&m, &specId);
    // The module's only SpecId is 3, on the bool %other, so the next free one is 4.
    EXPECT_EQ(specId, 4u); // past the ids the module already uses
    EXPECT_EQ(shadertest::ValidateSpirv(m.Serialize()), "");

    const uint32_t pos = BuiltInVariable(m, builtin::Position);
    uint32_t scale = 0, composite = 0;
    for (const Instruction& inst : m.Instructions) {
        // %other is declared with OpSpecConstantTrue, a different opcode, so only the float scale
        // can match here.
        if (inst.Opcode == op::SpecConstant &&
            m.Decoration(inst.Operand(1), decoration::SpecId) == specId) {
            scale = inst.Operand(1);
            EXPECT_EQ(inst.Operand(2), 0x3F800000u); // 1 unless the pipeline says otherwise
        }
        // Constituents must be declared before the composite that uses them, so scale is already
        // set when this is reached. Its six operands are the type, the id and the four factors for
        // x, y, z and w.
        if (inst.Opcode == op::SpecConstantComposite) {
            composite = inst.Operand(1);
            ASSERT_EQ(inst.Operands.size(), 6u);
            EXPECT_EQ(inst.Operand(2), scale);
            EXPECT_EQ(inst.Operand(3), scale);
            for (size_t i : {4, 5}) {
                const Instruction* one = m.Definition(inst.Operand(i));
                ASSERT_NE(one, nullptr);
                EXPECT_EQ(one->Opcode, op::Constant); // z and w are left alone
                EXPECT_EQ(one->Operand(2), 0x3F800000u);
            }
        }
    }
    // A composite still 0 would mean that the scale vector was never found, leaving the comparison
    // with the multiply's operand below without meaning.
    ASSERT_NE(composite, 0u);
    // In main, each return right after: load the position, multiply, store it.
    size_t scaledReturns = 0, returns = 0;
    for (size_t i = 0; i < m.Instructions.size(); ++i) {
        const Instruction& inst = m.Instructions[i];
        if (inst.Opcode != op::Return) continue;
        ++returns;
        // The index is unsigned, so without this i - 3 would wrap around and read far outside the
        // list.
        if (i < 3) continue;
        const Instruction &load = m.Instructions[i - 3], &mul = m.Instructions[i - 2],
                          &store = m.Instructions[i - 1];
        // The three instructions must form one chain: the multiply takes the id just loaded, and
        // the store writes the multiply's result back to the same variable. OpStore has no result,
        // so its operands 0 and 1 are the pointer and the value.
        scaledReturns += load.Opcode == op::Load && load.Operand(2) == pos &&
                         mul.Opcode == op::FMul && mul.Operand(2) == load.Operand(1) &&
                         mul.Operand(3) == composite && store.Opcode == op::Store &&
                         store.Operand(0) == pos && store.Operand(1) == mul.Operand(1);
    }
    EXPECT_EQ(returns, 3u);
    // The helper's return follows a label, a load of %in and a store, so it does not match.
    // Scaling there as well would apply the factor twice, since main scales again after the call.
    EXPECT_EQ(scaledReturns, 2u) << "main's two returns, not the helper's";
}

TEST(PositionScale, OnlyAVertexShadersOwnPositionVariableIsRewritten) {
    shadertest::TempCurrentDir dir;
    dir.Write("Zivivev.fx", shadertest::kEffect);
    for (auto [entry, profile] : {std::pair{"ScenePS", "ps_5_0"}, std::pair{"SceneVS", "vs_5_0"}}) {
        shadertest::CompileResult compiled = shadertest::Compile(u"Zivivev.fx", entry, profile);
        ASSERT_EQ(compiled.Hr, S_OK) << compiled.Errors;
        Module m = ParseCode(compiled.Code);
        const size_t before = m.Instructions.size();
        uint32_t specId = 0;
        AddPositionScale(&m, &specId);
        bool vertex = profile[0] == 'v';
        // The vertex shader uses no SpecId yet, so it gets the first one, 0. That equals the
        // starting value of specId, so it is the growth in instructions checked next that shows
        // the rewrite took place.
        EXPECT_EQ(specId, vertex ? 0u : kNoSpecId) << entry;
        EXPECT_EQ(m.Instructions.size() > before, vertex) << entry;
        EXPECT_EQ(shadertest::ValidateSpirv(m.Serialize()), "") << entry;
    }
    // Position as a member of an output block (as GLSL writes it): not ours to rewrite.
    std::vector<uint32_t> block = shadertest::AssembleSpirv(R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint Vertex %main "main" %out
               OpMemberDecorate %PerVertex 0 BuiltIn Position
               OpDecorate %PerVertex Block
       %void = OpTypeVoid
         %fn = OpTypeFunction %void
      %float = OpTypeFloat 32
         %v4 = OpTypeVector %float 4
  %PerVertex = OpTypeStruct %v4
    %out_ptr = OpTypePointer Output %PerVertex
        %out = OpVariable %out_ptr Output
       %main = OpFunction %void None %fn
      %entry = OpLabel
               OpReturn
               OpFunctionEnd
)");
    ASSERT_FALSE(block.empty());
    Module m;
    ASSERT_TRUE(m.Parse(block));
    uint32_t specId = 0;
    AddPositionScale(&m, &specId);
    // The BuiltIn decoration sits on member 0 of the struct type, not on a variable, and the
    // function reports that it did nothing through kNoSpecId.
    EXPECT_EQ(specId, kNoSpecId);
    // Compares word for word, so this also needs Parse followed by Serialize to reproduce an
    // unchanged module exactly.
    EXPECT_EQ(m.Serialize(), block);
}

// A module starts with five header words, followed by instructions whose first word holds the word
// count in its high half and the opcode in its low half. 0x00050011 claims five words where one is
// present; 0x00020011 claims two and has them. A count of zero would never move the parser
// forward.
TEST(SpirvModule, MalformedWordsAreRejected) {
    Module m;
    EXPECT_FALSE(m.Parse({}));
    EXPECT_FALSE(m.Parse({0x07230203, 0x10000, 0, 1}));                // short header
    // This is the magic number with its bytes reversed: a module of the other byte order is
    // refused, not swapped.
    EXPECT_FALSE(m.Parse({0x03022307, 0x10000, 0, 1, 0}));             // wrong magic
    EXPECT_FALSE(m.Parse({0x07230203, 0x10000, 0, 1, 0, 0x00050011})); // runs past the end
    EXPECT_FALSE(m.Parse({0x07230203, 0x10000, 0, 1, 0, 0x00000011})); // zero word count
    EXPECT_TRUE(m.Parse({0x07230203, 0x10000, 0, 1, 0, 0x00020011, 1}));
    // The same Module went through the failed parses above, so this also shows that nothing from
    // them remains after a good one.
    EXPECT_EQ(m.Serialize(), (std::vector<uint32_t>{0x07230203, 0x10000, 0, 1, 0, 0x00020011, 1}));
}

// The name comes back in upper case, and only the digits at the very end form the index: "A1B2"
// gives "A1B" and 2. The whole text stays the name, with index 0, when the digits exceed 32 bits,
// as 4294967296 does by one, or when nothing would be left in front of them, as in "7".
TEST(SpirvReflect, SemanticNamesSplitIntoNameAndIndex) {
    struct Case {
        const char* Semantic;
        const char* Name;
        uint32_t Index;
    } cases[] = {
        {"POSITION", "POSITION", 0},
        {"TEXCOORD0", "TEXCOORD", 0},
        {"texcoord12", "TEXCOORD", 12},
        {"Color1", "COLOR", 1},
        {"A1B2", "A1B", 2},
        {"X4294967295", "X", 4294967295u},
        {"X4294967296", "X4294967296", 0},
        {"7", "7", 0},
    };
    for (const Case& c : cases) {
        std::string name;
        // Starts at a value no case expects, so a semantic without digits passes only if the
        // function itself writes the 0.
        uint32_t index = 99;
        SplitSemantic(c.Semantic, &name, &index);
        EXPECT_EQ(name, c.Name) << c.Semantic;
        EXPECT_EQ(index, c.Index) << c.Semantic;
    }
}

} // namespace
