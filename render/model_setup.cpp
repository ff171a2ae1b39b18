// Stage 9 of start-up: the model load and the camera pointed at it.
#include "render/renderer.h"

#include "camera/model_viewer_camera.h"
#include "mesh/media_search.h"
#include "mesh/sdk_mesh.h"

#include <bit>
#include <cstdio>

namespace {

const char* LoadFailureReason(HRESULT hr) {
    if (hr == MediaNotFound) return "not found";
    if (hr == E_OUTOFMEMORY) return "out of memory";
    if (hr == E_NOINTERFACE) return "rejected: unsupported format version";
    if (hr == ModelFolderTooLong) return "its folder's path is longer than 259 bytes as UTF-8";
    return "rejected: not a valid model file";
}

} // namespace

std::basic_string<WCHAR> ModelFileOverride;

void LoadModelAndSetUpCamera() {
    const WCHAR* file = ModelFileOverride.empty() ? ModelFileName : ModelFileOverride.c_str();
    const HRESULT hr =
        Model.LoadFromFile(RendererState.Device, nullptr, file, false, nullptr, nullptr);
    CreateMaterialObjects(); // a failure is reported there; the model is still drawn

    // A tool's model is named as the user gave it, not as the program's own.
    char overrideName[3 * MAX_PATH] = {};
    const char* shownName = ModelFileNameAnsi;
    if (!ModelFileOverride.empty() &&
        WideCharToMultiByte(CP_UTF8, 0, ModelFileOverride.c_str(), -1, overrideName,
                            sizeof overrideName, nullptr, nullptr) != 0)
        shownName = overrideName;
#ifndef _WIN32
    // The path is in Windows form inside the program; the user gave a host path.
    for (char* c = overrideName; *c != 0; ++c)
        if (*c == '\\') *c = '/';
#endif

    // Without a model (or with one that has no mesh) there is no first mesh
    // to aim at: the camera looks at the origin and the frame draws nothing.
    D3DXVECTOR3 center(0.0f, 0.0f, 0.0f);
    if (Model.Header != nullptr && Model.Header->MeshCount > 0) {
        const float* c = Model.Meshes[0].BoundsCenter;
        center = D3DXVECTOR3(c[0], c[1], c[2]);
    } else if (FAILED(hr)) {
        std::fprintf(stderr, "zivivev: model %s not loaded: %s (HRESULT 0x%08X)\n",
                     shownName, LoadFailureReason(hr), static_cast<unsigned>(hr));
    } else {
        std::fprintf(stderr, "zivivev: model %s has no mesh: nothing to draw\n", shownName);
    }

    const float aspect = static_cast<float>(ClientWidth) / static_cast<float>(ClientHeight);
    Camera.SetProjection(std::bit_cast<float>(0x3F490FDBu), aspect,
                         std::bit_cast<float>(0x3DCCCCCDu), std::bit_cast<float>(0x459C4000u));
    Camera.SetWindowSize(static_cast<int32_t>(ClientWidth), static_cast<int32_t>(ClientHeight));
    // Left or right button orbits, the wheel zooms, nothing turns the model.
    Camera.SetMouseButtonRoles(0, MouseWheel, MouseLeftButton | MouseRightButton);
    const D3DXVECTOR3 eye(center.x, center.y, center.z - 16.0f);
    Camera.SetView(eye, center);
}
