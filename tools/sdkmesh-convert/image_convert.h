// Textures in formats our image loader does not read (SGI .rgb/.rgba, TIFF,
// OpenEXR) decoded by FreeImage in a child process and re-encoded as PNG,
// so the program reads them as it reads any other texture. FreeImage has
// crashed on hostile files: a crash or hang of the child is an unreadable
// texture, never a failed conversion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace objconvert {

// True when the bytes look like one of the formats ConvertToPng reads.
bool IsConvertibleImage(const std::vector<uint8_t>& bytes);

// The image as PNG bytes, 8 bits a channel with its alpha kept (OpenEXR's
// floating-point colour clamped to 0..1). False with the reason in `error`.
bool ConvertToPng(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& png, std::string& error,
                  int timeoutMs = 20000);

} // namespace objconvert
