/*
 * Turns Direct3D 11 shader bytecode, input layouts, rasterizer states and depth-stencil states
 * into their Vulkan-side counterparts. Each creation call clears the output pointer, validates its
 * arguments, builds an object holding a vk_ part and ends in Deliver. Shaders and layouts carry an
 * id that their destructors pass to the pipeline store, so that it can drop what was made from
 * them. The two kinds of state are shared instead: the device keeps a list of plain pointers to
 * them, creation searches that list for an equal description first, and the destructors take their
 * own entry out again.
 */
#include "platform/d3d11/d3d11_context.h"
#include "platform/shader/shader_container.h"
#include "platform/vulkan/vk_format.h"
#include "platform/vulkan/vk_state.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace d3d11impl {

template <class Iface> std::string ShaderImpl<Iface>::Describe() const {
    const char* kind = std::is_same_v<Iface, ID3D11VertexShader> ? "VertexShader " : "PixelShader ";
    return kind + (vk_ ? vk_->Info.EntryPoint : std::string()) +
           " refs=" + std::to_string(this->Refs());
}

// The pipeline store forgets this id while vk_ still exists, since members are destroyed only
// after this body. vk_ is empty when Vulkan shader creation failed, and then there is no id to
// forget.
template <class Iface> ShaderImpl<Iface>::~ShaderImpl() {
    if (vk_) this->device_->Tracker()->Pipelines().Forget(vk_->Id);
}

// The member templates are defined in this source file, so both shader kinds are instantiated here
// for other translation units to link against.
template class ShaderImpl<ID3D11VertexShader>;
template class ShaderImpl<ID3D11PixelShader>;

InputLayoutImpl::InputLayoutImpl(DeviceImpl* device) : Child<ID3D11InputLayout>(device) {}
InputLayoutImpl::~InputLayoutImpl() {
    if (vk_) device_->Tracker()->Pipelines().Forget(vk_->Id);
}
std::string InputLayoutImpl::Describe() const {
    return "InputLayout " + std::to_string(vk_ ? vk_->Elements.size() : 0) +
           " elements refs=" + std::to_string(Refs());
}

namespace {

// Shared path of both shader kinds: the container is parsed into a Reflection, checked against the
// wanted stage, and moved into the new object's Vulkan shader. The output is nulled first, so a
// failing call leaves null behind instead of a stale pointer.
template <class Impl, class Iface>
HRESULT MakeShader(DeviceImpl* device, const void* code, SIZE_T size, shadercontainer::Stage stage,
                   Iface** out) {
    if (out) *out = nullptr;
    if (!code || size == 0) return E_INVALIDARG;
    shadercontainer::Reflection info;
    HRESULT hr = shadercontainer::Read(code, size, &info);
    if (FAILED(hr)) return hr;
    // A readable container can still hold the wrong stage, such as a pixel shader passed to
    // CreateVertexShader, or carry no SPIR-V to build from.
    if (info.ShaderStage != stage || info.Spirv.empty()) return E_INVALIDARG;
    auto* object = new Impl(device);
    hr = zvk::CreateShader(device->Vk(), std::move(info), &object->vk_);
    if (FAILED(hr)) {
        // The object starts with one reference, so this Release destroys it.
        object->Release();
        return hr;
    }
    return Deliver(object, out);
}

} // namespace

HRESULT DeviceImpl::CreateVertexShader(const void* bytecode, SIZE_T bytecodeLength,
                                       ID3D11ClassLinkage* linkage, ID3D11VertexShader** shader) {
    return MakeShader<VertexShaderImpl>(this, bytecode, bytecodeLength,
                                        shadercontainer::Stage::Vertex, shader);
}

HRESULT DeviceImpl::CreatePixelShader(const void* bytecode, SIZE_T bytecodeLength,
                                      ID3D11ClassLinkage* linkage, ID3D11PixelShader** shader) {
    return MakeShader<PixelShaderImpl>(this, bytecode, bytecodeLength,
                                       shadercontainer::Stage::Pixel, shader);
}

