/*
 * Draws the sweep's frames and turns each into a row of figures. Prepare builds the levels, the
 * counter read-back and the triangle meter; SetMode, CountBySubset and Step refuse to run until it
 * has succeeded. Step applies a level, places the camera, draws, reads the counters, then projects
 * the same level's triangles with the view just used. Finish releases all of this and also runs at
 * the start of Prepare and in the destructor.
 */
#include "tools/zivivev-sweep/sweep_frames.h"

#include "camera/model_viewer_camera.h"
#include "render/renderer.h"
#include "tools/headless-frame/headless_frame.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

SweepFrames::~SweepFrames() {
    Finish();
}

HRESULT SweepFrames::Prepare(ModelGeometry geometry, const std::vector<double>& lods,
                             std::string& error, const std::vector<SimplifiedLevel>* simplified) {
    Finish();
    if (!Model.Header || Model.Header->MeshCount == 0 || Model.PendingBufferCount() != 0) {
        error = "the model is not loaded";
        return E_FAIL;
    }
    Geometry = std::move(geometry);
    // Step takes the ratio from here and the rest from Levels under the same index, so levels made
    // already must come in the order of lods.
    Ratios = lods;
    HRESULT hr = simplified
                     ? Levels.Build(RendererState.Device, Model, Geometry, *simplified, error)
                     : Levels.Build(RendererState.Device, Model, Geometry, Ratios, error);
    if (FAILED(hr)) return hr;
    hr = zvheadless::CreateCounterStaging(&CounterStaging);
    if (FAILED(hr)) {
        error = "cannot create the counter read-back";
        return hr;
    }
    // Made after the last step that can fail, so a Meter that is set tells the other methods that
    // Prepare got through.
    Meter = std::make_unique<TriangleMeter>(Geometry.Positions.size());
    // The renderer's own projection, as it uploaded it at start-up.
    BuildFixedProjection(static_cast<float>(ClientWidth) / static_cast<float>(ClientHeight),
                         &Projection);
    // Every level keeps the distances of the model as loaded.
    const float* c = Model.Meshes[0].BoundsCenter;
    Center = D3DXVECTOR3(c[0], c[1], c[2]);
    Radius = 0.0;
    const std::vector<uint32_t> drawn = Geometry.DrawnIndices();
    ModelTriangleCount = drawn.size() / 3;
    // Goes through the indices rather than the positions, so that a vertex no triangle uses does
    // not widen the sphere. A farthest vertex at offset (3, 4, 0) gives a radius of 5.
    for (const uint32_t index : drawn) {
        const D3DXVECTOR3 d = Geometry.Positions[index] - Center;
        Radius =
            std::max(Radius, std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z));
    }
    return S_OK;
}

void SweepFrames::SetOrbit(double upDegrees, double aroundDegrees) {
    // With both angles zero, Step leaves the rotation that SetView gave the camera.
    Orbiting = upDegrees != 0.0 || aroundDegrees != 0.0;
    // The camera's own axes in the world: raised about its x axis, then
    // turned about the world's vertical.
    D3DXMATRIX up, around, orientation, view;
    D3DXMatrixRotationX(&up, static_cast<float>(upDegrees * std::numbers::pi / 180.0));
    D3DXMatrixRotationY(&around, static_cast<float>(aroundDegrees * std::numbers::pi / 180.0));
    D3DXMatrixMultiply(&orientation, &up, &around);
    // The transpose of a pure rotation is its inverse: it turns the camera's orientation in the
    // world into the world-to-camera rotation of a view matrix.
    D3DXMatrixTranspose(&view, &orientation);
    D3DXQuaternionRotationMatrix(&Rotation, &view);
}

HRESULT SweepFrames::SetMode(int samples, bool perSample, std::string& error) {
    if (!Meter) return E_FAIL;
    HRESULT hr = SetRenderMode(static_cast<UINT>(samples), perSample);
    if (FAILED(hr)) {
        error = LastFailedStep();
        return hr;
    }
    if (CounterStaging) CounterStaging->Release();
    // Cleared before the new one is made, so that after a failure Finish does not release the old
    // one again.
    CounterStaging = nullptr;
    hr = zvheadless::CreateCounterStaging(&CounterStaging);
    if (FAILED(hr)) {
        error = "cannot create the counter read-back";
        return hr;
    }
    if (Subsets) hr = Subsets->Prepare(error);
    return hr;
}

