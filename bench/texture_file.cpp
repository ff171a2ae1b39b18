/*
 * Makes test textures for the benchmarks: a square pattern encoded as a PNG in memory, and the
 * size such a texture takes once it has all its mips.
 */
#include "bench/texture_file.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace zvbench {

std::vector<uint8_t> TexturePng(int size) {
    std::vector<uint8_t> rgba(size_t(size) * size * 4);
    uint32_t noise = 12345;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Wraps modulo 2^32 from a fixed start, so a given size has the same pixels each time.
            // The top bits add 0 to 7 below, or take off 0 to 3.
            noise = noise * 1664525u + 1013904223u;
            uint8_t* p = &rgba[(size_t(y) * size + x) * 4];
            p[0] = uint8_t(x ^ y);
            p[1] = uint8_t(x + (noise >> 29));
            p[2] = uint8_t(y - (noise >> 30));
            p[3] = 255;
        }
    std::vector<uint8_t> file;
    stbi_write_png_compression_level = 1; // the files are written, not kept
    stbi_write_png_to_func(
        [](void* out, void* data, int bytes) {
            auto* v = static_cast<std::vector<uint8_t>*>(out);
            v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + bytes);
        },
        &file, size, size, 4, rgba.data(), size * 4);
    return file;
}

uint64_t TextureBytesWithMips(int size) {
    uint64_t bytes = 0;
    // size must be at least 1. For 4 the sum is 64 + 16 + 4 = 84.
    for (uint64_t side = uint64_t(size);; side /= 2) {
        bytes += side * side * 4;
        if (side == 1) break;
    }
    return bytes;
}

} // namespace zvbench
