// Texture names as models write them, made safe to look up beside the model:
// shared by the converter (which checks them) and the tools that copy a
// model's textures along with it.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>

namespace zvtexture {

// The name relative to the model's folder, with either slash. A name written
// for another machine (a POSIX absolute path, a Windows drive letter "C:\..."
// or "C:/...", a "\\server\share" path) or one that climbs out of the folder
// is taken as its file name. Empty when nothing is left.
inline std::filesystem::path RelativeName(const std::string& name) {
    std::string s = name;
    std::replace(s.begin(), s.end(), '\\', '/');
    const bool foreign =
        !s.empty() && (s[0] == '/' || (s.size() >= 2 && s[1] == ':' &&
                                       std::isalpha(static_cast<unsigned char>(s[0]))));
    std::filesystem::path p = std::filesystem::path(s).lexically_normal();
    if (foreign || p.is_absolute() || (!p.empty() && *p.begin() == "..")) p = p.filename();
    if (p == "." || p == "..") p.clear();
    return p;
}

// True when `file` resolves (symbolic links followed) to a file inside
// `folder`, itself already resolved: a link in the folder that points out of
// it is not inside.
inline bool InsideFolder(const std::filesystem::path& folder, const std::filesystem::path& file) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(file, ec);
    if (ec) return false;
    auto f = folder.begin(), r = resolved.begin();
    for (; f != folder.end(); ++f, ++r)
        if (r == resolved.end() || *r != *f) return false;
    return r != resolved.end();
}

} // namespace zvtexture
