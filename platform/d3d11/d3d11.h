// The Direct3D 11 / DXGI subset the program uses: enumerations and structures
// with their documented values and layouts, and the COM-style interfaces.
// Implemented over Vulkan in platform/d3d11 and platform/vulkan.
#pragma once

#include "platform/dxgi/dxgi_types.h"
#include "platform/win32/win32.h"

// ---------------------------------------------------------------- COM basics
struct GUID {
    // The members add up to 16 bytes with no padding (4 + 2 + 2 + 8), which is the layout of the
    // Windows GUID.
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using REFIID = const IID&;
// Also serves as the comparison of interface identifiers, since IID is an alias of GUID.
inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    // Reached only when the first eight bytes agree. Identifiers that differ just in their tail,
    // byte by byte, are told apart here.
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

// The declaration order of virtual methods fixes their vtable order, and each interface below
// inherits these three slots first. Reordering or inserting methods changes the binary layout for
// everything compiled against this header.
struct IUnknown {
    // By COM convention a successful query adds a reference to the object it hands out, so the
    // caller owes one Release for it.
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    // Gives back one reference. By COM convention the object may be gone after the call, so the
    // pointer must not be used again unless another reference is held.
    virtual ULONG Release() = 0;

  protected:
    // Protected and not virtual, so a delete through an IUnknown pointer does not compile and
    // lifetime goes through Release.
    ~IUnknown() = default;
};

// Interface identifiers (the documented values).
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// Being inline, each identifier is one object shared by all translation units. InterfaceId below
// binds references to these objects, so they need static storage and a name of the form IID_ plus
// the interface.
inline constexpr IID IID_ID3D11DeviceChild = {
    0x1841e5c8, 0x16b0, 0x489b, {0xbc, 0xc8, 0x44, 0xcf, 0xb0, 0xd5, 0xde, 0xae}};
inline constexpr IID IID_ID3D11Resource = {
    0xdc8e63f3, 0xd12b, 0x4952, {0xb4, 0x7b, 0x5e, 0x45, 0x02, 0x6a, 0x86, 0x2d}};
inline constexpr IID IID_ID3D11Buffer = {
    0x48570b85, 0xd1ee, 0x4fcd, {0xa2, 0x50, 0xeb, 0x35, 0x07, 0x22, 0xb0, 0x37}};
inline constexpr IID IID_ID3D11Texture1D = {
    0xf8fb5c27, 0xc6b3, 0x4f75, {0xa4, 0xc8, 0x43, 0x9a, 0xf2, 0xef, 0x56, 0x4c}};
inline constexpr IID IID_ID3D11Texture2D = {
    0x6f15aaf2, 0xd208, 0x4e89, {0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c}};
inline constexpr IID IID_ID3D11Texture3D = {
    0x037e866e, 0xf56d, 0x4357, {0xa8, 0xaf, 0x9d, 0xab, 0xbe, 0x6e, 0x25, 0x0e}};
inline constexpr IID IID_ID3D11View = {
    0x839d1216, 0xbb2e, 0x412b, {0xb7, 0xf4, 0xa9, 0xdb, 0xeb, 0xe0, 0x8e, 0xd1}};
inline constexpr IID IID_ID3D11ShaderResourceView = {
    0xb0e06fe0, 0x8192, 0x4e1a, {0xb1, 0xca, 0x36, 0xd7, 0x41, 0x47, 0x10, 0xb2}};
inline constexpr IID IID_ID3D11RenderTargetView = {
    0xdfdba067, 0x0b8d, 0x4865, {0x87, 0x5b, 0xd7, 0xb4, 0x51, 0x6c, 0xc1, 0x64}};
inline constexpr IID IID_ID3D11DepthStencilView = {
    0x9fdac92a, 0x1876, 0x48c3, {0xaf, 0xad, 0x25, 0xb9, 0x4f, 0x84, 0xa9, 0xb6}};
inline constexpr IID IID_ID3D11UnorderedAccessView = {
    0x28acf509, 0x7f5c, 0x48f6, {0x86, 0x11, 0xf3, 0x16, 0x01, 0x0a, 0x63, 0x80}};
inline constexpr IID IID_ID3D11VertexShader = {
    0x3b301d64, 0xd678, 0x4289, {0x88, 0x97, 0x22, 0xf8, 0x92, 0x8b, 0x72, 0xf3}};
inline constexpr IID IID_ID3D11PixelShader = {
    0xea82e40d, 0x51dc, 0x4f33, {0x93, 0xd4, 0xdb, 0x7c, 0x91, 0x25, 0xae, 0x8c}};
inline constexpr IID IID_ID3D11InputLayout = {
    0xe4819ddc, 0x4cf0, 0x4025, {0xbd, 0x26, 0x5d, 0xe8, 0x2a, 0x3e, 0x07, 0xb7}};
inline constexpr IID IID_ID3D11RasterizerState = {
    0x9bb4ab81, 0xab1a, 0x4d8f, {0xb5, 0x06, 0xfc, 0x04, 0x20, 0x0b, 0x6e, 0xe7}};
inline constexpr IID IID_ID3D11DepthStencilState = {
    0x03823efb, 0x8d8f, 0x4e1c, {0x9a, 0xa2, 0xf6, 0x4b, 0xb2, 0xcb, 0xfd, 0xf1}};
inline constexpr IID IID_ID3D11Device = {
    0xdb6f6ddb, 0xac77, 0x4e88, {0x82, 0x53, 0x81, 0x9d, 0xf9, 0xbb, 0xf1, 0x40}};
inline constexpr IID IID_ID3D11DeviceContext = {
    0xc0bfa96c, 0xe089, 0x44fb, {0x8e, 0xaf, 0x26, 0xf8, 0x79, 0x61, 0x90, 0xda}};
inline constexpr IID IID_IDXGISwapChain = {
    0x310d36a0, 0xd2e7, 0x4c0a, {0xaa, 0x04, 0x6a, 0x9d, 0x23, 0xb8, 0x88, 0x6a}};

// __uuidof(T) for the interfaces above.
template <class T> struct InterfaceId;
// Forward-declares the interface and ties it to its constant: for ID3D11Buffer,
// InterfaceId<ID3D11Buffer>::Value refers to IID_ID3D11Buffer. The primary template has no
// definition, so __uuidof of an interface left out of the list is a compile error, not a wrong
// identifier.
#define ZV_DECLARE_IID(T)                                                                          \
    struct T;                                                                                      \
    template <> struct InterfaceId<T> { static constexpr const IID& Value = IID_##T; };
// A new interface needs both an IID_ constant above and a line in this list. The macro is
// undefined after the list, but __uuidof stays defined for users of the header.
ZV_DECLARE_IID(ID3D11DeviceChild)
ZV_DECLARE_IID(ID3D11Resource)
ZV_DECLARE_IID(ID3D11Buffer)
ZV_DECLARE_IID(ID3D11Texture1D)
ZV_DECLARE_IID(ID3D11Texture2D)
ZV_DECLARE_IID(ID3D11Texture3D)
ZV_DECLARE_IID(ID3D11View)
ZV_DECLARE_IID(ID3D11ShaderResourceView)
ZV_DECLARE_IID(ID3D11RenderTargetView)
ZV_DECLARE_IID(ID3D11DepthStencilView)
ZV_DECLARE_IID(ID3D11UnorderedAccessView)
ZV_DECLARE_IID(ID3D11VertexShader)
ZV_DECLARE_IID(ID3D11PixelShader)
ZV_DECLARE_IID(ID3D11InputLayout)
ZV_DECLARE_IID(ID3D11RasterizerState)
ZV_DECLARE_IID(ID3D11DepthStencilState)
ZV_DECLARE_IID(ID3D11Device)
ZV_DECLARE_IID(ID3D11DeviceContext)
ZV_DECLARE_IID(IDXGISwapChain)
#undef ZV_DECLARE_IID
#define __uuidof(T) (InterfaceId<T>::Value)

// ---------------------------------------------------------------- DXGI
// Formats, the swap chain's description and the result codes are the DXGI
// layer's, below this one.

struct IDXGIAdapter; // never created: the adapter argument is always null

// ---------------------------------------------------------------- D3D enums
enum D3D_DRIVER_TYPE : uint32_t {
    // In Direct3D 11 this value goes with an explicit adapter. With a null adapter the caller
    // names a concrete kind, such as HARDWARE.
    D3D_DRIVER_TYPE_UNKNOWN = 0,
    D3D_DRIVER_TYPE_HARDWARE = 1,
    D3D_DRIVER_TYPE_REFERENCE = 2,
    D3D_DRIVER_TYPE_NULL = 3,
    D3D_DRIVER_TYPE_SOFTWARE = 4,
    D3D_DRIVER_TYPE_WARP = 5,
};
// The top hex digit is the major version and the next one the minor, so 0xa100 is 10.1. Levels can
// therefore be compared as numbers: 0xb000 > 0xa100 > 0xa000.
enum D3D_FEATURE_LEVEL : uint32_t {
    D3D_FEATURE_LEVEL_9_1 = 0x9100,
    D3D_FEATURE_LEVEL_9_2 = 0x9200,
    D3D_FEATURE_LEVEL_9_3 = 0x9300,
    D3D_FEATURE_LEVEL_10_0 = 0xa000,
    D3D_FEATURE_LEVEL_10_1 = 0xa100,
    D3D_FEATURE_LEVEL_11_0 = 0xb000,
};
// The value callers pass as sdkVersion to the creation functions at the end of the header.
#define D3D11_SDK_VERSION 7
// A promise by the caller that the device will not be used from several threads at once. The
// creation flags are bits and may be combined.
#define D3D11_CREATE_DEVICE_SINGLETHREADED 0x1
#define D3D11_CREATE_DEVICE_DEBUG 0x2

enum D3D11_USAGE : uint32_t {
    D3D11_USAGE_DEFAULT = 0,
    // The contents can't be changed after creation, so initial data has to be supplied when the
    // resource is created.
    D3D11_USAGE_IMMUTABLE = 1,
    // For data the CPU rewrites often through Map. It needs D3D11_CPU_ACCESS_WRITE.
    D3D11_USAGE_DYNAMIC = 2,
    // For copies between GPU and CPU memory. Such a resource can't be bound to the pipeline, so
    // its BindFlags must be 0.
    D3D11_USAGE_STAGING = 3,
};
// Bits to be combined: a texture that is rendered to and later sampled needs 0x20 | 0x8 = 0x28. A
// view can only be created for a use that the resource was given here.
enum D3D11_BIND_FLAG : uint32_t {
    D3D11_BIND_VERTEX_BUFFER = 0x1,
    D3D11_BIND_INDEX_BUFFER = 0x2,
    // Stands alone: Direct3D 11 does not allow it together with other bind flags.
    D3D11_BIND_CONSTANT_BUFFER = 0x4,
    D3D11_BIND_SHADER_RESOURCE = 0x8,
    D3D11_BIND_STREAM_OUTPUT = 0x10,
    D3D11_BIND_RENDER_TARGET = 0x20,
    D3D11_BIND_DEPTH_STENCIL = 0x40,
    D3D11_BIND_UNORDERED_ACCESS = 0x80,
};
enum D3D11_CPU_ACCESS_FLAG : uint32_t {
    D3D11_CPU_ACCESS_WRITE = 0x10000,
    D3D11_CPU_ACCESS_READ = 0x20000,
};
enum D3D11_RESOURCE_MISC_FLAG : uint32_t {
    D3D11_RESOURCE_MISC_GENERATE_MIPS = 0x1,
    D3D11_RESOURCE_MISC_SHARED = 0x2,
    // Marks a 2D texture array as cube faces, so ArraySize must be a multiple of six. There is no
    // separate cube resource type.
    D3D11_RESOURCE_MISC_TEXTURECUBE = 0x4,
};
enum D3D11_MAP : uint32_t {
    D3D11_MAP_READ = 1,
    D3D11_MAP_WRITE = 2,
    D3D11_MAP_READ_WRITE = 3,
    // The previous contents are lost, so the writer must fill in everything that later draws will
    // read, not only what changed.
    D3D11_MAP_WRITE_DISCARD = 4,
    // Keeps the contents, in return for the caller's promise not to touch any part the GPU may
    // still be reading. Typically used to append to a buffer after an earlier WRITE_DISCARD.
    D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};
// What ID3D11Resource::GetType reports, so that code holding a plain resource pointer can tell
// which derived interface it has. Cube maps report TEXTURE2D.
enum D3D11_RESOURCE_DIMENSION : uint32_t {
    D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
    D3D11_RESOURCE_DIMENSION_BUFFER = 1,
    D3D11_RESOURCE_DIMENSION_TEXTURE1D = 2,
    D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
    D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4,
};
// Selects which union member of D3D11_SHADER_RESOURCE_VIEW_DESC is meaningful.
enum D3D11_SRV_DIMENSION : uint32_t {
    D3D11_SRV_DIMENSION_UNKNOWN = 0,
    D3D11_SRV_DIMENSION_BUFFER = 1,
    D3D11_SRV_DIMENSION_TEXTURE1D = 2,
    D3D11_SRV_DIMENSION_TEXTURE1DARRAY = 3,
    D3D11_SRV_DIMENSION_TEXTURE2D = 4,
    D3D11_SRV_DIMENSION_TEXTURE2DARRAY = 5,
    D3D11_SRV_DIMENSION_TEXTURE2DMS = 6,
    D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY = 7,
    D3D11_SRV_DIMENSION_TEXTURE3D = 8,
    D3D11_SRV_DIMENSION_TEXTURECUBE = 9,
    D3D11_SRV_DIMENSION_TEXTURECUBEARRAY = 10,
    D3D11_SRV_DIMENSION_BUFFEREX = 11,
};
// The values agree with the shader-resource enumeration where both have a dimension. 6 and 7 are
// skipped because they are the multisampled kinds there, which leaves TEXTURE3D at 8.
enum D3D11_UAV_DIMENSION : uint32_t {
    D3D11_UAV_DIMENSION_UNKNOWN = 0,
    D3D11_UAV_DIMENSION_BUFFER = 1,
    D3D11_UAV_DIMENSION_TEXTURE1D = 2,
    D3D11_UAV_DIMENSION_TEXTURE1DARRAY = 3,
    D3D11_UAV_DIMENSION_TEXTURE2D = 4,
    D3D11_UAV_DIMENSION_TEXTURE2DARRAY = 5,
    D3D11_UAV_DIMENSION_TEXTURE3D = 8,
};
enum D3D11_RTV_DIMENSION : uint32_t {
    D3D11_RTV_DIMENSION_UNKNOWN = 0,
    D3D11_RTV_DIMENSION_BUFFER = 1,
    D3D11_RTV_DIMENSION_TEXTURE1D = 2,
    D3D11_RTV_DIMENSION_TEXTURE1DARRAY = 3,
    D3D11_RTV_DIMENSION_TEXTURE2D = 4,
    D3D11_RTV_DIMENSION_TEXTURE2DARRAY = 5,
    D3D11_RTV_DIMENSION_TEXTURE2DMS = 6,
    D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY = 7,
    D3D11_RTV_DIMENSION_TEXTURE3D = 8,
};
// Numbered differently from the other view enumerations because there is no buffer entry:
// TEXTURE2D is 3 here but 4 for the other three. Convert by name, never by casting the number.
enum D3D11_DSV_DIMENSION : uint32_t {
    D3D11_DSV_DIMENSION_UNKNOWN = 0,
    D3D11_DSV_DIMENSION_TEXTURE1D = 1,
    D3D11_DSV_DIMENSION_TEXTURE1DARRAY = 2,
    D3D11_DSV_DIMENSION_TEXTURE2D = 3,
    D3D11_DSV_DIMENSION_TEXTURE2DARRAY = 4,
    D3D11_DSV_DIMENSION_TEXTURE2DMS = 5,
    D3D11_DSV_DIMENSION_TEXTURE2DMSARRAY = 6,
};
// An adjacency value is the plain topology plus 8: LINELIST 2 becomes 10 and TRIANGLESTRIP 5
// becomes 13.
enum D3D11_PRIMITIVE_TOPOLOGY : uint32_t {
    D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED = 0,
    D3D11_PRIMITIVE_TOPOLOGY_POINTLIST = 1,
    D3D11_PRIMITIVE_TOPOLOGY_LINELIST = 2,
    D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP = 3,
    D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4,
    D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP = 5,
    D3D11_PRIMITIVE_TOPOLOGY_LINELIST_ADJ = 10,
    D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP_ADJ = 11,
    D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST_ADJ = 12,
    D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP_ADJ = 13,
};
enum D3D11_INPUT_CLASSIFICATION : uint32_t {
    D3D11_INPUT_PER_VERTEX_DATA = 0,
    D3D11_INPUT_PER_INSTANCE_DATA = 1,
};
// Used as AlignedByteOffset to place an element straight after the previous one in its slot. After
// a 12-byte element at offset 0, the next lands at 12.
#define D3D11_APPEND_ALIGNED_ELEMENT 0xffffffff
// A value for the Quality member of a sample description. Several constants in this header share
// the bits 0xffffffff, and only the field or argument they are passed in tells them apart.
#define D3D11_STANDARD_MULTISAMPLE_PATTERN 0xffffffff
#define D3D11_CENTER_MULTISAMPLE_PATTERN 0xfffffffe
// Neither this enumeration nor the cull mode has a member with value 0, so a zero-filled
// rasterizer description is not valid until both fields are set.
enum D3D11_FILL_MODE : uint32_t { D3D11_FILL_WIREFRAME = 2, D3D11_FILL_SOLID = 3 };
enum D3D11_CULL_MODE : uint32_t { D3D11_CULL_NONE = 1, D3D11_CULL_FRONT = 2, D3D11_CULL_BACK = 3 };
enum D3D11_DEPTH_WRITE_MASK : uint32_t {
    // Depth testing still runs with this mask. Only the storing of new depth values is turned off.
    D3D11_DEPTH_WRITE_MASK_ZERO = 0,
    D3D11_DEPTH_WRITE_MASK_ALL = 1,
};
// Value minus one is a bit set of less = 1, equal = 2 and greater = 4: LESS_EQUAL is 4 - 1 = 3 = 1
// | 2, and NOT_EQUAL is 6 - 1 = 5 = 1 | 4. Vulkan's compare operations are numbered the same way
// from 0.
enum D3D11_COMPARISON_FUNC : uint32_t {
    D3D11_COMPARISON_NEVER = 1,
    D3D11_COMPARISON_LESS = 2,
    D3D11_COMPARISON_EQUAL = 3,
    D3D11_COMPARISON_LESS_EQUAL = 4,
    D3D11_COMPARISON_GREATER = 5,
    D3D11_COMPARISON_NOT_EQUAL = 6,
    D3D11_COMPARISON_GREATER_EQUAL = 7,
    D3D11_COMPARISON_ALWAYS = 8,
};
// The SAT forms stop at the ends of the 8-bit range and the plain ones wrap: from 255, INCR_SAT
// stays at 255 while INCR gives 0.
enum D3D11_STENCIL_OP : uint32_t {
    D3D11_STENCIL_OP_KEEP = 1,
    D3D11_STENCIL_OP_ZERO = 2,
    D3D11_STENCIL_OP_REPLACE = 3,
    D3D11_STENCIL_OP_INCR_SAT = 4,
    D3D11_STENCIL_OP_DECR_SAT = 5,
    D3D11_STENCIL_OP_INVERT = 6,
    D3D11_STENCIL_OP_INCR = 7,
    D3D11_STENCIL_OP_DECR = 8,
};
enum D3D11_CLEAR_FLAG : uint32_t { D3D11_CLEAR_DEPTH = 0x1, D3D11_CLEAR_STENCIL = 0x2 };
// Passed as renderTargetCount to OMSetRenderTargetsAndUnorderedAccessViews to change only the
// unordered-access views. The next constant does the reverse when passed as uavCount.
#define D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL 0xffffffff
#define D3D11_KEEP_UNORDERED_ACCESS_VIEWS 0xffffffff
#define D3D11_REQ_TEXTURE1D_U_DIMENSION 16384
#define D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION 16384
#define D3D11_REQ_TEXTURE3D_U_V_OR_W_DIMENSION 2048
#define D3D11_REQ_TEXTURE1D_ARRAY_AXIS_DIMENSION 2048
#define D3D11_REQ_TEXTURE2D_ARRAY_AXIS_DIMENSION 2048
#define D3D11_REQ_TEXTURECUBE_DIMENSION 16384
// Follows from the largest 2D size: 16384 is 2 to the 14th, and halving it down to 1 gives 14 + 1
// = 15 levels.
#define D3D11_REQ_MIP_LEVELS 15
// Bounds startSlot + count in the constant-buffer setters, not just count. The resource slot limit
// below works the same way.
#define D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT 14
#define D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT 128
#define D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT 16
#define D3D11_PS_CS_UAV_REGISTER_COUNT 8
#define D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT 32
#define D3D11_REQ_MULTI_ELEMENT_STRUCTURE_SIZE_IN_BYTES 2048
#define D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT 8
#define D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE 16

// The top bit is set, so as an HRESULT the value is negative and counts as a failure. The cast is
// needed because the literal itself is a positive number.
#define D3D11_ERROR_FILE_NOT_FOUND ((HRESULT)0x887C0002L)
#define D3D11_ERROR_TOO_MANY_UNIQUE_STATE_OBJECTS ((HRESULT)0x887C0001L)

// ---------------------------------------------------------------- structures
struct D3D11_BUFFER_DESC {
    // In bytes. For a constant buffer Direct3D 11 requires a multiple of 16, so 20 bytes of data
    // need a buffer of 32.
    UINT ByteWidth;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
    UINT StructureByteStride;
};
// Textures take an array of these, one per subresource, with all mips of a slice before the next
// slice: index = mip + slice * mip count. With 3 mips, mip 2 of slice 1 is element 2 + 1 * 3 = 5.
struct D3D11_SUBRESOURCE_DATA {
    const void* pSysMem;
    // Bytes from the start of one row to the next. For block-compressed formats a row is a row of
    // 4x4 blocks: a BC1 image 256 texels wide has 64 blocks of 8 bytes, so the pitch is 512.
    UINT SysMemPitch;
    // Distance between depth slices, meaningful for 3D textures only.
    UINT SysMemSlicePitch;
};
struct D3D11_MAPPED_SUBRESOURCE {
    // Valid only until the matching Unmap.
    void* pData;
    // May be larger than the packed row size, so texture data has to be copied row by row with
    // this stride.
    UINT RowPitch;
    UINT DepthPitch;
};
struct D3D11_BOX {
    // Half-open ranges: left 0 and right 4 cover texels 0 to 3, and equal ends make the box empty.
    // For a buffer, left and right are byte offsets, and the other axes must span 0 to 1.
    UINT left, top, front, right, bottom, back;
};
struct D3D11_TEXTURE1D_DESC {
    UINT Width;
    UINT MipLevels;
    UINT ArraySize;
    DXGI_FORMAT Format;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
};
struct D3D11_TEXTURE2D_DESC {
    UINT Width;
    UINT Height;
    // In a creation description, 0 asks for the full chain down to 1x1: a 256x256 texture gets 9
    // levels.
    UINT MipLevels;
    UINT ArraySize;
    DXGI_FORMAT Format;
    // A texture without multisampling has a Count of 1, so a zero-filled description is not
    // enough.
    DXGI_SAMPLE_DESC SampleDesc;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
};
struct D3D11_TEXTURE3D_DESC {
    UINT Width;
    UINT Height;
    // Halves with each mip level as width and height do, whereas ArraySize stays the same for all
    // levels of an array texture.
    UINT Depth;
    UINT MipLevels;
    DXGI_FORMAT Format;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
};

struct D3D11_BUFFER_SRV {
    // Each union gives two names to the same four bytes, so setting FirstElement also sets
    // ElementOffset. The struct is 8 bytes in all.
    union {
        UINT FirstElement;
        UINT ElementOffset;
    };
    union {
        UINT NumElements;
        UINT ElementWidth;
    };
};
struct D3D11_TEX1D_SRV {
    UINT MostDetailedMip;
    UINT MipLevels;
};
struct D3D11_TEX1D_ARRAY_SRV {
    UINT MostDetailedMip;
    UINT MipLevels;
    UINT FirstArraySlice;
    UINT ArraySize;
};
struct D3D11_TEX2D_SRV {
    UINT MostDetailedMip;
    // All bits set means every level from MostDetailedMip to the last: on a 9-level texture with
    // MostDetailedMip 2, the view has 7 levels.
    UINT MipLevels;
};
struct D3D11_TEX2D_ARRAY_SRV {
    UINT MostDetailedMip;
    UINT MipLevels;
    UINT FirstArraySlice;
    UINT ArraySize;
};
struct D3D11_TEX3D_SRV {
    UINT MostDetailedMip;
    UINT MipLevels;
};
struct D3D11_TEXCUBE_SRV {
    UINT MostDetailedMip;
    UINT MipLevels;
};
struct D3D11_TEXCUBE_ARRAY_SRV {
    UINT MostDetailedMip;
    UINT MipLevels;
    // Counted in faces, while NumCubes is counted in cubes: the second cube of an array starts at
    // face 6.
    UINT First2DArrayFace;
    UINT NumCubes;
};
struct D3D11_TEX2DMS_SRV {
    // A multisampled texture has a single mip level, so there is nothing to select. The member
    // only keeps the struct from being empty.
    UINT UnusedField_NothingToDefine;
};
struct D3D11_SHADER_RESOURCE_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D11_SRV_DIMENSION ViewDimension;
    // ViewDimension says which member applies. The largest members are four UINTs, so shorter ones
    // leave trailing bytes unset, and comparing or hashing whole descriptions needs them zeroed
    // first.
    union {
        D3D11_BUFFER_SRV Buffer;
        D3D11_TEX1D_SRV Texture1D;
        D3D11_TEX1D_ARRAY_SRV Texture1DArray;
        D3D11_TEX2D_SRV Texture2D;
        D3D11_TEX2D_ARRAY_SRV Texture2DArray;
        D3D11_TEX2DMS_SRV Texture2DMS;
        D3D11_TEX3D_SRV Texture3D;
        D3D11_TEXCUBE_SRV TextureCube;
        D3D11_TEXCUBE_ARRAY_SRV TextureCubeArray;
    };
};

struct D3D11_BUFFER_UAV {
    UINT FirstElement;
    UINT NumElements;
    UINT Flags;
};
struct D3D11_TEX1D_UAV {
    // An unordered-access view covers a single mip level, unlike the range of levels in a
    // shader-resource view.
    UINT MipSlice;
};
struct D3D11_TEX1D_ARRAY_UAV {
    UINT MipSlice;
    UINT FirstArraySlice;
    UINT ArraySize;
};
struct D3D11_TEX2D_UAV {
    UINT MipSlice;
};
struct D3D11_TEX2D_ARRAY_UAV {
    UINT MipSlice;
    UINT FirstArraySlice;
    UINT ArraySize;
};
struct D3D11_TEX3D_UAV {
    UINT MipSlice;
    // Depth slices within the chosen mip level, whose depth has already been halved once per
    // level.
    UINT FirstWSlice;
    UINT WSize;
};
struct D3D11_UNORDERED_ACCESS_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D11_UAV_DIMENSION ViewDimension;
    union {
        D3D11_BUFFER_UAV Buffer;
        D3D11_TEX1D_UAV Texture1D;
        D3D11_TEX1D_ARRAY_UAV Texture1DArray;
        D3D11_TEX2D_UAV Texture2D;
        D3D11_TEX2D_ARRAY_UAV Texture2DArray;
        D3D11_TEX3D_UAV Texture3D;
    };
};

