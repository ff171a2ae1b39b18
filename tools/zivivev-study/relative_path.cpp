/*
 * Finds the input a model came from and returns the rest of its path, falling back to the bare
 * file name when no input folder contains it.
 */
#include "tools/zivivev-study/relative_path.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace zvstudy {

std::string RelativeToInputs(const std::vector<std::string>& inputs, const std::string& model) {
    std::string best;
    size_t bestRoot = 0;
    for (const std::string& input : inputs) {
        std::error_code ec;
        fs::path root;
        if (input.starts_with("@")) {
            root = fs::absolute(input.substr(1), ec).lexically_normal().parent_path();
        } else {
            const fs::path path = fs::absolute(input, ec).lexically_normal();
            if (path.string() == model) return path.filename().string();
            if (!fs::is_directory(path, ec)) continue;
            root = path;
        }
        std::string prefix = root.string();
        // Without the closing slash, the folder "/lib" would also claim "/library/a.obj".
        if (!prefix.ends_with("/")) prefix += "/";
        // The longer prefix wins whatever the inputs' order: with "/lib/" and "/lib/props/", the
        // model "/lib/props/a.obj" becomes "a.obj".
        if (model.starts_with(prefix) && prefix.size() > bestRoot) {
            best = model.substr(prefix.size());
            bestRoot = prefix.size();
        }
    }
    return best.empty() ? fs::path(model).filename().string() : best;
}

} // namespace zvstudy
