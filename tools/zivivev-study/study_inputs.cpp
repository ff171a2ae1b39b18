#include "tools/zivivev-study/study_inputs.h"

#include "tools/sdkmesh-convert/assimp_import.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A list's whole text. A folder, a read error midway or a list past any
// sane size is an error, not a shorter list; a pipe (a shell's
// "@<(find ...)") is read like a file.
bool ReadList(const fs::path& list, std::string& text, std::string& error) {
    constexpr size_t MaxListBytes = size_t(1) << 30;
    auto fail = [&](const std::string& reason) {
        error = "cannot read the list " + list.string() + ": " + reason;
        return false;
    };
    const int fd = open(list.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    struct stat s {};
    if (fstat(fd, &s) == 0 && S_ISDIR(s.st_mode)) {
        close(fd);
        return fail("it is a folder");
    }
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int readErrno = errno;
            close(fd);
            return fail(std::strerror(readErrno));
        }
        if (n == 0) break;
        if (text.size() + static_cast<size_t>(n) > MaxListBytes) {
            close(fd);
            return fail("it is larger than 1 GiB");
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// What the expansion has found so far: the models, each once as it comes,
// and the lists read, each once by its resolved path, so that lists naming
// lists (each other, or themselves) cost no more than their own lines.
struct Expansion {
    const std::set<std::string>& Extensions;
    std::set<std::string> Models;
    std::set<std::string> ListsRead;
};

bool AddInput(const std::string& input, Expansion& found, int depth, std::string& error) {
    if (input.starts_with("@")) {
        const fs::path list = input.substr(1);
        std::error_code ec;
        fs::path resolved = fs::canonical(list, ec);
        if (ec) resolved = fs::absolute(list, ec).lexically_normal();
        if (!found.ListsRead.insert(resolved.string()).second) return true;
        if (depth > 64) {
            error = "list " + input + ": lists nest too deep";
            return false;
        }
        std::string text;
        if (!ReadList(list, text, error)) return false;
        // Paths in a list are relative to the list's folder.
        const fs::path base = fs::absolute(list).parent_path();
        std::stringstream in(std::move(text));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line.starts_with("#")) continue;
            const std::string entry =
                line.starts_with("@")
                    ? "@" + (base / line.substr(1)).string()
                    : (fs::path(line).is_absolute() ? line : (base / line).string());
            if (!AddInput(entry, found, depth + 1, error)) return false;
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
            if (it->is_regular_file(fileError) &&
                found.Extensions.count(LowerExtension(it->path().string())))
                found.Models.insert(it->path().lexically_normal().string());
        }
        if (ec) {
            error = "cannot search " + input + ": " + ec.message();
            return false;
        }
        return true;
    }
    // A file named on its own is taken whatever its extension: the converter
    // says why when it cannot read it.
    found.Models.insert(path.string());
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
    Expansion found{extensions, {}, {}};
    for (const std::string& input : inputs)
        if (!AddInput(input, found, 0, error)) return false;
    models.assign(found.Models.begin(), found.Models.end());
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