HRESULT DeviceImpl::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT elementCount,
                                      const void* shaderBytecode, SIZE_T bytecodeLength,
                                      ID3D11InputLayout** layout) {
    if (layout) *layout = nullptr;
    // A null element array is accepted only with a count of zero. The limit of 32 also bounds the
    // number of elements examined below.
    if ((!elements && elementCount) || elementCount > 32 || !shaderBytecode || !bytecodeLength)
        return E_INVALIDARG;
    shadercontainer::Reflection info;
    HRESULT hr = shadercontainer::Read(shaderBytecode, bytecodeLength, &info);
    if (FAILED(hr)) return hr;
    if (info.ShaderStage != shadercontainer::Stage::Vertex) return E_INVALIDARG;

    auto vkLayout = std::make_unique<zvk::InputLayout>();
    // One running end offset for each input slot, because appended elements follow the previous
    // element of their own slot, not the previous one in the array.
    UINT nextOffset[32] = {};
    for (UINT i = 0; i < elementCount; ++i) {
        const D3D11_INPUT_ELEMENT_DESC& e = elements[i];
        const zvk::FormatInfo* format = zvk::LookUpFormat(e.Format);
        if (!e.SemanticName || !format ||
            (format->Flags & (zvk::kFormatTypeless | zvk::kFormatCompressed | zvk::kFormatDepth)))
            return E_INVALIDARG;
        // A format known to the table may still be unusable for vertex fetch on this physical
        // device, so the driver is asked as well.
        VkFormatProperties props;
        vkGetPhysicalDeviceFormatProperties(vk_->Physical(), format->Vk, &props);
        if (!(props.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT)) return E_INVALIDARG;
        // The slot is checked before it is used as an index into nextOffset, which has 32 entries.
        if (e.InputSlot >= 32 || e.InputSlotClass > D3D11_INPUT_PER_INSTANCE_DATA)
            return E_INVALIDARG;
        zvk::VertexElement v;
        // Semantic names are stored in upper case so that they compare without regard to case. The
        // cast matters because toupper is undefined for negative char values.
        for (const char* c = e.SemanticName; *c; ++c)
            v.Semantic += (char)std::toupper((unsigned char)*c);
        v.Index = e.SemanticIndex;
        v.Format = format->Vk;
        v.Slot = e.InputSlot;
        // With a 12-byte element at offset 0 of slot 0, nextOffset[0] becomes 12, and an appended
        // 8-byte element in that slot lands at 12 and moves it to 20. An explicit offset restarts
        // the count from its own end.
        v.Offset = e.AlignedByteOffset == D3D11_APPEND_ALIGNED_ELEMENT ? nextOffset[e.InputSlot]
                                                                       : e.AlignedByteOffset;
        if (v.Offset % 4) return E_INVALIDARG;
        nextOffset[e.InputSlot] = v.Offset + format->BlockBytes;
        v.PerInstance = e.InputSlotClass == D3D11_INPUT_PER_INSTANCE_DATA;
        v.StepRate = e.InstanceDataStepRate;
        // Names are already in upper case here, so "position" 0 and "POSITION" 0 count as
        // duplicates, while indices 0 and 1 of one name may coexist.
        for (const auto& other : vkLayout->Elements)
            if (other.Semantic == v.Semantic && other.Index == v.Index) return E_INVALIDARG;
        vkLayout->Elements.push_back(std::move(v));
    }
    // Every input of the shader's signature needs an element.
    for (const auto& in : info.Inputs)
        if (!zvk::FindElement(*vkLayout, in)) return E_INVALIDARG;
    // The id is taken only after every check has passed; the layout's destructor later hands it to
    // the pipeline store.
    vkLayout->Id = zvk::NextObjectId();
    auto* object = new InputLayoutImpl(this);
    object->vk_ = std::move(vkLayout);
    return Deliver(object, layout);
}

// ---------------------------------------------------------------- states

