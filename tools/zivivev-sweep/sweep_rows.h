// One row of the sweep per level of detail and distance, and its CSV and
// JSON forms.
#pragma once

#include "tools/json/json_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SweepRow {
    std::string Model; // the model file's name
    double Lod = 1.0;
    uint64_t Triangles = 0;
    double Distance = 0.0;
    int Width = 0, Height = 0;
    int Msaa = 1;           // samples per pixel
    bool PerSample = false; // shaded once per sample
    uint64_t LiveSamples = 0;
    uint64_t DiscardedSamples = 0; // live samples of lanes that discarded
    uint64_t FrontTriangles = 0;
    double MeanTriangleArea = 0.0;
    uint64_t LivePixels = 0;
    uint64_t QuadInvocations = 0;
    uint32_t Live[4] = {}; // quad invocations with 1 to 4 live pixels
    uint64_t DiscardedPixels = 0;   // live pixels an alpha test discarded
    uint64_t QuadsAllDiscarded = 0; // quad invocations whose every live pixel discarded
    uint64_t BackFacePixels = 0;    // live pixels of back faces
    double FrameMs = 0.0;
    // --by-subset: the subset record a row is for, -1 for the whole frame.
    int64_t Subset = -1;
    std::string SubsetName;
};

// kept (live, not discarded) pixels / (4 x quad invocations); none when
// nothing was shaded.
std::optional<double> QuadEfficiency(const SweepRow& row);
// kept (live, not discarded) samples / (4 x quad invocations x samples a
// lane shades); at one sample the quad efficiency. None when nothing was
// shaded.
std::optional<double> SampleEfficiency(const SweepRow& row);
// "1x", "4x per pixel" or "4x per sample".
std::string ModeName(int msaa, bool perSample);

// The header line, without its line end.
std::string CsvHeader();
// One row, without its line end. Efficiency and overshading are empty when
// nothing was shaded, the mean area when no triangle reaches the screen.
std::string CsvRow(const SweepRow& row);
// A JSON array with one object per row (the CSV's names, null for empty).
zvjson::Json JsonRows(const std::vector<SweepRow>& rows);
