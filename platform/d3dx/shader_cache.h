// The compiled-shader cache on disk: one file per compilation key under
// $XDG_CACHE_HOME/zivivev/ (~/.cache/zivivev/ when unset), so that a start
// with unchanged shaders skips the compiler. ZIVIVEV_SHADER_CACHE=0 turns it
// off.
//
// The cache never decides whether a compilation works: a missing, damaged or
// foreign entry is a miss, and a location that cannot be written costs one
// line on standard error (once per location and process), never the result.
// Entries are written under a temporary name and renamed into place, so a
// reader sees either no entry or a whole one.
#pragma once

#include "platform/d3dx/shader_cache_entry.h"

#include <string>

namespace shadercache {

// The cache folder, or "" when the cache is off or no location is known.
// Read from the environment on each call.
std::string Folder();

// The entry stored under key in folder; false on a miss (no entry, or one
// that does not decode).
bool Load(const std::string& folder, const Digest& key, Entry* out);

// Stores the entry under key in folder, creating the folder when needed.
void Store(const std::string& folder, const Digest& key, const Entry& entry);

// The entry's file name in folder.
std::string EntryPath(const std::string& folder, const Digest& key);

} // namespace shadercache
