// The quad-statistics renderer: its one record of GPU objects, the start-up
// stages, the frame and the teardown.
#pragma once

#include "platform/d3d11.h"
#include "platform/d3dx/d3dx11.h"
#include "platform/d3dx/d3dx_math.h"
#include "platform/windows.h"

#include <atomic>
#include <cstdint>
#include <string>

class CSdkMesh;
class CModelViewerCamera;

// Every renderer object. Each holder is null until created, owns one
// reference once set, and is released once by StopRenderer.
struct RendererStateRecord {
    ID3D11Device* Device;
    ID3D11DeviceContext* Context;
    IDXGISwapChain* SwapChain;
    D3D_DRIVER_TYPE DriverType;
    ID3D11RenderTargetView* BackBufferView;
    ID3D11Texture2D* DepthTexture;
    ID3D11DepthStencilView* DepthView;

    ID3D11VertexShader* SceneVertexShader;
    ID3D11VertexShader* VisVertexShader;
    ID3D11PixelShader* ScenePixelShader;
    ID3D11PixelShader* DepthPixelShader;
    ID3D11PixelShader* VisPixelShader;
    ID3D11InputLayout* SceneInputLayout;
    ID3D11InputLayout* VisInputLayout;

    ID3D11Buffer* QuadVertexBuffer;
    ID3D11Buffer* QuadIndexBuffer;
    ID3D11Buffer* ProjectionConstants;
    ID3D11Buffer* ViewConstants;

    ID3D11Texture2D* StatsTexture0;
    ID3D11Texture2D* StatsTexture1;
    ID3D11Texture2D* StatsTexture2;
    ID3D11UnorderedAccessView* StatsUav0;
    ID3D11UnorderedAccessView* StatsUav1;
    ID3D11UnorderedAccessView* StatsUav2;
    ID3D11UnorderedAccessView* CounterUav;
    ID3D11ShaderResourceView* StatsSrv0;
    ID3D11ShaderResourceView* StatsSrv1;
    ID3D11ShaderResourceView* StatsSrv2;
    ID3D11ShaderResourceView* CounterSrv;
    ID3D11ShaderResourceView* OneTexelSrv;
    ID3D11Texture1D* CounterTexture;
    ID3D11Texture1D* OneTexelTexture;

    ID3D11RasterizerState* SceneRasterizerState;
    ID3D11DepthStencilState* DepthWriteState;
    ID3D11DepthStencilState* DepthTestState;

    // The four-sample frame's own objects, made the first time it is chosen
    // (SetRenderMode): depth at four samples, the larger counter texture,
    // the per-sample statistics shader, its rasterizer state and the mode's
    // constants for the picture.
    ID3D11Texture2D* MultisampledDepthTexture;
    ID3D11DepthStencilView* MultisampledDepthView;
    ID3D11Texture1D* MultisampledCounterTexture;
    ID3D11UnorderedAccessView* MultisampledCounterUav;
    ID3D11ShaderResourceView* MultisampledCounterSrv;
    ID3D11PixelShader* PerSamplePixelShader;
    ID3D11RasterizerState* MultisampledRasterizerState;
    ID3D11Buffer* ModeConstants;
};

extern RendererStateRecord RendererState;

// The main window's client size, measured once at the start of StartRenderer.
extern UINT ClientWidth;
extern UINT ClientHeight;

// Frame timing: the tick count of the first timed frame (0 until then) and the
// seconds since it, as handed to the camera.
extern DWORD FirstFrameTick;
extern float FrameTime;

// Frames rendered so far. Only read by the optional live report of the
// program (a signal handler may read it, hence atomic).
extern std::atomic<uint64_t> FramesRendered;

// The statistics pass's counter texels: 0 to 3 count the quad invocations
// with 1 to 4 live pixels; then the lanes of those that discarded, the quad
// invocations whose every live lane discarded, and the live lanes of back
// faces. The rest are spare, kept 0.
inline constexpr UINT StatisticsCounterCount = 8;
enum StatisticsCounter : UINT {
    DiscardedLanesCounter = 4,
    AllDiscardedQuadsCounter = 5,
    BackFaceLanesCounter = 6,
};

// What drawing cut-outs, see-through and two-sided materials takes beyond
// the described objects, made after the model load only for the kinds of
// material the model has: an all-opaque, one-sided model gets none of it and
// is drawn exactly as described.
struct MaterialDraw {
    uint8_t Flags;                     // MaterialModeFlags
    ID3D11Buffer* Constants;           // alpha-tested: cutoff, base alpha, texture or not
    ID3D11ShaderResourceView* Texture; // the model's TextureView0 (not owned), or null
};
struct MaterialObjectsRecord {
    ID3D11VertexShader* AlphaVertexShader;          // SceneAlphaVS: position and texture coordinate
    ID3D11PixelShader* AlphaDepthPixelShader;       // SceneAlphaDepthPS: the pre-pass, discarding
    ID3D11PixelShader* AlphaScenePixelShader;       // SceneAlphaPS: counts, then discards
    ID3D11PixelShader* TwoSidedScenePixelShader;    // SceneTwoSidedPS: ScenePS and back faces
    ID3D11RasterizerState* TwoSidedRasterizerState; // no culling
    // Their per-sample forms, made only once four samples per sample have
    // been chosen (CreatePerSampleMaterialShaders), for the kinds the model has.
    ID3D11PixelShader* AlphaDepthPerSampleShader;    // SceneAlphaDepthPerSamplePS
    ID3D11PixelShader* AlphaScenePerSampleShader;    // SceneAlphaPerSamplePS
    ID3D11PixelShader* TwoSidedScenePerSampleShader; // SceneTwoSidedPerSamplePS
    MaterialDraw* Materials; // one per material record, null without a model
    UINT MaterialCount;
};
extern MaterialObjectsRecord MaterialObjects;