struct D3D11_TEX2D_RTV {
    UINT MipSlice;
};
struct D3D11_TEX2D_ARRAY_RTV {
    UINT MipSlice;
    UINT FirstArraySlice;
    UINT ArraySize;
};
struct D3D11_TEX2DMS_RTV {
    UINT UnusedField_NothingToDefine;
};
struct D3D11_RENDER_TARGET_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D11_RTV_DIMENSION ViewDimension;
    // Holds parameters only for 2D, 2D array and multisampled 2D views, fewer kinds than
    // D3D11_RTV_DIMENSION lists.
    union {
        D3D11_TEX2D_RTV Texture2D;
        D3D11_TEX2D_ARRAY_RTV Texture2DArray;
        D3D11_TEX2DMS_RTV Texture2DMS;
    };
};

struct D3D11_TEX2D_DSV {
    UINT MipSlice;
};
struct D3D11_TEX2D_ARRAY_DSV {
    UINT MipSlice;
    UINT FirstArraySlice;
    UINT ArraySize;
};
struct D3D11_TEX2DMS_DSV {
    UINT UnusedField_NothingToDefine;
};
struct D3D11_DEPTH_STENCIL_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D11_DSV_DIMENSION ViewDimension;
    // Sits between ViewDimension and the union, so the union starts at byte 12 here but at byte 8
    // in the other view descriptions. The structures can't stand in for one another.
    UINT Flags;
    union {
        D3D11_TEX2D_DSV Texture2D;
        D3D11_TEX2D_ARRAY_DSV Texture2DArray;
        D3D11_TEX2DMS_DSV Texture2DMS;
    };
};

