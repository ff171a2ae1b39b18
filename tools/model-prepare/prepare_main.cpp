// zivivev-prepare MODEL FOLDER [CONVERTER OPTIONS]: the model made ready in
// FOLDER/media/hebe.sdkmesh with its textures, where the program finds it
// when started in FOLDER.
#include "tools/model-prepare/model_prepare.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) == "--help") {
        std::fputs("usage: zivivev-prepare MODEL FOLDER [CONVERTER OPTIONS]\n"
                   "Puts MODEL (an .sdkmesh as it is, any other format converted, centred and\n"
                   "9 units across unless the options say otherwise) into FOLDER/media as\n"
                   "hebe.sdkmesh, with its textures.\n",
                   argc < 3 ? stderr : stdout);
        return argc < 3 ? 2 : 0;
    }
    const std::filesystem::path media = std::filesystem::path(argv[2]) / "media";
    std::string error, sdkmesh, output;
    if (!zvprepare::PrepareModel(argv[1], media.string(),
                                 std::vector<std::string>(argv + 3, argv + argc), sdkmesh, error,
                                 &output)) {
        std::fprintf(stderr, "zivivev-prepare: %s\n", error.c_str());
        return 1;
    }
    std::error_code ec;
    const std::filesystem::path target = media / "hebe.sdkmesh";
    if (std::filesystem::path(sdkmesh).parent_path() == media) {
        // Converted here: the file only takes the name the program looks for.
        std::filesystem::rename(sdkmesh, target, ec);
        if (ec) {
            std::fprintf(stderr, "zivivev-prepare: %s: %s\n", target.c_str(), ec.message().c_str());
            return 1;
        }
    } else if (!zvprepare::StageModel(sdkmesh, media.string(), "hebe.sdkmesh", error)) {
        std::fprintf(stderr, "zivivev-prepare: %s\n", error.c_str());
        return 1;
    }
    std::fputs(output.c_str(), stdout);
    return 0;
}
