// Generated textures for the benchmarks: an RGBA PNG file of a given size
// with a pattern that compresses like a real picture would, not to nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zvbench {

// The PNG file's bytes, size x size texels.
std::vector<uint8_t> TexturePng(int size);

// Bytes of an RGBA8 texture of size x size with its full mip chain.
uint64_t TextureBytesWithMips(int size);

} // namespace zvbench
