// The files a model names (material libraries, buffers, images): only those
// inside the model's own folder, and only regular files of a bounded size, so
// that a name such as "/dev/zero", "../../secret" or a named pipe never
// reaches a reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace objconvert {

// True when `file` (relative names taken from the current folder), with
// every symbolic link resolved, lies inside `folder` (already resolved).
bool InsideFolder(const std::filesystem::path& folder, const std::filesystem::path& file);

// Reads a regular file of at most maxBytes into `text`, without blocking on
// a named pipe or a device. False with the reason ("is not a regular file",
// "is larger than N bytes", the system's message) in `error`.
bool ReadBoundedFile(const std::filesystem::path& file, uint64_t maxBytes, std::string& text,
                     std::string& error);

// The files a conversion opened and those it looked for in vain, each once,
// with symbolic links resolved: what its result depends on, so that a change
// to any of them (one appearing included) is seen by whoever keeps results.
struct SourceFiles {
    std::vector<std::string> Read, Missing;
    void AddRead(const std::filesystem::path& file);
    void AddMissing(const std::filesystem::path& file);
};

} // namespace objconvert
