#include "framework/framework_state.h"

#include <cstdlib>
#include <cstring>
#include <new>

CRITICAL_SECTION FrameworkLock;
BYTE FrameworkLockEnabled = 1;

namespace {

FrameworkState* g_state = nullptr;
bool g_created = false;
void (*g_destroyHook)() = nullptr;

// Runs fn with FrameworkLock held when locking is enabled: the lock guards
// exactly one member access and is never held across another call.
template <class Fn> auto Locked(Fn fn) {
    bool lock = FrameworkLockEnabled != 0;
    if (lock) EnterCriticalSection(&FrameworkLock);
    auto value = fn();
    if (lock) LeaveCriticalSection(&FrameworkLock);
    return value;
}

void DestroyAtExit() { DestroyFrameworkState(g_state); }

} // namespace

FrameworkState* GetFrameworkState() {
    if (g_created) return g_state;
    // Allocation failure propagates (std::bad_alloc) and the creation counts
    // as not done, so a later call tries again.
    auto* state = static_cast<FrameworkState*>(::operator new(sizeof(FrameworkState)));
    g_created = true;
    std::memset(static_cast<void*>(state), 0, sizeof(FrameworkState));
    FrameworkLockEnabled = 1;
    InitializeCriticalSectionAndSpinCount(&FrameworkLock, 1000);
    state->ConvertTexturesToSRGB = true;
    g_state = state;
    std::atexit(DestroyAtExit);
    return g_state;
}

void DestroyFrameworkState(FrameworkState* state) {
    if (!state) return;
    // The framework shutdown has nothing to undo here: the framework made no
    // window, holds no device, installed no keyboard hook and never changed
    // the accessibility key settings.
    DeleteCriticalSection(&FrameworkLock);
    ::operator delete(state);
    if (state == g_state) g_state = nullptr;
    if (g_destroyHook) g_destroyHook();
}

DXGI_FORMAT ToSRGBFormat(DXGI_FORMAT format) {
    if (!ReadConvertTexturesToSRGB()) return format;
    switch (format) {
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UINT:
    case DXGI_FORMAT_R8G8B8A8_SNORM:
    case DXGI_FORMAT_R8G8B8A8_SINT:
        return DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
    case DXGI_FORMAT_BC1_TYPELESS:
    case DXGI_FORMAT_BC1_UNORM:
        return DXGI_FORMAT_BC1_UNORM_SRGB;
    case DXGI_FORMAT_BC2_TYPELESS:
    case DXGI_FORMAT_BC2_UNORM:
        return DXGI_FORMAT_BC2_UNORM_SRGB;
    case DXGI_FORMAT_BC3_TYPELESS:
    case DXGI_FORMAT_BC3_UNORM:
        return DXGI_FORMAT_BC3_UNORM_SRGB;
    default:
        return format;
    }
}

DeviceConfigRecord* CopyDeviceConfig(DeviceConfigRecord* buffer) {
    FrameworkState* state = GetFrameworkState();
    DeviceConfigRecord* config =
        state ? Locked([state] { return state->DeviceConfig; }) : nullptr;
    if (config)
        *buffer = *config;
    else
        std::memset(static_cast<void*>(buffer), 0, sizeof(*buffer));
    return buffer;
}

// After the exit-time destruction the state is gone for good; a late reader
// gets the zero value instead of a dangling record.
bool ReadConvertTexturesToSRGB() {
    FrameworkState* state = GetFrameworkState();
    if (!state) return false;
    return Locked([state] { return state->ConvertTexturesToSRGB; });
}

double ReadAppTimeSeconds() {
    FrameworkState* state = GetFrameworkState();
    if (!state) return 0.0;
    return Locked([state] { return state->AppTimeSeconds; });
}

bool FrameworkStateExists() { return g_state != nullptr; }

void SetFrameworkDestroyHook(void (*hook)()) { g_destroyHook = hook; }
