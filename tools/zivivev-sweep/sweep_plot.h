// The sweep's plot: gnuplot (pngcairo) drawing quad efficiency against mean
// triangle area from the CSV, one curve per level of detail, overshading on
// the second axis.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PlotCurve {
    double Lod = 1.0;
    uint64_t Triangles = 0;
    size_t FirstRow = 0, RowCount = 0; // data rows of the CSV, counted from 0
    bool HasPoints = false;            // some row drew something
};

struct PlotRequest {
    std::string CsvFile, PngFile;
    std::string Model;
    int Width = 0, Height = 0;
    std::vector<PlotCurve> Curves;
};

// The gnuplot script for request.
std::string PlotScript(const PlotRequest& request);

enum class PlotResult { Drawn, NoGnuplot, Failed };

// Runs gnuplot on the script. On NoGnuplot or Failed, reason says why in one
// line (gnuplot's first complaint when it ran and failed).
PlotResult DrawPlot(const PlotRequest& request, std::string& reason);
