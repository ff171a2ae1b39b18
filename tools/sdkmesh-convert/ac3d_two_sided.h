// AC3D's two-sided surface flag (SURF bit 0x20), which assimp's AC3D reader
// drops. The file's text is rewritten before the import: every two-sided
// surface gets a copy of its material whose name starts with
// TwoSidedMarker, so the flag survives assimp's steps (which split, join and
// copy meshes) as the material of its triangles.
#pragma once

#include <string>

namespace objconvert {

inline constexpr char TwoSidedMarker[] = "zv-two-sided:";

// The rewritten text; false (text untouched) when no surface is two-sided or
// the file is not AC3D text this understands (then imported as it is).
bool MarkTwoSidedSurfaces(const std::string& text, std::string& rewritten);

} // namespace objconvert
