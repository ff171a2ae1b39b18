// A model's path relative to the input that named it: what a later study of
// another checkout of the same library matches it by, and what budgets'
// globs see.
#pragma once

#include <string>
#include <vector>

namespace zvstudy {

// model: an absolute, normalised path that CollectModels gave for inputs.
// Below a folder input: the path under that folder; below a list: under the
// list's folder; a file named on its own: its file name. The deepest input
// wins.
std::string RelativeToInputs(const std::vector<std::string>& inputs, const std::string& model);

} // namespace zvstudy
