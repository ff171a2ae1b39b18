// The sweep's frames, after the program's start-up has loaded the model:
// the model's geometry and levels of detail are made once, then each step
// places the camera, renders through RenderFrame, reads the counters back
// and measures the triangles on screen.
#pragma once

#include "tools/zivivev-sweep/levels_of_detail.h"
#include "tools/headless-frame/subset_report.h"
#include "tools/model-geometry/model_geometry.h"
#include "tools/zivivev-sweep/sweep_rows.h"
#include "tools/model-geometry/triangle_stats.h"

#include <memory>
#include <string>
#include <vector>

class SweepFrames {
  public:
    SweepFrames() = default;
    SweepFrames(const SweepFrames&) = delete;
    SweepFrames& operator=(const SweepFrames&) = delete;
    ~SweepFrames(); // Finish()

    // geometry: read from the file the renderer's model was loaded from;
    // simplified: its levels made already (SimplifyLevels), or null.
    HRESULT Prepare(ModelGeometry geometry, const std::vector<double>& lods, std::string& error,
                    const std::vector<SimplifiedLevel>* simplified = nullptr);

    // The camera's orbit about the centre for the following steps, in
    // degrees: raised by upDegrees (90: looking straight down), then turned
    // about the vertical axis. 0, 0 is the view along +z.
    void SetOrbit(double upDegrees, double aroundDegrees);

    // One frame of level lod (an index into the ratios) with the eye distance
    // away from the first mesh's centre, along -z turned by the orbit. Fills
    // every figure of row but the model's name. Creates and allocates nothing.
    HRESULT Step(size_t lod, double distance, SweepRow& row);

    // The first frame of a mode (after SetMode), which builds its pipelines
    // and the driver's shader variants, so that no step's frame_ms holds
    // them: level 0 at distance. Its figures are not kept.
    HRESULT WarmUp(double distance);

    uint64_t Triangles(size_t lod) const { return Levels.Triangles(lod); }
    // The model's drawn triangles as loaded.
    uint64_t ModelTriangles() const { return ModelTriangleCount; }
    double Error(size_t lod) const { return Levels.Error(lod); }
    // The projection's vertical scale (cot of half the field of view).
    double ProjectionScale() const { return Projection._22; }
    // The sphere about the camera's aim that holds every drawn vertex of the
    // model as loaded.
    double BoundingRadius() const { return Radius; }

    // The multisampling mode of the following steps (SetRenderMode), with the
    // read-backs made again for its counter texture. Fails with the renderer's
    // one-line reason in error when the device cannot draw it.
    HRESULT SetMode(int samples, bool perSample, std::string& error);

    // After Prepare: every later step draws the statistics pass subset by
    // subset (the frame's figures stay the same) and fills SubsetFigures.
    HRESULT CountBySubset(std::string& error);
    const std::vector<zvheadless::SubsetFigures>& SubsetFigures() const { return Figures; }
    // The whole model's triangles on screen in the last step.
    const ScreenTriangles& LastScreenTriangles() const { return LastScreen; }
    // The model's own geometry back, the read-back released.
    void Finish();

  private:
    ModelGeometry Geometry;
    LevelsOfDetail Levels;
    std::vector<double> Ratios;
    std::unique_ptr<TriangleMeter> Meter;
    ID3D11Texture1D* CounterStaging = nullptr;
    std::unique_ptr<zvheadless::SubsetCounters> Subsets;
    std::vector<std::vector<ModelGeometry::DrawRange>> LevelRanges; // per level
    std::vector<zvheadless::SubsetFigures> Figures;
    ScreenTriangles LastScreen;
    D3DXMATRIX Projection{};
    D3DXVECTOR3 Center{};
    double Radius = 0.0;
    uint64_t ModelTriangleCount = 0;
    bool Orbiting = false;
    D3DXQUATERNION Rotation{}; // the camera arcball's, for the orbit
};
