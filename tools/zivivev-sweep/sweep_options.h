// The sweep's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

// One multisampling mode of the sweep: samples (1 or 4), shaded per pixel or
// per sample.
struct SweepMode {
    int Samples = 1;
    bool PerSample = false;
    bool operator==(const SweepMode&) const = default;
};

struct SweepOptions {
    int Width = 1024;
    int Height = 1024;
    double Near = 4.0;
    double Far = 256.0;
    int Steps = 25;
    std::vector<double> Lods = {1.0};
    double Target = 0.5; // the quad efficiency the level-of-detail advice keeps
    // The camera's orbit about the bounds centre, in degrees: up (90: from
    // above), then around the vertical axis.
    double RotateX = 0.0, RotateY = 0.0;
    enum class Axis { Area, Distance } PlotX = Axis::Area;
    std::string ModelFile; // empty: the program's own model search
    std::string Up;        // --up for the conversion of ModelFile: "y", "z" or empty
    std::string AlphaTest; // --alpha-test for it: "auto", "off", a cutoff or empty
    std::string TwoSided;  // --two-sided for it: "auto", "off" or empty
    std::string CsvFile;   // empty: none
    std::string PlotFile;  // empty: none
    bool Json = false;
    int Jobs = 1;          // worker processes, each with a device of its own
    bool BySubset = false; // a row per subset besides each frame's row
    // --msaa and --shading: every valid combination of the two lists, in
    // their order (one sample is shaded per pixel alone).
    std::vector<SweepMode> Modes = {SweepMode{}};
};

// Parses argv into options. An exit status when the sweep should not run:
// 0 after --help, 2 after a bad option (one line on stderr says which).
std::optional<int> ParseSweepOptions(int argc, char** argv, SweepOptions& options);

// The camera distances of the sweep: geometric from Near to Far in Steps.
std::vector<double> SweepDistances(const SweepOptions& options);
