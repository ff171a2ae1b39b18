/*
 * Turns reflected shaders into Vulkan modules and caches the pipeline layouts and graphics
 * pipelines built from them. A shader is created first and gets a unique id; Program then finds or
 * builds the layout for a vertex and pixel shader pair, and Pipeline uses that layout to find or
 * build the pipeline for a full state key. Ids rather than addresses tie the cached objects to
 * their shaders, and Forget uses them to drop pipelines when an object goes. The cache owns what
 * it hands out, and failed builds are not stored, so a later call tries again.
 */
#include "platform/vulkan/vk_pipeline.h"

#include "platform/shader/spirv_rewrite.h"

#include <atomic>
#include <cstring>

namespace zvk {

// Ids start at 1, which leaves 0 free to mean "no shader" in the program cache. They are not
// reused as addresses are, so a new object cannot match entries cached for a dead one. The atomic
// counter keeps them distinct across threads.
uint64_t NextObjectId() {
    static std::atomic<uint64_t> next{1};
    return next++;
}

// CreateShader sets Owner after the module exists, so a shader abandoned halfway makes no Vulkan
// call here. Pipelines already built do not need the module any more.
Shader::~Shader() {
    if (Owner && Module) vkDestroyShaderModule(Owner->Handle(), Module, nullptr);
}

// Reads the SPIR-V, rewrites it where the stage calls for it, and creates the module. On failure
// *out is left as it was and info has not been moved from.
HRESULT CreateShader(Device* device, shadercontainer::Reflection&& info,
                     std::unique_ptr<Shader>* out) {
    auto shader = std::make_unique<Shader>();
    // The vertex stage gets the guard band's position scale. The compiled
    // code stays as Direct3D means it; only the module given to Vulkan has it.
    std::vector<uint32_t> scaled;
    spirv::Module module;
    if (!module.Parse(info.Spirv)) return E_INVALIDARG;
    if (info.ShaderStage == shadercontainer::Stage::Vertex) {
        uint32_t specId = spirv::kNoSpecId;
        spirv::AddPositionScale(&module, &specId);
        // An id still at kNoSpecId means no scale was added; scaled then stays empty and the
        // original code is used.
        if (specId != spirv::kNoSpecId) {
            scaled = module.Serialize();
            shader->PositionScaleId = specId;
        }
    } else {
        // Direct3D's coverage under early depth testing, where the device
        // can give it: per pixel at 4 samples it is the samples that passed.
        shader->SampleRate = spirv::ReadsBuiltInInput(module, spirv::builtin::SampleId);
        // The feature test comes first so that the rewrite is not even tried on a device without
        // it, and the module is serialised again just when it changed.
        if (device->Features().PostDepthCoverage && spirv::AddPostDepthCoverage(&module))
            scaled = module.Serialize();
    }
    // A reference, not a copy: both vectors must stay in place until the module has been created.
    const std::vector<uint32_t>& code = scaled.empty() ? info.Spirv : scaled;
    VkShaderModuleCreateInfo create{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // Vulkan wants the size in bytes, and a SPIR-V word has 4.
    create.codeSize = code.size() * 4;
    create.pCode = code.data();
    VkResult result = vkCreateShaderModule(device->Handle(), &create, nullptr, &shader->Module);
    if (result != VK_SUCCESS) return ToHresult(result);
    device->CountCreatedObject();
    shader->Owner = device;
    shader->Id = NextObjectId();
    // Moved last because the code passed to Vulkan above may be info.Spirv itself.
    shader->Info = std::move(info);
    *out = std::move(shader);
    return S_OK;
}

// Matches semantics as Direct3D does, ignoring ASCII case but comparing the index exactly:
// "Texcoord" with index 1 finds "TEXCOORD" 1, not 0. The first match wins. The result points into
// the layout's element list, so it is valid as long as that list is unchanged; null means no
// match.
const VertexElement* FindElement(const InputLayout& layout,
                                 const shadercontainer::InputElement& in) {
    for (const VertexElement& e : layout.Elements) {
        // Equal lengths are checked first, so the loop below can index both names with one
        // counter.
        if (e.Index != in.SemanticIndex || e.Semantic.size() != in.SemanticName.size()) continue;
        bool same = true;
        for (size_t i = 0; i < e.Semantic.size() && same; ++i) {
            char a = e.Semantic[i], b = in.SemanticName[i];
            if (a >= 'a' && a <= 'z') a = (char)(a - 32);
            if (b >= 'a' && b <= 'z') b = (char)(b - 32);
            same = a == b;
        }
        if (same) return &e;
    }
    return nullptr;
}

bool PipelineKey::operator==(const PipelineKey& o) const {
    // Covers the same bytes as the hash, so equal keys hash alike. Padding counts too: two keys
    // with the same fields but different padding would be different entries.
    return std::memcmp(this, &o, sizeof(PipelineKey)) == 0;
}

size_t PipelineKeyHash::operator()(const PipelineKey& key) const {
    // FNV-1a over the bytes; keys are built zero-initialised, padding included.
    const uint8_t* p = (const uint8_t*)&key;
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < sizeof(PipelineKey); ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return (size_t)h;
}

// Destroys the objects at once instead of passing them to the device as Forget does, so the GPU
// must be finished with them by now. The programs are deleted by hand because the map holds plain
// pointers released to it by Program.
PipelineCache::~PipelineCache() {
    VkDevice vk = device_->Handle();
    for (auto& [key, pipeline] : pipelines_)
        vkDestroyPipeline(vk, pipeline, nullptr);
    for (auto& [key, program] : programs_) {
        vkDestroyPipelineLayout(vk, program->Layout, nullptr);
        vkDestroyDescriptorSetLayout(vk, program->SetLayout, nullptr);
        delete program;
    }
}

// Scans every cached pipeline, as the id may be that of a vertex shader, a pixel shader or an
// input layout. One id is compared with all three fields, which relies on ids being unique across
// these kinds.
void PipelineCache::Forget(uint64_t id) {
    for (auto it = pipelines_.begin(); it != pipelines_.end();) {
        if (it->first.Vs == id || it->first.Ps == id || it->first.Layout == id) {
            // Given to the device rather than destroyed here: Vulkan forbids destroying a pipeline
            // that pending commands still use.
            device_->Destroy(Garbage::Pipeline, it->second);
            // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
            it = pipelines_.erase(it);
        } else {
            ++it;
        }
    }
    // Program layouts stay: recorded commands may still name them, and they
    // are small. They go with the cache.
}

// The numbers are those of SPIR-V's Dim: 0 is 1D, 1 is 2D, 2 is 3D and 3 is a cube. Vulkan has no
// arrayed 3D view, so the flag is ignored there. Resources that are not images also pass through
// here and take whatever their numbers map to.
static VkImageViewType ViewTypeOf(uint32_t dim, bool arrayed) {
    switch (dim) {
    case 0:
        return arrayed ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
    case 2:
        return VK_IMAGE_VIEW_TYPE_3D;
    case 3:
        return arrayed ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
    default:
        return arrayed ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    }
}

// Either shader may be null. The layout returned belongs to the cache and stays valid until the
// cache is destroyed, even after Forget.
HRESULT PipelineCache::Program(const Shader* vs, const Shader* ps, const ProgramLayout** out) {
    auto id = std::make_pair(vs ? vs->Id : 0, ps ? ps->Id : 0);
    auto found = programs_.find(id);
    if (found != programs_.end()) {
        *out = found->second;
        return S_OK;
    }
    auto program = std::make_unique<ProgramLayout>();
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    // The vertex shader goes first, so its resource defines a binding that both stages use.
    for (const Shader* shader : {vs, ps}) {
        if (!shader) continue;
        uint32_t stage = shader == vs ? 0 : 1;
        for (const auto& r : shader->Info.Resources) {
            ProgramBinding b{};
            b.Binding = r.Binding;
            b.Kind = r.Kind;
            b.Stage = stage;
            b.Register = r.Register;
            b.ViewType = ViewTypeOf(r.Dimension, r.Arrayed);
            switch (r.Kind) {
            case shadercontainer::ResourceKind::ConstantBuffer:
                b.Type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
                break;
            case shadercontainer::ResourceKind::SampledImage:
                b.Type = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
                break;
            case shadercontainer::ResourceKind::StorageImage:
                b.Type = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
                break;
            case shadercontainer::ResourceKind::Sampler:
                b.Type = VK_DESCRIPTOR_TYPE_SAMPLER;
                break;
            case shadercontainer::ResourceKind::UniformTexelBuffer:
                b.Type = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
                break;
            default:
                b.Type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
                break;
            }
            // A set layout may list a binding number once, so a second use just adds its stage:
            // binding 3 in both shaders becomes one entry visible to vertex and fragment. The
            // first use's type and register are kept, so both stages must mean the same resource
            // by that number.
            bool duplicate = false;
            for (auto& existing : bindings)
                if (existing.binding == b.Binding) {
                    existing.stageFlags |=
                        stage ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_VERTEX_BIT;
                    duplicate = true;
                }
            if (duplicate) continue;
            program->Bindings.push_back(b);
            VkDescriptorSetLayoutBinding lb{};
            lb.binding = b.Binding;
            lb.descriptorType = b.Type;
            lb.descriptorCount = 1;
            lb.stageFlags = stage ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_VERTEX_BIT;
            bindings.push_back(lb);
        }
    }
    // Each binding holds one descriptor, so the number of bindings is the number of push
    // descriptors. Checked before any Vulkan object exists, so there is nothing to undo.
    if (bindings.size() > device_->PushDescriptorLimit()) return E_INVALIDARG;
    VkDescriptorSetLayoutCreateInfo setInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    // Push descriptors are written straight into the command buffer, with no pool or allocated
    // sets.
    setInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
    setInfo.bindingCount = (uint32_t)bindings.size();
    setInfo.pBindings = bindings.data();
    VkDevice vk = device_->Handle();
    VkResult result = vkCreateDescriptorSetLayout(vk, &setInfo, nullptr, &program->SetLayout);
    if (result != VK_SUCCESS) return ToHresult(result);
    VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &program->SetLayout;
    result = vkCreatePipelineLayout(vk, &layoutInfo, nullptr, &program->Layout);
    if (result != VK_SUCCESS) {
        // The unique_ptr frees the struct on this path, but the set layout handle has to be
        // destroyed explicitly.
        vkDestroyDescriptorSetLayout(vk, program->SetLayout, nullptr);
        return ToHresult(result);
    }
    device_->CountCreatedObject();
    *out = program.get();
    // Ownership passes to the map here; the cache's destructor deletes it.
    programs_[id] = program.release();
    return S_OK;
}

// A hit returns on the key alone, so the key must describe the very shaders and layout passed in.
// vs must not be null; ps may be. program should come from Program for the same pair, as its
// layout is built into the pipeline.
HRESULT PipelineCache::Pipeline(const PipelineKey& key, const Shader* vs, const Shader* ps,
                                const InputLayout* layout, const ProgramLayout* program,
                                VkPipeline* out) {
    auto found = pipelines_.find(key);
    if (found != pipelines_.end()) {
        *out = found->second;
        return S_OK;
    }
    VkPipelineShaderStageCreateInfo stages[2]{};
    uint32_t stageCount = 0;
    // Undoes the enlarged viewport: with GuardBand 4 the scale is 0.25, so x = 0.5 becomes 0.125
    // and the viewport four times as large puts it back in place. GuardBand must be at least 1,
    // which ChooseGuardBand ensures.
    const float positionScale = 1.0f / float(key.GuardBand);
    const VkSpecializationMapEntry scaleEntry{vs->PositionScaleId, 0, sizeof(float)};
    const VkSpecializationInfo scaleInfo{1, &scaleEntry, sizeof(float), &positionScale};
    for (const Shader* shader : {vs, ps}) {
        if (!shader) continue;
        VkPipelineShaderStageCreateInfo& s = stages[stageCount++];
        s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        s.stage = shader == vs ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
        s.module = shader->Module;
        // Points into the shader's own string, which must outlive the create call below.
        s.pName = shader->Info.EntryPoint.c_str();
        if (shader == vs && vs->PositionScaleId != Shader::kNoPositionScale)
            s.pSpecializationInfo = &scaleInfo;
    }

    // One attribute per shader input, read from the layout element that
    // matches its semantic; bindings for every slot those elements use.
    std::vector<VkVertexInputAttributeDescription> attributes;
    std::vector<VkVertexInputBindingDescription> bindings;
    for (const auto& in : vs->Info.Inputs) {
        const VertexElement* e = layout ? FindElement(*layout, in) : nullptr;
        // An input with no matching element fails the build, as does a null layout when the shader
        // has inputs. A shader without inputs needs no layout, and layout elements it does not
        // read are left out.
        if (!e) return E_INVALIDARG;
        attributes.push_back({in.Location, e->Slot, e->Format, e->Offset});
        // Elements sharing a slot share one binding: position and normal both in slot 0 give two
        // attributes and a single binding. The first of them decides between vertex and instance
        // rate.
        bool known = false;
        for (const auto& b : bindings)
            known |= b.binding == e->Slot;
        if (!known)
            bindings.push_back(
                {e->Slot, 0,
                 e->PerInstance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});
    }
    VkPipelineVertexInputStateCreateInfo vertexInput{
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertexInput.vertexBindingDescriptionCount = (uint32_t)bindings.size();
    vertexInput.pVertexBindingDescriptions = bindings.data();
    vertexInput.vertexAttributeDescriptionCount = (uint32_t)attributes.size();
    vertexInput.pVertexAttributeDescriptions = attributes.data();

    VkPipelineInputAssemblyStateCreateInfo assembly{
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    // Topology is dynamic as well, so this fixes the class (points, lines, triangles) that the
    // topology set at draw time has to belong to.
    assembly.topology = (VkPrimitiveTopology)key.TopologyClass;
    // Both counts stay 0, as Vulkan requires when viewport and scissor are set dynamically with
    // their counts.
    VkPipelineViewportStateCreateInfo viewport{
        VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    VkPipelineRasterizationStateCreateInfo raster{
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    // Depth clamp and polygon mode are not in the dynamic list below, so each combination needs
    // its own pipeline and both are part of the key.
    raster.depthClampEnable = key.DepthClamp ? VK_TRUE : VK_FALSE;
    raster.polygonMode = (VkPolygonMode)key.Polygon;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = (VkSampleCountFlagBits)key.Samples;
    // The standard sample positions are the device's own (checked before a
    // multisampled texture is made); a shader reading the sample index runs
    // once per sample, as Direct3D runs it.
    multisample.sampleShadingEnable = key.SampleShading ? VK_TRUE : VK_FALSE;
    // Takes effect with sample shading on: 1.0 asks for a separate invocation for each sample.
    multisample.minSampleShading = 1.0f;
    // Left at zero: the tests, compare ops, stencil ops and masks are dynamic.
    VkPipelineDepthStencilStateCreateInfo depth{
        VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    // Room for 8 attachments, so ColorCount must not exceed that. Blending stays off, and all
    // targets share one write mask.
    VkPipelineColorBlendAttachmentState blend[8]{};
    for (uint32_t i = 0; i < key.ColorCount; ++i)
        blend[i].colorWriteMask = key.ColorMask;
    VkPipelineColorBlendStateCreateInfo colorBlend{
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    colorBlend.attachmentCount = key.ColorCount;
    colorBlend.pAttachments = blend;

    // Commands must set each of these before drawing, since the pipeline carries no usable value
    // for them. A state taken off this list has to go into the key and the structs above, or
    // pipelines that differ in it would be mixed up.
    static const VkDynamicState kDynamic[] = {
        VK_DYNAMIC_STATE_VIEWPORT_WITH_COUNT,
        VK_DYNAMIC_STATE_SCISSOR_WITH_COUNT,
        VK_DYNAMIC_STATE_CULL_MODE,
        VK_DYNAMIC_STATE_FRONT_FACE,
        VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY,
        VK_DYNAMIC_STATE_PRIMITIVE_RESTART_ENABLE,
        VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE,
        VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE,
        VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE,
        VK_DYNAMIC_STATE_DEPTH_COMPARE_OP,
        VK_DYNAMIC_STATE_DEPTH_BOUNDS_TEST_ENABLE,
        VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE,
        VK_DYNAMIC_STATE_STENCIL_OP,
        VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,
        VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
        VK_DYNAMIC_STATE_STENCIL_REFERENCE,
        VK_DYNAMIC_STATE_DEPTH_BIAS_ENABLE,
        VK_DYNAMIC_STATE_DEPTH_BIAS,
        VK_DYNAMIC_STATE_RASTERIZER_DISCARD_ENABLE,
    };
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = (uint32_t)(sizeof(kDynamic) / sizeof(kDynamic[0]));
    dynamic.pDynamicStates = kDynamic;

    // Dynamic rendering: the attachment formats stand in for a render pass and have to match those
    // in use when the pipeline draws.
    VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    rendering.colorAttachmentCount = key.ColorCount;
    rendering.pColorAttachmentFormats = key.Color;
    rendering.depthAttachmentFormat = key.Depth;
    rendering.stencilAttachmentFormat = key.Stencil;

    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.pNext = &rendering;
    info.stageCount = stageCount;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &colorBlend;
    info.pDynamicState = &dynamic;
    info.layout = program->Layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkResult result =
        vkCreateGraphicsPipelines(device_->Handle(), VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
    if (result != VK_SUCCESS) return ToHresult(result);
    device_->CountCreatedObject();
    // Stored after success, so the map holds no null pipeline.
    pipelines_[key] = pipeline;
    *out = pipeline;
    return S_OK;
}

} // namespace zvk
