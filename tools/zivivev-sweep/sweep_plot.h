// The sweep's plot: gnuplot (pngcairo) drawing quad efficiency against mean
// triangle area or camera distance, one curve per level of detail,
// overshading on the second axis, the advice's target and switch points
// marked. Text from outside (the model's name, the file names) reaches
// gnuplot only as its script arguments, never as script text.
#pragma once

#include "tools/zivivev-sweep/lod_advice.h"

#include <string>
#include <vector>

struct PlotRequest {
    std::string PngFile;
    std::string Model;
    int Width = 0, Height = 0;
    bool DistanceAxis = false;      // else mean triangle area
    std::vector<LevelCurve> Curves; // a curve per level and mode
    std::vector<LodAdvice> Advice;  // one per mode
};

// The gnuplot script for request. It reads the picture's file name, the
// data file's and the model's name from ARG1, ARG2 and ARG3.
std::string PlotScript(const PlotRequest& request);
// Its data: one block per curve (distance, mean area, efficiency,
// overshading; empty where undefined), blocks apart by two blank lines.
std::string PlotData(const PlotRequest& request);

enum class PlotResult { Drawn, NoGnuplot, Failed };

// Runs gnuplot. The picture is written under a temporary name and renamed
// into place when gnuplot succeeded, so a failure leaves an earlier one. On
// NoGnuplot or Failed, reason says why in one line (gnuplot's first
// complaint when it ran and failed).
PlotResult DrawPlot(const PlotRequest& request, std::string& reason);