struct D3D11_INPUT_ELEMENT_DESC {
    LPCSTR SemanticName;
    // The number that follows the name in the shader: TEXCOORD3 is the name TEXCOORD with index 3.
    UINT SemanticIndex;
    DXGI_FORMAT Format;
    UINT InputSlot;
    UINT AlignedByteOffset;
    D3D11_INPUT_CLASSIFICATION InputSlotClass;
    // Instances drawn before the element advances: 2 gives each pair of instances the same value.
    // It must be 0 for per-vertex data.
    UINT InstanceDataStepRate;
};

struct D3D11_RASTERIZER_DESC {
    D3D11_FILL_MODE FillMode;
    D3D11_CULL_MODE CullMode;
    BOOL FrontCounterClockwise;
    INT DepthBias;
    // The largest bias that may result, with 0 meaning no limit.
    FLOAT DepthBiasClamp;
    FLOAT SlopeScaledDepthBias;
    // TRUE is the Direct3D default, so zero-filling the description turns depth clipping off.
    BOOL DepthClipEnable;
    BOOL ScissorEnable;
    BOOL MultisampleEnable;
    BOOL AntialiasedLineEnable;
};

struct D3D11_DEPTH_STENCILOP_DESC {
    // The three operations cover the outcomes in test order: the stencil test fails, it passes but
    // the depth test fails, or both pass. Exactly one is applied per sample.
    D3D11_STENCIL_OP StencilFailOp;
    D3D11_STENCIL_OP StencilDepthFailOp;
    D3D11_STENCIL_OP StencilPassOp;
    D3D11_COMPARISON_FUNC StencilFunc;
};
struct D3D11_DEPTH_STENCIL_DESC {
    BOOL DepthEnable;
    D3D11_DEPTH_WRITE_MASK DepthWriteMask;
    D3D11_COMPARISON_FUNC DepthFunc;
    BOOL StencilEnable;
    // Applied to both the reference and the stored value before comparing: with 0x0F, 0x13 and
    // 0x23 both become 3 and count as equal.
    UINT8 StencilReadMask;
    UINT8 StencilWriteMask;
    D3D11_DEPTH_STENCILOP_DESC FrontFace;
    D3D11_DEPTH_STENCILOP_DESC BackFace;
};

