// Checks of rules that assimp leaves unchecked in a few formats, where a
// malformed file would otherwise come through as a model with wrong or empty
// geometry and no word said: a glTF buffer view at a negative offset or past
// its buffer, glTF positions that are not floats, an ASCII PLY with fewer
// lines of data than its header declares.
#pragma once

#include <string>

namespace objconvert {

// The first rule the file breaks, as a reason for one line; empty when it
// breaks none of these (or is not of a format checked here, or cannot be
// parsed far enough to tell: the importer then says what is wrong).
std::string FormatViolation(const std::string& path);

} // namespace objconvert
