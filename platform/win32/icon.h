// The program's icon (resource 107), compiled into the library.
#pragma once

#include <cstdint>

namespace win32host::detail {

constexpr int kIconSize = 32;
// kIconSize x kIconSize pixels, rows top first, bytes R, G, B, A.
const uint8_t* IconPixels();

} // namespace win32host::detail
