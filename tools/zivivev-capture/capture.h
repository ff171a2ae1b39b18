// The capture run: options, scripted input, frames, read-backs and output.
#pragma once

#include "render/renderer.h"
#include "tools/headless-frame/headless_frame.h"
#include "tools/json/json_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CaptureOptions {
    int Width = 1024;
    int Height = 1024;
    int Frames = 1;
    struct Drag {
        int X0, Y0, X1, Y1;
    };
    std::vector<Drag> Drags;
    int WheelNotches = 0;
    std::string OutFile;      // empty: no picture written
    std::string CoverageFile; // empty: no coverage bitmap written
    std::string BareFile;     // the picture without panel and legend, cropped; empty: none
    std::string ModelFile;    // empty: the program's model (media search)
    std::string Up;           // --up for the conversion of ModelFile: "y", "z" or empty
    std::string AlphaTest;    // --alpha-test for it: "auto", "off", a cutoff or empty
    std::string TwoSided;     // --two-sided for it: "auto", "off" or empty
    bool Json = false;
    bool BySubset = false;  // the statistics of each subset
    std::string OnlySubset; // NAME or INDEX: only that subset's quads counted; empty: all
    int Msaa = 1;           // samples: 1 (the frame as described) or 4
    bool PerSample = false; // --shading sample (needs 4 samples)
};

// Parses argv into options. An exit status when the capture should not run:
// 0 after --help, 2 after a bad option (one line on stderr says which).
std::optional<int> ParseCaptureOptions(int argc, char** argv, CaptureOptions& options);

struct CaptureStatistics {
    uint32_t Counters[StatisticsCounterCount];
    uint64_t QuadInvocations;
    uint64_t LivePixels;
    zvheadless::SampleCounts Samples; // covered and passing the depth test; discarded
    double FrameMilliseconds;
    bool ModelLoaded;
    double StartupMilliseconds;    // StartRenderer: device, effect and model load
    double FirstFrameMilliseconds; // the first frame, which also builds the pipelines
    // The model's triangles on screen in the last frame's view; Front 0 and
    // no mean area without a model.
    uint64_t FrontTriangles;
    double MeanTriangleArea;
    std::string EmptyReason; // empty: something was drawn (or no model)
    zvjson::Json Subsets;    // --by-subset: the "subsets" array; null: none
    // --bare: the crop in the frame's pixels (x, y, width, height); width 0
    // when nothing was shaded (and no file written).
    int BareBounds[4];
};

// Derived figures; null (no quad was shaded) when there is nothing to divide.
std::string CaptureJson(const CaptureOptions& options, const CaptureStatistics& stats);

// The exit status of a run that wrote its picture and statistics without the
// model (1 is a failure, 2 bad options).
inline constexpr int CaptureExitModelNotLoaded = 3;

// Runs start-up, input, frames and output. Returns the process exit code and
// prints a one-line reason on failure.
int RunCapture(const CaptureOptions& options);
