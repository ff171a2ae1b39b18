/*
 * Decodes a picture to RGB, shrinks it to fit the thumbnail box, encodes it as PNG in memory and
 * hands the bytes to WriteFileAtomically. A failure before that last step leaves an existing
 * thumbnail untouched.
 */
#include "tools/zivivev-study/thumbnail.h"

#include "tools/zivivev-study/study_table.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace zvstudy {

namespace {

// The context is the std::string given to the encoder; appending keeps the result whole however
// many pieces it arrives in.
void Append(void* context, void* data, int size) {
    auto* out = static_cast<std::string*>(context);
    out->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

} // namespace

bool WriteThumbnail(const std::string& picture, const std::string& thumbnail, std::string& error) {
    int width = 0, height = 0, channels = 0;
    // The 3 forces RGB whatever the file holds, which the buffer size and row stride below rely
    // on; channels receives the file's own count.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load(picture.c_str(), &width, &height, &channels, 3), stbi_image_free);
    if (!pixels) {
        error = "cannot read " + picture + ": " + stbi_failure_reason();
        return false;
    }
    const double scale =
        std::min({1.0, double(ThumbnailWidth) / width, double(ThumbnailHeight) / height});
    // Rounded to nearest, but at least 1: 640x480 scales by 0.275 to 176x132, while 2000x5 scales
    // by 0.088, and its height of 0.44 would round to 0.
    const int w = std::max(1, int(width * scale + 0.5)), h = std::max(1, int(height * scale + 0.5));
    // Averaged, not sampled: a thin line of hot quads still tints its pixel.
    std::vector<unsigned char> small(static_cast<size_t>(w) * h * 3);
    if (!stbir_resize_uint8_srgb(pixels.get(), width, height, 0, small.data(), w, h, 0, 3,
                                 STBIR_ALPHA_CHANNEL_NONE, 0)) {
        error = "cannot scale " + picture;
        return false;
    }
    std::string png;
    if (!stbi_write_png_to_func(Append, &png, w, h, 3, small.data(), w * 3)) {
        error = "cannot encode " + thumbnail;
        return false;
    }
    return WriteFileAtomically(thumbnail, png, error);
}

} // namespace zvstudy
