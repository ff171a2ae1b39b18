// Shaders, vertex layouts, the push-descriptor layout of each shader pair
// and the cache of graphics pipelines (one per distinct combination).
#pragma once

#include "platform/shader/shader_container.h"
#include "platform/vulkan/vk_device.h"

#include <unordered_map>

namespace zvk {

struct Shader {
    Device* Owner = nullptr;
    uint64_t Id = 0;
    VkShaderModule Module = VK_NULL_HANDLE;
    shadercontainer::Reflection Info;
    // SpecId of the float that scales the output position's x and y (the
    // guard band); kNoPositionScale when the shader has none.
    uint32_t PositionScaleId = kNoPositionScale;
    static constexpr uint32_t kNoPositionScale = 0xFFFFFFFF;
    // A pixel shader that reads the sample index: it runs once per sample.
    bool SampleRate = false;
    ~Shader();
};
HRESULT CreateShader(Device* device, shadercontainer::Reflection&& info,
                     std::unique_ptr<Shader>* out);

struct VertexElement {
    std::string Semantic; // upper case
    uint32_t Index = 0;
    VkFormat Format = VK_FORMAT_UNDEFINED;
    uint32_t Slot = 0;
    uint32_t Offset = 0;
    bool PerInstance = false;
    uint32_t StepRate = 0;
};

struct InputLayout {
    uint64_t Id = 0;
    std::vector<VertexElement> Elements;
};

// Finds the element feeding a shader input; null when the layout has none.
const VertexElement* FindElement(const InputLayout& layout,
                                 const shadercontainer::InputElement& in);

struct ProgramBinding {
    uint32_t Binding;
    VkDescriptorType Type;
    shadercontainer::ResourceKind Kind;
    uint32_t Stage; // 0 vertex, 1 pixel
    uint32_t Register;
    VkImageViewType ViewType; // images only
};

struct ProgramLayout {
    VkDescriptorSetLayout SetLayout = VK_NULL_HANDLE;
    VkPipelineLayout Layout = VK_NULL_HANDLE;
    std::vector<ProgramBinding> Bindings;
};

// Whatever the pipeline bakes in; everything else is dynamic state.
struct PipelineKey {
    uint64_t Vs = 0, Ps = 0, Layout = 0;
    uint32_t TopologyClass = 0; // VkPrimitiveTopology of the class's list form
    uint32_t ColorCount = 0;
    VkFormat Color[8] = {};
    VkFormat Depth = VK_FORMAT_UNDEFINED;
    VkFormat Stencil = VK_FORMAT_UNDEFINED;
    uint32_t Polygon = VK_POLYGON_MODE_FILL;
    uint32_t DepthClamp = 0;
    uint32_t ColorMask = 0xF;
    uint32_t GuardBand = 1; // k: positions scaled by 1 / k into a k times larger viewport
    uint32_t Samples = VK_SAMPLE_COUNT_1_BIT; // of the attachments
    uint32_t SampleShading = 0;               // 1: the pixel shader runs per sample
    bool operator==(const PipelineKey& o) const;
};
struct PipelineKeyHash {
    size_t operator()(const PipelineKey& key) const;
};

class PipelineCache {
  public:
    explicit PipelineCache(Device* device) : device_(device) {}
    ~PipelineCache();
    // The layout for a shader pair (ps may be null).
    HRESULT Program(const Shader* vs, const Shader* ps, const ProgramLayout** out);
    HRESULT Pipeline(const PipelineKey& key, const Shader* vs, const Shader* ps,
                     const InputLayout* layout, const ProgramLayout* program, VkPipeline* out);
    // Drops every pipeline and layout built from this object id.
    void Forget(uint64_t id);

  private:
    struct PairHash {
        size_t operator()(const std::pair<uint64_t, uint64_t>& p) const {
            return std::hash<uint64_t>()(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
        }
    };
    Device* device_;
    std::unordered_map<std::pair<uint64_t, uint64_t>, ProgramLayout*, PairHash> programs_;
    std::unordered_map<PipelineKey, VkPipeline, PipelineKeyHash> pipelines_;
};

uint64_t NextObjectId();

} // namespace zvk
