// The live-object registry behind d3d11host's reports.
#pragma once

#include <string>

namespace d3d11impl {

unsigned LiveCount();
std::string LiveReport();
std::string PointerName(const void* object);

} // namespace d3d11impl