// Right and bottom are exclusive, as in other Windows rectangles.
typedef RECT D3D11_RECT;

struct D3D11_VIEWPORT {
    FLOAT TopLeftX;
    FLOAT TopLeftY;
    FLOAT Width;
    FLOAT Height;
    // Both depth bounds must lie between 0 and 1.
    FLOAT MinDepth;
    FLOAT MaxDepth;
};

// ---------------------------------------------------------------- interfaces
struct ID3D11Device;
// Left incomplete on purpose: the shader methods only need pointers to these types to keep the
// Direct3D parameter lists.
struct ID3D11ClassLinkage; // never created: class linkage is always null
struct ID3D11ClassInstance;

struct ID3D11DeviceChild : IUnknown {
    // Adds a reference to the device.
    virtual void GetDevice(ID3D11Device** device) = 0;
};

struct ID3D11Resource : ID3D11DeviceChild {
    // The way to find the concrete type before casting a resource, such as one obtained from
    // ID3D11View::GetResource.
    virtual void GetType(D3D11_RESOURCE_DIMENSION* dimension) = 0;
};
struct ID3D11Buffer : ID3D11Resource {
    virtual void GetDesc(D3D11_BUFFER_DESC* desc) = 0;
};
struct ID3D11Texture1D : ID3D11Resource {
    virtual void GetDesc(D3D11_TEXTURE1D_DESC* desc) = 0;
};
struct ID3D11Texture2D : ID3D11Resource {
    virtual void GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;
};
struct ID3D11Texture3D : ID3D11Resource {
    virtual void GetDesc(D3D11_TEXTURE3D_DESC* desc) = 0;
};

