#include "tools/zivivev-sweep/model_source.h"

#include "mesh/media_search.h"
#include "platform/win32/win32_host.h"
#include "render/renderer.h"

#include "tools/model-prepare/model_prepare.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string Hex(HRESULT hr) {
    char text[32];
    std::snprintf(text, sizeof text, "HRESULT 0x%08X", static_cast<unsigned>(hr));
    return text;
}

} // namespace

const char* ModelLoadFailure(HRESULT hr) {
    if (hr == MediaNotFound) return "not found";
    if (hr == E_OUTOFMEMORY) return "out of memory";
    if (hr == E_NOINTERFACE) return "unsupported format version";
    return "not a valid SDKMESH file";
}

bool FindModel(const std::string& modelFile, ModelSource& source, std::string& error,
               const std::vector<std::string>& converterOptions) {
    WCHAR found[MAX_PATH];
    std::string shown;
    if (modelFile.empty()) {
        source.Name = ModelFileNameAnsi;
        shown = ModelFileNameAnsi;
        if (FAILED(FindMediaFile(found, ModelFileName))) {
            error = std::string("model ") + ModelFileNameAnsi +
                    " not found near the current directory or the program";
            return false;
        }
    } else {
        const fs::path given = modelFile;
        source.Name = given.filename().string();
        shown = modelFile;
        std::error_code ec;
        if (!fs::is_regular_file(given, ec)) {
            error =
                "model " + shown + ": " + (fs::exists(given, ec) ? "not a file" : "no such file");
            return false;
        }
        // Any other format than SDKMESH is converted into a folder of our own
        // with the default model's fit, as the capture tool and run.sh do; an
        // .sdkmesh the program cannot name as it is is copied there.
        if (!source.WorkFolder.Make({}, "zivivev-sweep", error)) return false;
        std::string sdkmesh, output;
        if (!zvprepare::PrepareModel(modelFile, source.WorkFolder.Path(), converterOptions, sdkmesh,
                                     error, &output))
            return false;
        std::fputs(output.c_str(), stderr);
        // Absolute, so that the media search takes exactly this file.
        source.Path = win32host::FromHostPath(fs::absolute(sdkmesh).lexically_normal().string());
        if (source.Path.size() >= MAX_PATH) {
            error = "model " + shown + ": path longer than the program takes";
            return false;
        }
        std::copy(source.Path.begin(), source.Path.end(), found);
        found[source.Path.size()] = 0;
    }

    std::vector<uint8_t> bytes;
    if (!ReadModelFile(found, bytes)) {
        error = "model " + shown + ": cannot be read";
        return false;
    }
    // The loader's own checks, without a device. It copies the description
    // part, so the bytes keep the file's offsets for the geometry.
    CSdkMesh check;
    const HRESULT hr =
        check.LoadFromMemory(nullptr, nullptr, bytes.data(), static_cast<UINT>(bytes.size()), false,
                             true, nullptr, nullptr);
    if (FAILED(hr)) {
        error = "model " + shown + " does not load: " + ModelLoadFailure(hr) + " (" + Hex(hr) + ")";
        return false;
    }
    if (check.Header->MeshCount == 0) {
        error = "model " + shown + " has no mesh";
        return false;
    }
    if (!ReadModelGeometry(bytes, check, source.Geometry, error)) {
        error = "model " + shown + ": " + error;
        return false;
    }
    if (source.Geometry.DrawnIndices().empty()) {
        error = "model " + shown + " has no triangle to draw";
        return false;
    }
    return true;
}