RasterizerStateImpl::RasterizerStateImpl(DeviceImpl* device, const D3D11_RASTERIZER_DESC& desc)
    : Child<ID3D11RasterizerState>(device), desc_(desc), vk_(std::make_unique<zvk::RasterState>()) {
    // Values other than NONE and FRONT become back-face culling, which is exact because
    // CreateRasterizerState has already limited the mode to the three known ones.
    vk_->Cull = desc.CullMode == D3D11_CULL_NONE    ? VK_CULL_MODE_NONE
                : desc.CullMode == D3D11_CULL_FRONT ? VK_CULL_MODE_FRONT_BIT
                                                    : VK_CULL_MODE_BACK_BIT;
    vk_->Front =
        desc.FrontCounterClockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
    // Line polygons need an optional Vulkan feature; without it, wireframe states draw filled.
    bool lines = desc.FillMode == D3D11_FILL_WIREFRAME && device->Vk()->Features().FillModeNonSolid;
    vk_->Polygon = lines ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
    // The sense is inverted: Direct3D turns clipping off where Vulkan turns clamping on. Clamping
    // also needs its device feature.
    vk_->DepthClamp = !desc.DepthClipEnable && device->Vk()->Features().DepthClamp;
    vk_->Scissor = desc.ScissorEnable;
    vk_->DepthBias = (float)desc.DepthBias;
    vk_->DepthBiasClamp = desc.DepthBiasClamp;
    vk_->SlopeBias = desc.SlopeScaledDepthBias;
}
RasterizerStateImpl::~RasterizerStateImpl() {
    // The list holds no reference, so an entry left here would dangle and the next creation call
    // would read freed memory. A state that was never listed leaves the list unchanged.
    auto& list = device_->rasterStates_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

HRESULT DeviceImpl::CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc,
                                          ID3D11RasterizerState** state) {
    if (state) *state = nullptr;
    if (!desc) return E_INVALIDARG;
    if ((desc->FillMode != D3D11_FILL_SOLID && desc->FillMode != D3D11_FILL_WIREFRAME) ||
        desc->CullMode < D3D11_CULL_NONE || desc->CullMode > D3D11_CULL_BACK)
        return E_INVALIDARG;
    // A byte comparison works because the structure consists of 4-byte fields without padding. It
    // is stricter than comparing values: depth biases clamps of 0.0 and -0.0 give two separate
    // states.
    for (RasterizerStateImpl* existing : rasterStates_)
        if (std::memcmp(&existing->desc_, desc, sizeof *desc) == 0) {
            // With no output pointer the call only validates, and S_FALSE reports that the
            // description is acceptable.
            if (!state) return S_FALSE;
            // The listed state may have no public references left and live on private ones alone;
            // AddRef going from 0 to 1 then takes the device reference again.
            existing->AddRef();
            *state = existing;
            return S_OK;
        }
    auto* object = new RasterizerStateImpl(this, *desc);
    HRESULT hr = Deliver(object, state);
    // Only a plain S_OK puts the state on the list; with another result the pointer is not kept.
    if (hr == S_OK) rasterStates_.push_back(object);
    return hr;
}

namespace {

// The argument must lie between NEVER and ALWAYS, since 0 would turn into -1. For example,
// LESS_EQUAL is 4 and becomes 3, VK_COMPARE_OP_LESS_OR_EQUAL.
VkCompareOp CompareOf(D3D11_COMPARISON_FUNC f) {
    return (VkCompareOp)(f - 1);
}

VkStencilOp StencilOpOf(D3D11_STENCIL_OP op) {
    switch (op) {
    case D3D11_STENCIL_OP_ZERO:
        return VK_STENCIL_OP_ZERO;
    case D3D11_STENCIL_OP_REPLACE:
        return VK_STENCIL_OP_REPLACE;
    case D3D11_STENCIL_OP_INCR_SAT:
        return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
    case D3D11_STENCIL_OP_DECR_SAT:
        return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
    case D3D11_STENCIL_OP_INVERT:
        return VK_STENCIL_OP_INVERT;
    case D3D11_STENCIL_OP_INCR:
        return VK_STENCIL_OP_INCREMENT_AND_WRAP;
    case D3D11_STENCIL_OP_DECR:
        return VK_STENCIL_OP_DECREMENT_AND_WRAP;
    // Covers KEEP itself and also out-of-range values, which get this far only when stencil is
    // disabled.
    default:
        return VK_STENCIL_OP_KEEP;
    }
}

bool ValidCompare(D3D11_COMPARISON_FUNC f) {
    return f >= D3D11_COMPARISON_NEVER && f <= D3D11_COMPARISON_ALWAYS;
}
bool ValidOp(D3D11_STENCIL_OP op) {
    return op >= D3D11_STENCIL_OP_KEEP && op <= D3D11_STENCIL_OP_DECR;
}
bool ValidFace(const D3D11_DEPTH_STENCILOP_DESC& f) {
    return ValidOp(f.StencilFailOp) && ValidOp(f.StencilDepthFailOp) && ValidOp(f.StencilPassOp) &&
           ValidCompare(f.StencilFunc);
}

// The depth-fail operation comes third here but second in the Direct3D structure, so the order
// must not be copied across. An invalid function can occur only with stencil disabled and becomes
// ALWAYS, which keeps CompareOf within its range.
zvk::StencilFace FaceOf(const D3D11_DEPTH_STENCILOP_DESC& f) {
    return {StencilOpOf(f.StencilFailOp), StencilOpOf(f.StencilPassOp),
            StencilOpOf(f.StencilDepthFailOp),
            ValidCompare(f.StencilFunc) ? CompareOf(f.StencilFunc) : VK_COMPARE_OP_ALWAYS};
}

} // namespace