struct ID3D11View : ID3D11DeviceChild {
    // Adds a reference to the resource.
    virtual void GetResource(ID3D11Resource** resource) = 0;
};
struct ID3D11ShaderResourceView : ID3D11View {
    virtual void GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) = 0;
};
struct ID3D11RenderTargetView : ID3D11View {
    virtual void GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* desc) = 0;
};
struct ID3D11DepthStencilView : ID3D11View {
    virtual void GetDesc(D3D11_DEPTH_STENCIL_VIEW_DESC* desc) = 0;
};
struct ID3D11UnorderedAccessView : ID3D11View {
    virtual void GetDesc(D3D11_UNORDERED_ACCESS_VIEW_DESC* desc) = 0;
};

// These add no methods. Being distinct types, they stop a pixel shader from being passed where a
// vertex shader is expected.
struct ID3D11VertexShader : ID3D11DeviceChild {};
struct ID3D11PixelShader : ID3D11DeviceChild {};
struct ID3D11InputLayout : ID3D11DeviceChild {};
struct ID3D11RasterizerState : ID3D11DeviceChild {
    virtual void GetDesc(D3D11_RASTERIZER_DESC* desc) = 0;
};
struct ID3D11DepthStencilState : ID3D11DeviceChild {
    virtual void GetDesc(D3D11_DEPTH_STENCIL_DESC* desc) = 0;
};

