// The technique's three passes drawn through the Direct3D layer on lavapipe
// with the effect from the run folder, the renderer's states and resources,
// and read-backs of what the passes wrote.
#pragma once

#include "platform/d3d11/d3d11.h"
#include "platform/d3dx/d3dx_math.h"
#include "tools/quad-reference/quad_reference.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace techniquetest {

// Releases on scope exit; null is fine.
template <class T> struct Ref {
    T* p = nullptr;
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }
    void reset() {
        if (p) p->Release();
        p = nullptr;
    }
    T** operator&() {
        reset();
        return &p;
    }
    T* operator->() const { return p; }
    operator T*() const { return p; }
};

// The five entry points compiled from Zivivev.fx in the run folder, as the
// program compiles them (strictness on), with both input layouts.
struct Effect {
    Ref<ID3D11VertexShader> SceneVS, VisVS;
    Ref<ID3D11PixelShader> SceneDepthPS, ScenePS, ScenePerSamplePS, VisPS;
    Ref<ID3D11InputLayout> SceneLayout, VisLayout;
};

// One device for the whole test program.
ID3D11Device* Device();
ID3D11DeviceContext* Context();
// Compiles once; on failure the message explains why.
const Effect& CompiledEffect(std::string* failure);

// Every target of the technique for one size; with four samples the scene
// passes draw into a four-sample depth buffer at the standard positions and
// count samples into a counter texture of eight texels, as the renderer does.
class Frame {
  public:
    Frame(uint32_t width, uint32_t height, quadref::Sampling sampling = {});
    bool Ready() const { return ready_; }

    // Clears, draws the model depth-only, then with the statistics views,
    // then the full-screen picture, exactly as the renderer's frame does.
    void Draw(const quadref::Model& model, const D3DXMATRIX& view, const D3DXMATRIX& projection);
    // Only the picture pass, over statistics the caller wrote.
    void DrawPictureOnly();
    void WriteStatistics(const std::vector<uint32_t>& quads,
                         const std::array<uint32_t, 4>& counters);
    // One texel of the counter texture (past the four at four samples).
    void WriteCounter(uint32_t texel, uint32_t value);

    std::array<uint32_t, 4> ReadCounters();
    // The live samples the statistics pass counted (four samples only).
    uint32_t ReadLiveSamples();
    std::vector<uint32_t> ReadQuads();  // StatsTexture1, row by row
    std::vector<uint8_t> ReadPicture(); // RGBA8, row by row

    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }

  private:
    void PicturePass();
    std::vector<uint32_t> ReadCounterTexels();
    uint32_t width_, height_;
    quadref::Sampling sampling_;
    bool ready_ = false;
    Ref<ID3D11Texture2D> sceneDepth_; // four samples; null at one
    Ref<ID3D11DepthStencilView> sceneDepthView_;
    Ref<ID3D11Buffer> mode_;
    Ref<ID3D11Texture2D> backBuffer_, depth_;
    Ref<ID3D11RenderTargetView> backBufferView_;
    Ref<ID3D11DepthStencilView> depthView_;
    Ref<ID3D11Texture2D> stats_[3];
    Ref<ID3D11UnorderedAccessView> statsUav_[3];
    Ref<ID3D11ShaderResourceView> statsSrv_[3];
    Ref<ID3D11Texture1D> counter_, oneTexel_;
    Ref<ID3D11UnorderedAccessView> counterUav_;
    Ref<ID3D11ShaderResourceView> counterSrv_, oneTexelSrv_;
    Ref<ID3D11Buffer> projection_, view_, quadVertices_, quadIndices_;
    Ref<ID3D11RasterizerState> rasterizer_;
    Ref<ID3D11DepthStencilState> depthTest_, depthWrite_;
};

// Writes RGBA8 pixels as a PNG (for looking at pictures); false on failure.
bool WritePng(const std::string& path, const std::vector<uint8_t>& rgba, uint32_t width,
              uint32_t height);

} // namespace techniquetest
