// Every path here lives in a MAX_PATH buffer. A candidate, resolved folder or
// executable path that would not fit (terminator included) is skipped: the
// search goes on with the next candidate, never truncates a path and never
// writes past a buffer.
#include "mesh/media_search.h"

namespace {

bool Exists(const WCHAR* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// Formats into a MAX_PATH buffer; false when the result does not fit.
template <class... Args> bool Format(WCHAR* out, const WCHAR* format, Args... args) {
    return swprintf_s(out, MAX_PATH, format, args...) >= 0;
}

bool Copy(WCHAR* out, const WCHAR* text) { return wcscpy_s(out, MAX_PATH, text) == 0; }

// The executable's folder and base name. False when its path does not fit in
// MAX_PATH: then no candidate is built from it.
bool ExecutableFolderAndBase(WCHAR* folder, WCHAR* base) {
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    path[MAX_PATH - 1] = 0;
    if (length == 0 || length >= MAX_PATH) return false;

    int lastSlash = -1;
    for (int i = 0; path[i]; ++i)
        if (path[i] == u'\\') lastSlash = i;
    Copy(folder, path);
    base[0] = 0;
    if (lastSlash < 0) return true; // the folder is the whole path, no base name
    folder[lastSlash] = 0;
    Copy(base, path + lastSlash + 1);
    int lastDot = -1;
    for (int i = 0; base[i]; ++i)
        if (base[i] == u'.') lastDot = i;
    if (lastDot >= 0) base[lastDot] = 0;
    return true;
}

} // namespace

bool SearchNearbyFolders(WCHAR* destination, const WCHAR* name, const WCHAR* exeFolder,
                         const WCHAR* exeBaseName) {
    if (Copy(destination, name) && Exists(destination)) return true;
    if (Format(destination, TEXT("..\\%s"), name) && Exists(destination)) return true;
    if (Format(destination, TEXT("..\\..\\%s"), name) && Exists(destination)) return true;
    if (!exeFolder) return false;
    if (Format(destination, TEXT("%s\\%s"), exeFolder, name) && Exists(destination)) return true;
    if (Format(destination, TEXT("%s\\..\\%s"), exeFolder, name) && Exists(destination))
        return true;
    if (Format(destination, TEXT("%s\\..\\..\\%s"), exeFolder, name) && Exists(destination))
        return true;
    if (Format(destination, TEXT("%s\\..\\%s\\%s"), exeFolder, exeBaseName, name) &&
        Exists(destination))
        return true;
    if (Format(destination, TEXT("%s\\..\\..\\%s\\%s"), exeFolder, exeBaseName, name) &&
        Exists(destination))
        return true;
    return false;
}

bool WalkUpFolders(const WCHAR* startFolder, const WCHAR* leaf, WCHAR* destination) {
    WCHAR folder[MAX_PATH];
    WCHAR scratch[MAX_PATH];
    WCHAR* lastComponent = nullptr;
    DWORD length = GetFullPathNameW(startFolder, MAX_PATH, folder, &lastComponent);
    while (length != 0 && length < MAX_PATH) {
        // No last component: a root, which the walk never probes.
        if (!lastComponent || !*lastComponent) return false;
        if (Format(scratch, TEXT("%s\\%s"), folder, leaf) && Exists(scratch)) {
            Copy(destination, scratch);
            return true;
        }
        if (!Format(scratch, TEXT("%s\\.."), folder)) return false;
        lastComponent = nullptr;
        length = GetFullPathNameW(scratch, MAX_PATH, folder, &lastComponent);
    }
    return false;
}

HRESULT FindMediaFile(WCHAR* destination, const WCHAR* name) {
    if (!name || !name[0] || !destination) return E_INVALIDARG;

    WCHAR exeFolder[MAX_PATH];
    WCHAR exeBase[MAX_PATH] = {};
    const bool haveExe = ExecutableFolderAndBase(exeFolder, exeBase);
    const WCHAR* folder = haveExe ? exeFolder : nullptr;

    if (SearchNearbyFolders(destination, name, folder, exeBase)) return S_OK;

    WCHAR mediaName[MAX_PATH];
    const bool haveMediaName = Format(mediaName, TEXT("media\\%s"), name);
    if (haveMediaName && SearchNearbyFolders(destination, mediaName, folder, exeBase))
        return S_OK;

    if (WalkUpFolders(TEXT("."), name, destination)) return S_OK;
    if (haveExe && WalkUpFolders(exeFolder, name, destination)) return S_OK;
    if (haveMediaName) {
        if (WalkUpFolders(TEXT("."), mediaName, destination)) return S_OK;
        if (haveExe && WalkUpFolders(exeFolder, mediaName, destination)) return S_OK;
    }

    // The name itself may be too long for the destination: then it holds as
    // much of the name as fits, still terminated.
    if (!Copy(destination, name)) {
        for (int i = 0; i < MAX_PATH - 1; ++i) destination[i] = name[i];
        destination[MAX_PATH - 1] = 0;
    }
    return MediaNotFound;
}
