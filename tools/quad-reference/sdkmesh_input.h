// The reference's model from SDKMESH bytes, loaded with CSdkMesh (no device)
// and walked as the renderer draws it: every mesh, its first vertex stream's
// positions, its index buffer and its subsets in list order.
#pragma once

#include "tools/quad-reference/quad_reference.h"
#include "platform/win32/win32.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quadref {

// On success fills model and the BoundsCenter of the first mesh (the start
// view looks at it). Fails with the loader's result, or E_INVALIDARG when a
// draw would read outside the file. Texture coordinates come from bytes 12
// to 19 of each vertex (stride 20 or more), each subset's material from its
// modes; with textureFolder, an alpha-tested material's TextureFile0 is read
// from there (our image loader; a texture it cannot read gives alpha 1, as
// the program draws it).
HRESULT ModelFromSdkMesh(const std::vector<uint8_t>& file, Model* model, D3DXVECTOR3* center,
                         const std::string& textureFolder = {});

// The view the program starts with: 16 units in front of center along -z,
// looking along +z, y up.
D3DXMATRIX StartView(const D3DXVECTOR3& center);

} // namespace quadref
