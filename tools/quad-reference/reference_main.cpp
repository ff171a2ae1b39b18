// zivivev-reference: the quad statistics of a model's start view, computed on
// the CPU, printed as the capture tool prints the GPU's.
#include "tools/cli/command_line.h"
#include "tools/quad-reference/quad_reference.h"
#include "tools/quad-reference/sdkmesh_input.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

// Exits with 0 once the JSON is printed, 1 when the model can't be opened or loaded, 2 when the
// sampling options contradict each other, or with whatever code the option parser hands back. Its
// own error messages go to stderr, which keeps them out of the JSON on stdout.
int main(int argc, char** argv) {
    std::string modelPath = "media/hebe.sdkmesh";
    int width = 1024, height = 1024;
    quadref::ClipRules clipping = quadref::ClipRules::Direct3D;
    CLI::App app("Prints one JSON object with the quad statistics of the model's start view\n"
                 "(default model media/hebe.sdkmesh, default size 1024x1024); with several\n"
                 "subsets also \"subset_counters\", the counters of each subset record.",
                 "zivivev-reference");
    zvcli::Configure(app, 21);
    zvcli::AddSize(app, width, height, "the frame's size (default 1024x1024)", 1);
    // The callback compares with "direct3d" alone, so any other string it receives selects
    // ViewVolume; a third choice would need a branch of its own.
    zvcli::AddChoice(
        app, "--clip", {"direct3d", "view-volume"},
        [&](const std::string& rules) {
            clipping = rules == "direct3d" ? quadref::ClipRules::Direct3D
                                           : quadref::ClipRules::ViewVolume;
        },
        "direct3d: only the near and far planes split triangles\n"
        "(default); view-volume: the screen's edges split them\n"
        "too, as Mesa's CPU driver does");
    quadref::Sampling sampling;
    // Whatever string arrives, Samples ends up as 1 or 4, the two values Sampling allows.
    zvcli::AddChoice(
        app, "--msaa", {"1", "4"},
        [&](const std::string& samples) { sampling.Samples = samples == "4" ? 4 : 1; },
        "samples per pixel, at the standard positions (default 1)");
    zvcli::AddChoice(
        app, "--shading", {"pixel", "sample"},
        [&](const std::string& shading) { sampling.PerSample = shading == "sample"; },
        "shaded once per pixel (default) or per sample (--msaa 4)");
    // After "--" even a name that starts with '-'.
    app.add_option("MODEL.sdkmesh", modelPath, "the model (default media/hebe.sdkmesh)")
        ->type_name("");
    // The options write into locals captured by reference, so they must all be registered before
    // this call and the locals read only after it.
    if (const std::optional<int> exit = zvcli::Parse(app, argc, argv)) return *exit;

    // Checked after parsing because the two options may come in either order.
    if (sampling.PerSample && sampling.Samples != 4) {
        std::fprintf(stderr, "zivivev-reference: --shading sample needs --msaa 4\n");
        return 2;
    }
    std::ifstream in(modelPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "zivivev-reference: cannot open '%s'\n", modelPath.c_str());
        return 1;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    quadref::Model model;
    D3DXVECTOR3 center;
    // Textures beside the model, as the program finds them.
    const size_t slash = modelPath.find_last_of('/');
    // A bare file name has no slash and takes its textures from "."; "media/hebe.sdkmesh" takes
    // them from "media".
    HRESULT hr = quadref::ModelFromSdkMesh(
        file, &model, &center, slash == std::string::npos ? "." : modelPath.substr(0, slash));
    if (FAILED(hr)) {
        std::fprintf(stderr, "zivivev-reference: '%s' is not a model that loads (0x%08X)\n",
                     modelPath.c_str(), unsigned(hr));
        return 1;
    }
    // The projection and the rasteriser must get the same size, or the image would not fit the
    // viewport.
    quadref::Statistics stats =
        quadref::ComputeStatistics(model, quadref::StartView(center),
                                   quadref::FixedProjection(unsigned(width), unsigned(height)),
                                   unsigned(width), unsigned(height), clipping, sampling);
    std::printf("%s\n", quadref::ToJson(stats).c_str());
    return 0;
}
