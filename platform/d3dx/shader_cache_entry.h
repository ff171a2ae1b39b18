// One entry of the compiled-shader cache as bytes on disk: what a successful
// compilation returned (the code blob and its warnings), under a header that
// names the entry's key and carries a checksum over the rest.
#pragma once

#include "platform/d3dx/content_hash.h"

#include <cstdint>
#include <string>
#include <vector>

namespace shadercache {

using contenthash::Digest;

struct Entry {
    std::string Messages;      // the error blob's text (warnings), "" when none
    std::vector<uint8_t> Code; // the code blob: a shader container
};

// The entry's bytes; empty when hashing failed.
std::vector<uint8_t> Encode(const Digest& key, const Entry& entry);

// False when the bytes are not a whole, undamaged entry for this key: a
// different format or version, another key's entry, a size or checksum that
// does not match, or code that is not a readable container.
bool Decode(const Digest& key, const uint8_t* data, size_t size, Entry* out);

} // namespace shadercache