HRESULT SweepFrames::CountBySubset(std::string& error) {
    if (!Meter) return E_FAIL;
    Subsets = std::make_unique<zvheadless::SubsetCounters>();
    const HRESULT hr = Subsets->Prepare(error);
    if (FAILED(hr)) {
        // Without Subsets, Step goes on drawing whole frames through RenderFrame.
        Subsets.reset();
        return hr;
    }
    const std::vector<ModelGeometry::DrawRange> base = Geometry.DrawRanges(Model);
    // Each level starts from the loaded model's ranges and replaces only where a subset's indices
    // begin and how many there are; the other fields of a range hold for all levels.
    LevelRanges.assign(Ratios.size(), base);
    for (size_t lod = 0; lod < Ratios.size(); ++lod) {
        for (size_t i = 0; i < base.size(); ++i) {
            LevelRanges[lod][i].First = Levels.SubsetFirst(lod)[i];
            LevelRanges[lod][i].Count = Levels.SubsetCount(lod)[i];
        }
    }
    Figures.clear();
    return S_OK;
}

HRESULT SweepFrames::Step(size_t lod, double distance, SweepRow& row) {
    // With three ratios, lod may be 0, 1 or 2.
    if (!Meter || lod >= Ratios.size()) return E_INVALIDARG;
    Levels.Apply(lod);
    // A centre at z = 2 and a distance of 5 put the eye at z = -3; an orbit then turns it about
    // the centre.
    const D3DXVECTOR3 eye(Center.x, Center.y, Center.z - static_cast<float>(distance));
    Camera.SetView(eye, Center);
    // The camera's update places the eye from its arcball's rotation: given
    // directly, a view from straight above needs no up vector of its own.
    if (Orbiting) Camera.CameraArcBall.CurrentRotation = Rotation;

    uint32_t counters[StatisticsCounterCount] = {};
    zvheadless::SampleCounts samples;
    // The time covers the drawing and the read-back of the counters, but not the triangle
    // measuring below.
    const auto start = std::chrono::steady_clock::now();
    HRESULT hr = S_OK;
    if (Subsets) {
        hr = Subsets->Render(zvheadless::SubsetCounters::AllSubsets, counters, &samples);
    } else {
        RenderFrame();
        hr = zvheadless::ReadCounters(CounterStaging, counters, &samples);
    }
    const auto stop = std::chrono::steady_clock::now();
    if (FAILED(hr)) return hr;

    const zvheadless::QuadTotals totals = zvheadless::SumCounters(counters);
    row.Lod = Ratios[lod];
    row.Triangles = Levels.Triangles(lod);
    row.Distance = distance;
    row.Width = static_cast<int>(ClientWidth);
    row.Height = static_cast<int>(ClientHeight);
    row.LivePixels = totals.LivePixels;
    row.QuadInvocations = totals.QuadInvocations;
    row.DiscardedPixels = totals.DiscardedPixels;
    row.QuadsAllDiscarded = totals.QuadsAllDiscarded;
    row.BackFacePixels = totals.BackFacePixels;
    row.Msaa = static_cast<int>(RenderMode.Samples);
    row.PerSample = RenderMode.PerSample;
    row.LiveSamples = samples.Live;
    row.DiscardedSamples = samples.Discarded;
    for (int k = 0; k < 4; ++k)
        row.Live[k] = counters[k];
    row.FrameMs = std::chrono::duration<double, std::milli>(stop - start).count();
    // The view the frame was drawn with: RenderFrame's camera update made it.
    Meter->Project(Geometry.Positions, Camera.ViewMatrix, Projection, ClientWidth, ClientHeight);
    // The level's own indices into the loaded model's positions, so one projection of those
    // positions serves every level. Count has to come after Project, whose result it measures.
    const std::vector<uint32_t>& indices = Levels.Indices(lod);
    const ScreenTriangles screen = Meter->Count(indices.data(), indices.size());
    row.FrontTriangles = screen.Front;
    row.MeanTriangleArea = screen.MeanArea;
    LastScreen = screen;
    if (Subsets)
        zvheadless::CollectSubsets(*Subsets, LevelRanges[lod], indices.data(), *Meter, Figures);
    return S_OK;
}

HRESULT SweepFrames::WarmUp(double distance) {
    // A whole frame: drawn with a one-pixel scissor it cost less itself, but
    // the steps after it ran slower on the CPU driver (measured: 10% over 75
    // steps of the default model), more than it saved.
    SweepRow row;
    // Only the row is dropped: LastScreen, and Figures when subsets are counted, are overwritten
    // as in any step.
    return Step(0, distance, row);
}

// Must cope with nothing having been built, as the destructor calls it in any state. With Meter
// gone, Step fails until the next Prepare.
void SweepFrames::Finish() {
    Subsets.reset();
    Levels.Clear();
    if (CounterStaging) CounterStaging->Release();
    CounterStaging = nullptr;
    Meter.reset();
}