struct ID3D11DeviceContext : ID3D11DeviceChild {
    virtual void ClearState() = 0;
    virtual void Flush() = 0;

    virtual void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) = 0;
    virtual void IASetInputLayout(ID3D11InputLayout* layout) = 0;
    // The three arrays run in parallel with count elements each. Strides and offsets are in bytes.
    virtual void IASetVertexBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers,
                                    const UINT* strides, const UINT* offsets) = 0;
    // Indices are 16 or 32 bits wide, as given by the format, and the offset is in bytes.
    virtual void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) = 0;

    virtual void VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* instances,
                             UINT instanceCount) = 0;
    // Touches only slots startSlot to startSlot + count - 1: start 2 with count 3 replaces slots
    // 2, 3 and 4 and leaves the rest bound. A null element clears its slot.
    virtual void VSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers) = 0;
    virtual void VSSetShaderResources(UINT startSlot, UINT count,
                                      ID3D11ShaderResourceView* const* views) = 0;
    virtual void PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* instances,
                             UINT instanceCount) = 0;
    virtual void PSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers) = 0;
    virtual void PSSetShaderResources(UINT startSlot, UINT count,
                                      ID3D11ShaderResourceView* const* views) = 0;

    // A null state restores the Direct3D defaults.
    virtual void RSSetState(ID3D11RasterizerState* state) = 0;
    // Replaces the whole set: viewports beyond count are disabled, not kept from an earlier call.
    // Scissor rectangles behave alike.
    virtual void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) = 0;
    virtual void RSSetScissorRects(UINT count, const D3D11_RECT* rects) = 0;

    // Replaces all targets, so slots from count on become unbound. A texture can't be written as a
    // target and read as a shader resource at once, so its read binding should be cleared first.
    virtual void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                    ID3D11DepthStencilView* depthView) = 0;
    // Targets and unordered-access views share one range of output slots, so uavStartSlot must be
    // at least renderTargetCount: with 2 targets the views start at slot 2 or later. An initial
    // count of all ones keeps a view's hidden counter.
    virtual void OMSetRenderTargetsAndUnorderedAccessViews(
        UINT renderTargetCount, ID3D11RenderTargetView* const* renderTargets,
        ID3D11DepthStencilView* depthView, UINT uavStartSlot, UINT uavCount,
        ID3D11UnorderedAccessView* const* uavs, const UINT* uavInitialCounts) = 0;
    // The reference value is passed here and is not part of the state object, so one object serves
    // draws with different references.
    virtual void OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) = 0;

    virtual void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) = 0;
    // Clears the whole view regardless of viewport and scissor. A part not named in clearFlags
    // keeps its contents.
    virtual void ClearDepthStencilView(ID3D11DepthStencilView* view, UINT clearFlags, FLOAT depth,
                                       UINT8 stencil) = 0;
    // Writes the integers as raw bits, with no conversion to the view's format.
    virtual void ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView* view,
                                              const UINT values[4]) = 0;

    virtual void Draw(UINT vertexCount, UINT startVertex) = 0;
    // baseVertex is added to each index after it is read from the index buffer: index 5 with a
    // base of 100 fetches vertex 105. It is signed, so it may also move backwards.
    virtual void DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex) = 0;

    // A null box means the whole subresource. The data starts at the box's first texel, not at
    // that of the full image, and the pitches describe the source memory.
    virtual void UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box,
                                   const void* data, UINT rowPitch, UINT depthPitch) = 0;
    // Destination comes first. Both must be different resources of the same type and size with
    // compatible formats.
    virtual void CopyResource(ID3D11Resource* destination, ID3D11Resource* source) = 0;
    // On success the subresource stays mapped until Unmap is called with the same resource and
    // index. On failure there is nothing to unmap.
    virtual HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType,
                        UINT mapFlags, D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
    virtual void Unmap(ID3D11Resource* resource, UINT subresource) = 0;
};

