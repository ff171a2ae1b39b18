// The converter's options, shared by the converter and the tools that pass
// them on to it (zivivev-prepare), so that a bad one is refused by either
// before any work.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <utility>
#include <vector>

namespace objconvert {

struct ConvertOptions {
    float RotateY = 0, RotateX = 0;
    float Fit = 0;            // 0: positions kept as they are
    float Simplify = 1;       // the share of triangles kept
    float ImportTimeout = 60; // seconds
    char Up = 0;              // 'y' or 'z'; 0: what the file declares
    std::string AlphaTest;    // auto, off or a cutoff; empty: auto
    std::string TwoSided;     // auto or off; empty: auto
    std::string ReportPath;   // --report; empty: none
};

// Adds every option of the converter but the file names.
void AddConvertOptions(CLI::App& app, ConvertOptions& options);

// --alpha-test auto|off|CUTOFF and --two-sided auto|off, as given, for the
// converter and the tools that pass them on to it.
std::pair<CLI::Option*, CLI::Option*> AddMaterialOptions(CLI::App& app, std::string& alphaTest,
                                                         std::string& twoSided,
                                                         const std::string& alphaDescription,
                                                         const std::string& twoSidedDescription);

// The converter options given on app's command line, as they were written,
// to pass on to the converter.
std::vector<std::string> GivenConvertOptions(const CLI::App& app);

} // namespace objconvert
