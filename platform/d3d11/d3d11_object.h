// The COM-style base of every object of the Direct3D 11 layer: reference
// counts, the live-object registry and creation numbers for the trace.
#pragma once

#include "platform/d3d11/d3d11.h"

#include <atomic>
#include <string>

namespace d3d11impl {

class DeviceImpl;

// Every live object is registered under its interface pointer.
class Tracked {
  public:
    virtual std::string Describe() const = 0;
    uint64_t CreationNumber() const { return number_; }

  protected:
    Tracked() = default;
    void Register(const void* self);
    void Unregister(const void* self);
    virtual ~Tracked() = default;

  private:
    uint64_t number_ = 0;
};

// A device child. Public references keep the device alive; private ones
// (the immediate context's bindings) keep only the object itself, so that
// releasing a device with objects still bound does not leak it.
template <class Iface> class Child : public Iface, public Tracked {
  public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER_VALUE;
        if (riid == IID_IUnknown || riid == IID_ID3D11DeviceChild || Implements(riid)) {
            AddRef();
            *object = static_cast<Iface*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // A public reference taken again after all were gone (GetResource on a
    // view) takes the device reference again too.
    ULONG AddRef() override {
        ULONG now = ++refs_;
        if (now == 1) AcquireDevice();
        return now;
    }
    ULONG Release() override;
    void GetDevice(ID3D11Device** device) override;

    void AddPrivate() { ++private_; }
    void ReleasePrivate() {
        if (--private_ == 0 && refs_ == 0) delete this;
    }
    ULONG Refs() const { return refs_; }
    DeviceImpl* Owner() const { return device_; }

  protected:
    explicit Child(DeviceImpl* device);
    void AcquireDevice();
    virtual ~Child() { Unregister(static_cast<Iface*>(this)); }
    virtual bool Implements(REFIID riid) const = 0;
    // Registers the object; called by the creator once it is complete.
  public:
    void Publish() { Register(static_cast<Iface*>(this)); }

  protected:
    static constexpr HRESULT E_POINTER_VALUE = (HRESULT)0x80004003L;
    DeviceImpl* device_;

  private:
    std::atomic<ULONG> refs_{1};
    std::atomic<ULONG> private_{0};
};

// Private-reference holder for bindings.
template <class T> void Bind(T*& slot, T* value) {
    if (slot == value) return;
    if (value) value->AddPrivate();
    T* old = slot;
    slot = value;
    if (old) old->ReleasePrivate();
}

} // namespace d3d11impl