struct ID3D11Device : IUnknown {
    // Like the other creation methods, it hands the caller one reference through the last
    // parameter on success. With null initialData the contents start undefined, which rules out
    // IMMUTABLE.
    virtual HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc,
                                 const D3D11_SUBRESOURCE_DATA* initialData,
                                 ID3D11Buffer** buffer) = 0;
    virtual HRESULT CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc,
                                    const D3D11_SUBRESOURCE_DATA* initialData,
                                    ID3D11Texture1D** texture) = 0;
    virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                    const D3D11_SUBRESOURCE_DATA* initialData,
                                    ID3D11Texture2D** texture) = 0;
    virtual HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc,
                                    const D3D11_SUBRESOURCE_DATA* initialData,
                                    ID3D11Texture3D** texture) = 0;
    // A null description gives a view of the whole resource in its own format. A typeless resource
    // has no usable format of its own, so it needs a description.
    virtual HRESULT CreateShaderResourceView(ID3D11Resource* resource,
                                             const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                             ID3D11ShaderResourceView** view) = 0;
    virtual HRESULT CreateUnorderedAccessView(ID3D11Resource* resource,
                                              const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                              ID3D11UnorderedAccessView** view) = 0;
    virtual HRESULT CreateRenderTargetView(ID3D11Resource* resource,
                                           const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                           ID3D11RenderTargetView** view) = 0;
    virtual HRESULT CreateDepthStencilView(ID3D11Resource* resource,
                                           const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                           ID3D11DepthStencilView** view) = 0;
    // The vertex shader's bytecode is needed because the elements are checked against its input
    // signature. The layout can then be used with any vertex shader whose inputs match.
    virtual HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT elementCount,
                                      const void* shaderBytecode, SIZE_T bytecodeLength,
                                      ID3D11InputLayout** layout) = 0;
    virtual HRESULT CreateVertexShader(const void* bytecode, SIZE_T bytecodeLength,
                                       ID3D11ClassLinkage* linkage,
                                       ID3D11VertexShader** shader) = 0;
    virtual HRESULT CreatePixelShader(const void* bytecode, SIZE_T bytecodeLength,
                                      ID3D11ClassLinkage* linkage, ID3D11PixelShader** shader) = 0;
    virtual HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc,
                                          ID3D11RasterizerState** state) = 0;
    virtual HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc,
                                            ID3D11DepthStencilState** state) = 0;
    // Quality levels of a format at a sample count: 0 when the device cannot
    // render it so.
    virtual HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount,
                                                  UINT* levels) = 0;
    virtual D3D_FEATURE_LEVEL GetFeatureLevel() = 0;
    // Adds a reference to the context.
    virtual void GetImmediateContext(ID3D11DeviceContext** context) = 0;
};