static bool SameFace(const D3D11_DEPTH_STENCILOP_DESC& a, const D3D11_DEPTH_STENCILOP_DESC& b) {
    return a.StencilFailOp == b.StencilFailOp && a.StencilDepthFailOp == b.StencilDepthFailOp &&
           a.StencilPassOp == b.StencilPassOp && a.StencilFunc == b.StencilFunc;
}

// Field by field: the structure has padding bytes.
static bool SameDepthStencil(const D3D11_DEPTH_STENCIL_DESC& a, const D3D11_DEPTH_STENCIL_DESC& b) {
    return a.DepthEnable == b.DepthEnable && a.DepthWriteMask == b.DepthWriteMask &&
           a.DepthFunc == b.DepthFunc && a.StencilEnable == b.StencilEnable &&
           a.StencilReadMask == b.StencilReadMask && a.StencilWriteMask == b.StencilWriteMask &&
           SameFace(a.FrontFace, b.FrontFace) && SameFace(a.BackFace, b.BackFace);
}

// Comparison functions line up with Vulkan's: NEVER (1) is VK_COMPARE_OP_NEVER (0) and so on.
static_assert(VK_COMPARE_OP_LESS_OR_EQUAL == D3D11_COMPARISON_LESS_EQUAL - 1);
static_assert(VK_COMPARE_OP_ALWAYS == D3D11_COMPARISON_ALWAYS - 1);

// The description passed in must have a valid DepthFunc even when depth testing is off, because it
// is converted unconditionally.
DepthStencilStateImpl::DepthStencilStateImpl(DeviceImpl* device,
                                             const D3D11_DEPTH_STENCIL_DESC& desc)
    : Child<ID3D11DepthStencilState>(device), desc_(desc),
      vk_(std::make_unique<zvk::DepthState>()) {
    vk_->DepthTest = desc.DepthEnable;
    vk_->DepthWrite = desc.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL;
    vk_->DepthCompare = CompareOf(desc.DepthFunc);
    vk_->Stencil = desc.StencilEnable;
    vk_->ReadMask = desc.StencilReadMask;
    vk_->WriteMask = desc.StencilWriteMask;
    vk_->FrontFace = FaceOf(desc.FrontFace);
    vk_->BackFace = FaceOf(desc.BackFace);
}
DepthStencilStateImpl::~DepthStencilStateImpl() {
    auto& list = device_->depthStates_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

HRESULT DeviceImpl::CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc,
                                            ID3D11DepthStencilState** state) {
    if (state) *state = nullptr;
    if (!desc) return E_INVALIDARG;
    // Comparison functions and stencil operations are checked only for the half that is enabled,
    // so a zeroed stencil part is accepted while StencilEnable is false.
    if (desc->DepthWriteMask > D3D11_DEPTH_WRITE_MASK_ALL ||
        (desc->DepthEnable && !ValidCompare(desc->DepthFunc)) ||
        (desc->StencilEnable && (!ValidFace(desc->FrontFace) || !ValidFace(desc->BackFace))))
        return E_INVALIDARG;
    // The working copy goes to the constructor. With depth disabled and DepthFunc 0, it carries
    // LESS (2), which converts to VK_COMPARE_OP_LESS (1).
    D3D11_DEPTH_STENCIL_DESC d = *desc;
    if (!ValidCompare(d.DepthFunc)) d.DepthFunc = D3D11_COMPARISON_LESS; // unused when disabled
    for (DepthStencilStateImpl* existing : depthStates_)
        if (SameDepthStencil(existing->desc_, *desc)) {
            if (!state) return S_FALSE;
            existing->AddRef();
            *state = existing;
            return S_OK;
        }
    auto* object = new DepthStencilStateImpl(this, d);
    // The caller's own values replace the adjusted ones, because the search above compares against
    // them. With LESS left in place, a second request with DepthFunc 0 would not find this state
    // and would create another.
    object->desc_ = *desc;
    HRESULT hr = Deliver(object, state);
    if (hr == S_OK) depthStates_.push_back(object);
    return hr;
}

} // namespace d3d11impl