// After the model load: S_OK, or the failing step's HRESULT (the materials
// are then all drawn as opaque and one-sided, and one line says why).
HRESULT CreateMaterialObjects();
void ReleaseMaterialObjects();
// The per-sample shaders of the model's cut-outs and two-sided materials,
// where they are not made yet; S_OK without such materials.
HRESULT CreatePerSampleMaterialShaders();

enum class ScenePass { Depth, Statistics };

// Provided by the application: the main window, the model and the camera.
extern HWND MainWindow;
extern CSdkMesh Model;
extern CModelViewerCamera Camera;

// The effect source, compiled from the current directory at every start-up.
inline constexpr WCHAR EffectFileName[] = TEXT("Zivivev.fx");
inline constexpr char EffectFileNameAnsi[] = "Zivivev.fx";
// A tool's effect file (a Windows-form path) compiled in place of the current
// directory's; empty for the program's.
extern std::basic_string<WCHAR> EffectFileOverride;
// For the tools, which run from any folder: when the current directory has
// no Zivivev.fx, the one beside the executable (when there is one) becomes
// the override. A user's Zivivev.fx in the current directory still wins.
void UseEffectBesideExecutable();
// The model, found through the media search.
inline constexpr WCHAR ModelFileName[] = TEXT("hebe.sdkmesh");
inline constexpr char ModelFileNameAnsi[] = "hebe.sdkmesh";
// A tool's own model file (a Windows-form path), loaded in place of the media
// search's; empty for the program's model.
extern std::basic_string<WCHAR> ModelFileOverride;

// Start-up: S_OK, or the failing call's HRESULT unchanged. On failure
// LastFailedStep() names the step ("compiling VisPS (ps_5_0) from Zivivev.fx").
HRESULT StartRenderer();
const char* LastFailedStep();

// The stages of StartRenderer, in the order it runs them.
HRESULT CreateDeviceAndTargets(); // stages 1 to 6
HRESULT CreateShaders();          // stage 7
HRESULT CreateTechniqueObjects(); // stage 8
void LoadModelAndSetUpCamera();   // stage 9

HRESULT CompileEntryPoint(const char* entryPoint, const char* profile, ID3DBlob** code);
HRESULT CreateQuadBuffers();

// The fixed projection for the given aspect ratio (row-vector form, before
// the transpose that goes into ProjectionConstants).
void BuildFixedProjection(float aspect, D3DXMATRIX* projection);

// The multisampling mode: one sample (the frame as described), or four at
// the standard sample positions, the statistics shaded per pixel or per
// sample (a shader that reads the sample index).
struct RenderModeSetting {
    UINT Samples = 1;
    bool PerSample = false;
};
extern RenderModeSetting RenderMode;

// Texels of the four-sample frame's counter texture: the statistics pass's
// (StatisticsCounter), then the live samples, the samples the lanes shade
// and, of the live samples, those of lanes that discarded (alpha tests
// only); the rest are spare for further counts.
inline constexpr UINT MultisampledCounterTexels = 16;
inline constexpr UINT LiveSamplesCounter = 8;
inline constexpr UINT ShadedSamplesCounter = 9;
inline constexpr UINT DiscardedSamplesCounter = 10;

// After start-up: chooses the mode for the following frames, making its
// objects the first time. Fails, with LastFailedStep() saying in one line
// what the device lacks ("4x per sample: the device lacks sample-rate
// shading"), when it cannot draw it, or with E_INVALIDARG for a mode that
// does not exist (per sample needs 4 samples); the mode is unchanged then.
HRESULT SetRenderMode(UINT samples, bool perSample);
// The counter texture the current mode's frames write.
ID3D11Texture1D* ActiveCounterTexture();
// "1x", "4x per pixel" or "4x per sample".
const char* RenderModeName(const RenderModeSetting& mode);

void RenderFrame();
// Set by a tool that reads the counters alone (the sweep): frames end after
// the statistics pass, with no picture drawn or presented. The counts are
// the same; the full-screen pass is most of a step's work on a CPU device.
extern bool CountsOnlyFrames;
void DrawModel(ID3D11DeviceContext* context);
void SubmitMesh(UINT meshNumber, ID3D11DeviceContext* context);

// For the tools that break the frame down by subset: decides which draws of
// the statistics pass happen and hears of each one after it is issued. The
// depth pre-pass always draws the whole model.
class SubsetDrawHook {
  public:
    // drawNumber counts the model's draws in draw order (every mesh's subset
    // list, in list order), subset is the subset record drawn.
    virtual bool ShouldDraw(UINT drawNumber, UINT subset) = 0;
    virtual void Drawn(UINT drawNumber, UINT subset, ID3D11DeviceContext* context) = 0;

  protected:
    ~SubsetDrawHook() = default;
};

// RenderFrame with the statistics pass's draws going through hook; with a
// null hook exactly RenderFrame.
void RenderFrameWithHook(SubsetDrawHook* hook);
// DrawModel with the draws going through hook.
void DrawModelWithHook(ID3D11DeviceContext* context, SubsetDrawHook* hook);
// A scene pass's draws, each material with its own shaders and culling where
// it is not opaque and one-sided (see MaterialObjects); the state the caller
// set is restored at the end.
void DrawModelForPass(ID3D11DeviceContext* context, ScenePass pass, SubsetDrawHook* hook);

void StopRenderer();

// Start-up bookkeeping of the failing step (printf-style, kept in a fixed
// buffer).
void SetFailedStep(const char* format, ...);
