// Finds a data file by name near the current directory and the executable.
#pragma once

#include "platform/windows.h"

// A data file that cannot be found or opened.
#define MediaNotFound ((HRESULT)0x80040903L)

// destination: MAX_PATH wide characters. S_OK with the path at which the file
// exists; E_INVALIDARG for a null or empty name or a null destination
// (destination untouched); MediaNotFound with the name copied into
// destination when no candidate exists.
HRESULT FindMediaFile(WCHAR* destination, const WCHAR* name);

// The two passes of the search, exposed for tests.
bool SearchNearbyFolders(WCHAR* destination, const WCHAR* name, const WCHAR* exeFolder,
                         const WCHAR* exeBaseName);
bool WalkUpFolders(const WCHAR* startFolder, const WCHAR* leaf, WCHAR* destination);
