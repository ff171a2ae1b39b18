// Arbitrary UTF-16 names through the media search: it must never write past
// the destination, whatever the name's length or content.
#include "mesh/media_search.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<WCHAR> name(size / 2 + 1, 0);
    if (size >= 2) std::memcpy(name.data(), data, (size / 2) * 2);
    WCHAR guard[MAX_PATH + 16];
    std::memset(guard, 0x5A, sizeof(guard));
    HRESULT hr = FindMediaFile(guard, name.data());
    if (FAILED(hr) && hr != E_INVALIDARG && hr != MediaNotFound) __builtin_trap();
    for (int i = MAX_PATH; i < MAX_PATH + 16; ++i)
        if (guard[i] != 0x5A5A) __builtin_trap();
    if (hr != E_INVALIDARG) {
        bool terminated = false;
        for (int i = 0; i < MAX_PATH; ++i)
            if (guard[i] == 0) terminated = true;
        if (!terminated) __builtin_trap();
    }
    return 0;
}