struct IDXGISwapChain : IUnknown {
    // The riid must match the pointer type passed as surface, usually ID3D11Texture2D for a render
    // target. The caller receives a reference and has to release it.
    virtual HRESULT GetBuffer(UINT buffer, REFIID riid, void** surface) = 0;
    // An interval of 0 presents without waiting for vertical sync, while 1 waits for the next one.
    virtual HRESULT Present(UINT syncInterval, UINT flags) = 0;
    virtual HRESULT GetDesc(DXGI_SWAP_CHAIN_DESC* desc) = 0;
};

// ---------------------------------------------------------------- creation
HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                          UINT flags, const D3D_FEATURE_LEVEL* featureLevels, UINT levelCount,
                          UINT sdkVersion, ID3D11Device** device, D3D_FEATURE_LEVEL* obtainedLevel,
                          ID3D11DeviceContext** context);

// Makes the device, its immediate context and the swap chain in one call. Feature levels are tried
// in array order, so the preferred one goes first, and obtainedLevel tells which was chosen.
HRESULT D3D11CreateDeviceAndSwapChain(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType,
                                      HMODULE software, UINT flags,
                                      const D3D_FEATURE_LEVEL* featureLevels, UINT levelCount,
                                      UINT sdkVersion, const DXGI_SWAP_CHAIN_DESC* swapChainDesc,
                                      IDXGISwapChain** swapChain, ID3D11Device** device,
                                      D3D_FEATURE_LEVEL* obtainedLevel,
                                      ID3D11DeviceContext** context);
