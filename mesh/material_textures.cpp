// PLACEHOLDER until the texture cache lands: gives every material null views
// and loads no texture. The real step replaces this file.
#include "mesh/sdk_mesh.h"

void CSdkMesh::LoadMaterialTextures(ID3D11Device* device, MaterialRecord* materials,
                                    UINT materialCount, const ResourceHooks11* hooks) {
    for (UINT i = 0; i < materialCount; ++i) {
        MaterialRecord& m = materials[i];
        m.LegacyTexture0.Set(nullptr);
        m.LegacyTexture1.Set(nullptr);
        m.LegacyTexture2.Set(nullptr);
        m.TextureView0.Set(nullptr);
        m.TextureView1.Set(nullptr);
        m.TextureView2.Set(nullptr);
    }
}
