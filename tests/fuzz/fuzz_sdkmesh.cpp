// SDKMESH bytes straight into the loader, without a device: both the copying
// and the adopting path, then the queries that walk the loaded tables.
#include "mesh/sdk_mesh.h"

#include <cstring>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (64u << 20)) return 0;
    for (bool copy : {true, false}) {
        BYTE* block = new BYTE[size ? size : 1];
        if (size) std::memcpy(block, data, size);
        CSdkMesh mesh;
        HRESULT hr = mesh.LoadFromMemory(nullptr, nullptr, block, (UINT)size, false, copy,
                                         nullptr, nullptr);
        if (SUCCEEDED(hr)) {
            (void)mesh.PendingBufferCount();
            (void)mesh.PendingResourceCount();
            (void)mesh.FindFrameByName("frame");
        }
        mesh.Unload();
        // An adopted block belongs to the model once the load succeeded.
        if (copy || FAILED(hr)) delete[] block;
    }
    return 0;
}
