// ID3D10Blob: a reference-counted byte buffer, the currency of shader
// compilation (code and error text).
#include "platform/d3dx/d3dx11.h"

#include <atomic>
#include <new>

namespace {

class Blob final : public ID3D10Blob {
  public:
    Blob(uint8_t* bytes, SIZE_T size) : bytes_(bytes), size_(size) {}

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ID3D10Blob) {
            AddRef();
            *object = static_cast<ID3D10Blob*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    void* GetBufferPointer() override { return bytes_; }
    SIZE_T GetBufferSize() override { return size_; }

  private:
    ~Blob() { delete[] bytes_; }

    uint8_t* bytes_;
    SIZE_T size_;
    std::atomic<ULONG> refs_{1};
};

} // namespace

HRESULT D3DCreateBlob(SIZE_T size, ID3D10Blob** blob) {
    if (!blob) return E_INVALIDARG;
    *blob = nullptr;
    // One spare byte so an empty blob still has a valid pointer; the bytes
    // start zeroed so nothing stale leaks out of an unfilled blob.
    if (size + 1 == 0) return E_OUTOFMEMORY;
    uint8_t* bytes = new (std::nothrow) uint8_t[size + 1]();
    if (!bytes) return E_OUTOFMEMORY;
    Blob* b = new (std::nothrow) Blob(bytes, size);
    if (!b) {
        delete[] bytes;
        return E_OUTOFMEMORY;
    }
    *blob = b;
    return S_OK;
}
