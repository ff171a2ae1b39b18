// The converter's check of its own result before anything is written,
// whatever the reader or importer and the steps after it did: a model that
// cannot be drawn as it stands is refused, one that is only odd is written
// with a warning.
#pragma once

#include "tools/sdkmesh-convert/obj_model.h"

#include <string>
#include <vector>

namespace objconvert {

// False with one line in `error` for a violation: no triangle, an index past
// the vertices, a position or texture coordinate that is not finite, subsets
// that do not cover the indices in order, a subset's material or a
// material's embedded texture that does not exist, every triangle of zero
// area. An oddity that still draws (some triangles of zero area) adds a line
// to `warnings`.
bool CheckModel(const ObjModel& model, std::vector<std::string>& warnings, std::string& error);

} // namespace objconvert
