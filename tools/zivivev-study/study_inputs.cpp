#include "tools/zivivev-study/study_inputs.h"

#include "tools/sdkmesh-convert/assimp_import.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace zvstudy {

uint64_t Fnv1a(const void* data, size_t size, uint64_t hash) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

namespace {

std::string Hex(uint64_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return std::string(text).substr(16 - digits);
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool AddInput(const std::string& input, const std::set<std::string>& extensions,
              std::vector<std::string>& models, int depth, std::string& error) {
    if (input.starts_with("@")) {
        if (depth > 8) {
            error = "list " + input + ": lists nest too deep";
            return false;
        }
        const fs::path list = input.substr(1);
        std::ifstream in(list);
        if (!in) {
            error = "cannot read the list " + list.string();
            return false;
        }
        // Paths in a list are relative to the list's folder.
        const fs::path base = fs::absolute(list).parent_path();
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line.starts_with("#")) continue;
            const std::string entry =
                line.starts_with("@") ? "@" + (base / line.substr(1)).string()
                                      : (fs::path(line).is_absolute() ? line : (base / line).string());
            if (!AddInput(entry, extensions, models, depth + 1, error)) return false;
        }
        return true;
    }
    std::error_code ec;
    const fs::path path = fs::absolute(input, ec).lexically_normal();
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        error = "no such model or folder: " + input;
        return false;
    }
    if (fs::is_directory(status)) {
        fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code fileError;
            if (it->is_regular_file(fileError) && extensions.count(LowerExtension(it->path().string())))
                models.push_back(it->path().lexically_normal().string());
        }
        if (ec) {
            error = "cannot search " + input + ": " + ec.message();
            return false;
        }
        return true;
    }
    // A file named on its own is taken whatever its extension: the converter
    // says why when it cannot read it.
    models.push_back(path.string());
    return true;
}

} // namespace

std::string LowerExtension(const std::string& path) {
    std::string e = Lower(fs::path(path).extension().string());
    return e.empty() ? e : e.substr(1);
}

bool FileHash(const std::string& path, std::string& hex) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    uint64_t hash = 0xcbf29ce484222325ull;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        hash = Fnv1a(buffer.data(), static_cast<size_t>(in.gcount()), hash);
    }
    if (in.bad()) return false;
    hex = Hex(hash, 16);
    return true;
}

std::set<std::string> ModelExtensions() {
    std::set<std::string> extensions = {"obj", "sdkmesh"};
    const std::string formats = objconvert::ImportedFormats();
    size_t at = 0;
    while (at < formats.size()) {
        size_t end = formats.find(' ', at);
        if (end == std::string::npos) end = formats.size();
        if (end > at) extensions.insert(formats.substr(at, end - at));
        at = end + 1;
    }
    // assimp claims these, but in a library they are almost always something
    // else (settings, documents, pictures): named one by one they are still
    // studied.
    for (const char* other : {"xml", "txt", "raw", "png", "jpg", "bmp"}) extensions.erase(other);
    return extensions;
}

bool CollectModels(const std::vector<std::string>& inputs, const std::set<std::string>& extensions,
                   std::vector<std::string>& models, std::string& error) {
    models.clear();
    for (const std::string& input : inputs)
        if (!AddInput(input, extensions, models, 0, error)) return false;
    std::sort(models.begin(), models.end());
    models.erase(std::unique(models.begin(), models.end()), models.end());
    return true;
}

bool InShard(const std::string& path, int index, int count) {
    return static_cast<int>(Fnv1a(path.data(), path.size()) % static_cast<uint64_t>(count)) ==
           index - 1;
}

std::string ModelId(const std::string& path) {
    std::string name;
    for (char c : fs::path(path).filename().string()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        name += plain ? c : '_';
    }
    // No hidden or dot-only names, and short enough for any file system.
    while (!name.empty() && name.front() == '.') name.erase(0, 1);
    if (name.size() > 40) name.resize(40);
    if (name.empty()) name = "model";
    return name + "-" + Hex(Fnv1a(path.data(), path.size()), 8);
}

} // namespace zvstudy
