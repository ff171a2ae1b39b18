// The material step of the model load: every material's up to three texture
// views, from the shared texture cache in one batch, with failures marked so
// that draws skip them and Unload leaves them alone.
#include "mesh/sdk_mesh.h"
#include "mesh/texture_cache.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct TextureSlot {
    const char* Name;
    Ref64<ID3D11ShaderResourceView>* View;
    bool Srgb; // only the first texture is colour data
};

} // namespace

void CSdkMesh::LoadMaterialTextures(ID3D11Device* device, MaterialRecord* materials,
                                    UINT materialCount, const ResourceHooks11* hooks) {
    // Every texture of the model is asked for in one batch, so that distinct
    // files decode in parallel; the paths live until the batch is done.
    std::vector<TextureViewRequest> requests;
    std::vector<std::array<WCHAR, MAX_PATH>> paths;
    std::vector<Ref64<ID3D11ShaderResourceView>*> fields;
    for (UINT i = 0; i < materialCount; ++i) {
        MaterialRecord& m = materials[i];
        m.LegacyTexture0.Set(nullptr);
        m.LegacyTexture1.Set(nullptr);
        m.LegacyTexture2.Set(nullptr);
        m.TextureView0.Set(nullptr);
        m.TextureView1.Set(nullptr);
        m.TextureView2.Set(nullptr);
        // Without a device only the file bytes in the reference fields go.
        if (device == nullptr) continue;
        const TextureSlot slots[3] = {{m.TextureFile0, &m.TextureView0, true},
                                      {m.TextureFile1, &m.TextureView1, false},
                                      {m.TextureFile2, &m.TextureView2, false}};

        if (hooks && hooks->CreateTextureHook) {
            for (const TextureSlot& slot : slots)
                if (slot.Name[0] != 0)
                    hooks->CreateTextureHook(device, slot.Name, slot.View->Address(),
                                             hooks->HookContext);
            continue;
        }

        for (const TextureSlot& slot : slots) {
            if (slot.Name[0] == 0) continue;
            // The name is bounded by its field even if it were not terminated.
            const int nameLength = int(strnlen(slot.Name, TextureNameBytes));
            char path[MAX_PATH];
            const int length =
                std::snprintf(path, sizeof path, "%s%.*s", ModelFolderAnsi, nameLength, slot.Name);
            // A folder and name longer than 259 characters would be cut into
            // a path naming some other file: the texture counts as failed
            // without a request.
            if (length < 0 || length >= MAX_PATH) {
                slot.View->Set(FailedResource<ID3D11ShaderResourceView>());
                continue;
            }
            std::array<WCHAR, MAX_PATH> widePath{};
            if (MultiByteToWideChar(CP_ACP, 0, path, -1, widePath.data(), MAX_PATH) == 0) {
                slot.View->Set(FailedResource<ID3D11ShaderResourceView>());
                continue;
            }
            widePath[MAX_PATH - 1] = 0;
            paths.push_back(widePath);
            fields.push_back(slot.View);
            requests.push_back({nullptr, slot.Srgb, slot.View->Address(), E_FAIL});
        }
    }
    if (requests.empty()) return;
    for (size_t r = 0; r < requests.size(); ++r)
        requests[r].FileName = paths[r].data();

    ID3D11DeviceContext* context = nullptr;
    device->GetImmediateContext(&context);
    GetTextureCache().AcquireTextureViews(context, device, requests.data(), int(requests.size()));
    if (context) context->Release();
    for (size_t r = 0; r < requests.size(); ++r)
        if (FAILED(requests[r].Result)) fields[r]->Set(FailedResource<ID3D11ShaderResourceView>());
}
