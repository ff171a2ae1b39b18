// zivivev-reference: the quad statistics of a model's start view, computed on
// the CPU, printed as the capture tool prints the GPU's.
#include "tools/quad-reference/quad_reference.h"
#include "tools/quad-reference/sdkmesh_input.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

void Usage(FILE* out) {
    std::fprintf(
        out,
        "usage: zivivev-reference [--size WxH] [--clip direct3d|view-volume] [--msaa 1|4]\n"
        "                         [--shading pixel|sample] [--] [MODEL.sdkmesh]\n"
        "Prints one JSON object with the quad statistics of the model's start view\n"
        "(default model media/hebe.sdkmesh, default size 1024x1024); with several\n"
        "subsets also \"subset_counters\", the counters of each subset record.\n"
        "  --clip direct3d     only the near and far planes split triangles (default)\n"
        "  --clip view-volume  the screen's edges split them too, as Mesa's CPU driver does\n"
        "  --msaa 1|4          samples per pixel, at the standard positions (default 1)\n"
        "  --shading pixel|sample  shaded once per pixel (default) or per sample (--msaa 4)\n");
}

} // namespace

int main(int argc, char** argv) {
    std::string modelPath = "media/hebe.sdkmesh";
    unsigned width = 1024, height = 1024;
    quadref::ClipRules clipping = quadref::ClipRules::Direct3D;
    quadref::Sampling sampling;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            Usage(stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--size") && i + 1 < argc) {
            char tail = 0;
            if (std::sscanf(argv[++i], "%ux%u%c", &width, &height, &tail) != 2 || width == 0 ||
                height == 0 || width > 16384 || height > 16384) {
                std::fprintf(stderr, "zivivev-reference: bad size '%s' (expected WxH)\n", argv[i]);
                return 2;
            }
            continue;
        }
        if (!std::strcmp(argv[i], "--clip") && i + 1 < argc) {
            std::string rules = argv[++i];
            if (rules == "direct3d") {
                clipping = quadref::ClipRules::Direct3D;
            } else if (rules == "view-volume") {
                clipping = quadref::ClipRules::ViewVolume;
            } else {
                std::fprintf(stderr, "zivivev-reference: unknown clipping '%s'\n", rules.c_str());
                return 2;
            }
            continue;
        }
        if (!std::strcmp(argv[i], "--msaa") && i + 1 < argc) {
            std::string samples = argv[++i];
            if (samples != "1" && samples != "4") {
                std::fprintf(stderr, "zivivev-reference: --msaa: '%s' is not 1 or 4\n",
                             samples.c_str());
                return 2;
            }
            sampling.Samples = samples == "4" ? 4 : 1;
            continue;
        }
        if (!std::strcmp(argv[i], "--shading") && i + 1 < argc) {
            std::string shading = argv[++i];
            if (shading != "pixel" && shading != "sample") {
                std::fprintf(stderr, "zivivev-reference: --shading: '%s' is not pixel or sample\n",
                             shading.c_str());
                return 2;
            }
            sampling.PerSample = shading == "sample";
            continue;
        }
        if (!std::strcmp(argv[i], "--")) {
            // The model's name follows, even one that starts with '-'.
            if (i + 1 < argc) modelPath = argv[argc - 1];
            break;
        }
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "zivivev-reference: unknown option '%s'\n", argv[i]);
            Usage(stderr);
            return 2;
        }
        modelPath = argv[i];
    }

    if (sampling.PerSample && sampling.Samples != 4) {
        std::fprintf(stderr, "zivivev-reference: --shading sample needs --msaa 4\n");
        return 2;
    }
    std::ifstream in(modelPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "zivivev-reference: cannot open '%s'\n", modelPath.c_str());
        return 1;
    }
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    quadref::Model model;
    D3DXVECTOR3 center;
    // Textures beside the model, as the program finds them.
    const size_t slash = modelPath.find_last_of('/');
    HRESULT hr = quadref::ModelFromSdkMesh(
        file, &model, &center, slash == std::string::npos ? "." : modelPath.substr(0, slash));
    if (FAILED(hr)) {
        std::fprintf(stderr, "zivivev-reference: '%s' is not a model that loads (0x%08X)\n",
                     modelPath.c_str(), unsigned(hr));
        return 1;
    }
    quadref::Statistics stats = quadref::ComputeStatistics(model, quadref::StartView(center),
                                                           quadref::FixedProjection(width, height),
                                                           width, height, clipping, sampling);
    std::printf("%s\n", quadref::ToJson(stats).c_str());
    return 0;
}
