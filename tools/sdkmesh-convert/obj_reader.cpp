// Wavefront OBJ and MTL reading: positions, texture coordinates, faces of any
// size (fanned), negative indices, groups, objects and materials.
#include "tools/sdkmesh-convert/obj_model.h"
#include "tools/sdkmesh-convert/model_files.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>

namespace objconvert {

namespace {

namespace fs = std::filesystem;

// Far more than any material library holds; "mtllib /dev/zero" and the like
// are refused before this matters.
constexpr uint64_t MaxLibraryBytes = 64ull << 20;

// Splits on runs of whitespace, so leading blanks and repeated spaces give no empty tokens. A
// blank line gives an empty vector, which callers must test before they look at the first token.
std::vector<std::string> Tokens(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string t;
    while (in >> t)
        out.push_back(t);
    return out;
}

// The text after the keyword, trimmed: names may hold spaces.
std::string RestOfLine(const std::string& line, const std::string& keyword) {
    // The callers pass the line's first token as the keyword, so the first match is the keyword
    // itself and not the same letters inside the name: "g leg" gives "leg".
    size_t at = line.find(keyword);
    at = at == std::string::npos ? line.size() : at + keyword.size();
    size_t begin = line.find_first_not_of(" \t", at);
    if (begin == std::string::npos) return {};
    size_t end = line.find_last_not_of(" \t");
    return line.substr(begin, end - begin + 1);
}

// Entries wait in library_ until a usemtl names them. Only then does UseMaterial carry one into
// the model, so library materials that are not used stay out of the output.
struct LibraryMaterial {
    std::string Diffuse;  // map_Kd
    std::string Dissolve; // map_d
};

// Reads the file in one forward pass: positions and texture coordinates are collected, and each
// face becomes output vertices and indices at once. A face can therefore refer only to data above
// it, and a library must be read before the usemtl that needs it. One Reader serves one file,
// since nothing resets its state.
class Reader {
  public:
    Reader(const std::string& path, ObjModel& model, SourceFiles* files)
        : path_(path), model_(model), files_(files) {}

    bool Run(std::string& error) {
        std::ifstream in(path_, std::ios::binary);
        // Recorded before the failure return, so that a model that cannot be opened is still
        // listed as a place looked at.
        if (files_) (in ? files_->AddRead(path_) : files_->AddMissing(path_));
        if (!in) return Fail(error, path_ + ": cannot open the file");
        std::string line;
        while (std::getline(in, line)) {
            ++lineNumber_;
            // Binary mode keeps the carriage return of Windows line ends. RestOfLine trims only
            // spaces and tabs, so without this a group or material name would end in it and fail
            // to match.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!ParseLine(line, error)) return false;
        }
        // getline stops the same way at the end of the file and on a device error; only bad()
        // tells the two apart.
        if (in.bad()) return Fail(error, path_ + ": read error");
        // A run is otherwise closed by the next group or material line, and the last one has none
        // after it.
        CloseSubset();
        if (model_.Indices.empty()) return Fail(error, path_ + ": no faces");
        return true;
    }

  private:
    bool Fail(std::string& error, const std::string& message) {
        error = message;
        return false;
    }
    bool FailHere(std::string& error, const std::string& message) {
        return Fail(error, path_ + ":" + std::to_string(lineNumber_) + ": " + message);
    }

    // Underflow is no error: a subnormal number (or one too small even for
    // that, read as zero) is still the number written. Overflow comes back
    // as an infinity and is refused.
    bool ParseFloat(const std::string& token, float& value) {
        char* end = nullptr;
        value = std::strtof(token.c_str(), &end);
        // The token must be a number to its last character, so "1.5x" and an empty token are
        // refused. The finite test also refuses a literal "nan" or "inf", which strtof accepts.
        return end != token.c_str() && *end == 0 && std::isfinite(value);
    }

    bool ParseLine(const std::string& line, std::string& error) {
        const auto t = Tokens(line);
        if (t.empty() || t[0][0] == '#') return true;
        const std::string& key = t[0];
        if (key == "v") {
            // The count includes the keyword. Values after z, such as a weight, are ignored.
            if (t.size() < 4) return FailHere(error, "a vertex needs x, y and z");
            float p[3];
            for (int i = 0; i < 3; ++i)
                if (!ParseFloat(t[1 + i], p[i]))
                    return FailHere(error, "bad number '" + t[1 + i] + "'");
            positions_.push_back({p[0], p[1], p[2]});
        } else if (key == "vt") {
            if (t.size() < 2) return FailHere(error, "a texture coordinate needs u");
            // A missing second coordinate stays 0, and a third one is ignored.
            float uv[2] = {0, 0};
            for (size_t i = 0; i < 2 && i + 1 < t.size(); ++i)
                if (!ParseFloat(t[1 + i], uv[i]))
                    return FailHere(error, "bad number '" + t[1 + i] + "'");
            texCoords_.push_back({uv[0], uv[1]});
        } else if (key == "f") {
            return ParseFace(t, error);
        } else if (key == "g" || key == "o") {
            const std::string name = RestOfLine(line, key);
            // A group line keeps the current material and a usemtl keeps the current group, so
            // either one alone begins a new subset.
            StartRun(name.empty() ? "default" : name, material_);
        } else if (key == "usemtl") {
            const std::string name = RestOfLine(line, key);
            auto found = library_.find(name);
            if (found == library_.end()) return FailHere(error, "unknown material '" + name + "'");
            StartRun(group_, UseMaterial(name, found->second));
        } else if (key == "mtllib") {
            for (size_t i = 1; i < t.size(); ++i)
                if (!ReadMaterialLibrary(t[i], error)) return false;
        }
        // vn, s, l, p and the rest carry nothing this format keeps.
        return true;
    }

    // The count is how many elements have been read so far, not how many the file holds. The
    // result is a zero-based index below that count, and it is written only on success.
    bool ResolveIndex(const std::string& text, size_t count, const char* what, uint32_t& index,
                      std::string& error) {
        errno = 0;
        char* end = nullptr;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        if (end == text.c_str() || *end != 0 || errno == ERANGE)
            return FailHere(error, std::string("bad ") + what + " index '" + text + "'");
        // With 8 elements, 1 gives 0 and 8 gives 7, while -1 gives 7 and -8 gives 0. Both 9 and -9
        // fall outside (8 and -1) and are refused below, as is 0, which OBJ does not use.
        long long resolved = value > 0 ? value - 1 : static_cast<long long>(count) + value;
        if (value == 0 || resolved < 0 || resolved >= static_cast<long long>(count))
            return FailHere(error, std::string(what) + " index " + text + " is out of range");
        index = static_cast<uint32_t>(resolved);
        return true;
    }

    bool ParseFace(const std::vector<std::string>& t, std::string& error) {
        if (t.size() < 4) return FailHere(error, "a face needs at least three vertices");
        std::vector<uint32_t> corners;
        for (size_t i = 1; i < t.size(); ++i) {
            const std::string& corner = t[i];
            const size_t slash = corner.find('/');
            uint32_t v = 0;
            if (!ResolveIndex(corner.substr(0, slash), positions_.size(), "vertex", v, error))
                return false;
            // Marks a corner without a texture coordinate; OutputVertex tests for the same value.
            uint32_t vt = UINT32_MAX;
            if (slash != std::string::npos) {
                const size_t slash2 = corner.find('/', slash + 1);
                // In "7/3/2" the slashes are at 1 and 3, which gives "3"; "7//2" gives an empty
                // text and no coordinate. In "7/3" there is no second slash, and the length
                // becomes a huge number that substr cuts at the end of the string.
                const std::string vtText = corner.substr(slash + 1, slash2 - slash - 1);
                if (!vtText.empty() &&
                    !ResolveIndex(vtText, texCoords_.size(), "texture coordinate", vt, error))
                    return false;
            }
            corners.push_back(OutputVertex(v, vt));
        }
        // A fan around the first corner; OBJ winds front faces counter-clockwise
        // in a right-handed frame, so with z mirrored the order is swapped.
        for (size_t i = 1; i + 1 < corners.size(); ++i) {
            model_.Indices.push_back(corners[0]);
            model_.Indices.push_back(corners[i + 1]);
            model_.Indices.push_back(corners[i]);
        }
        return true;
    }

    uint32_t OutputVertex(uint32_t v, uint32_t vt) {
        // Corners share an output vertex only when both position and texture coordinate agree:
        // position 1 with coordinate 2 has the key 0x100000002. The same position with another
        // coordinate gets a vertex of its own.
        const uint64_t key = (uint64_t(v) << 32) | vt;
        // The current vertex count is the index the new vertex will get, so it must be taken
        // before the push below. For a known key the stored index stays as it is.
        auto [it, added] = vertexOf_.try_emplace(key, uint32_t(model_.Vertices.size()));
        if (added) {
            Vertex out{};
            out.Position[0] = positions_[v][0];
            out.Position[1] = positions_[v][1];
            out.Position[2] = -positions_[v][2];
            if (vt != UINT32_MAX) {
                out.TexCoord[0] = texCoords_[vt][0];
                // OBJ counts v from the bottom of the image and Direct3D from the top. A corner
                // without a coordinate keeps 0, 0 and is not flipped.
                out.TexCoord[1] = 1.0f - texCoords_[vt][1];
            }
            model_.Vertices.push_back(out);
        }
        return it->second;
    }

    // map_d declares a cut-out; its texture is the one whose alpha is read.
    int UseMaterial(const std::string& name, const LibraryMaterial& maps) {
        // A material used again keeps its first index, so the list is in order of first use and
        // subsets made earlier stay valid.
        for (size_t i = 0; i < model_.Materials.size(); ++i)
            if (model_.Materials[i].Name == name) return int(i);
        MaterialInfo info;
        info.Name = name;
        info.DiffuseMap = maps.Dissolve.empty() ? maps.Diffuse : maps.Dissolve;
        if (!maps.Dissolve.empty()) info.Alpha = AlphaMode::Mask;
        model_.Materials.push_back(std::move(info));
        return int(model_.Materials.size() - 1);
    }

    void StartRun(const std::string& group, int material) {
        // Must come before the assignments: the indices gathered so far belong to the old group
        // and material.
        CloseSubset();
        group_ = group;
        material_ = material;
        runStart_ = uint32_t(model_.Indices.size());
    }

    void CloseSubset() {
        const uint32_t end = uint32_t(model_.Indices.size());
        // A run without faces leaves no subset, as when a group line is followed directly by a
        // usemtl. A run that starts at 12 and ends at 36 is stored as first index 12, count 24.
        if (end > runStart_)
            model_.Subsets.push_back({group_, material_, runStart_, end - runStart_});
        runStart_ = end;
    }

    bool ReadMaterialLibrary(const std::string& name, std::string& error) {
        // Like every file a model names: inside the model's folder, a
        // regular file, of a sane size.
        std::error_code ec;
        // Library names are relative to the model's folder, not to the working directory.
        const fs::path folder = fs::weakly_canonical(fs::absolute(path_, ec), ec).parent_path();
        const fs::path libPath = folder / name;
        if (ec || !InsideFolder(folder, libPath))
            return FailHere(error, "material library '" + name + "' is outside the model's folder");
        std::string text;
        std::string reason;
        if (files_)
            (fs::exists(libPath, ec) ? files_->AddRead(libPath) : files_->AddMissing(libPath));
        if (!ReadBoundedFile(libPath, MaxLibraryBytes, text, reason))
            return FailHere(error, "cannot open material library '" + name + "': " + reason);
        std::istringstream in(text);
        std::string line, current;
        int libLine = 0;
        while (std::getline(in, line)) {
            ++libLine;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto t = Tokens(line);
            if (t.empty() || t[0][0] == '#') continue;
            if (t[0] == "newmtl") {
                current = RestOfLine(line, "newmtl");
                // The lookup alone creates the entry, so a material without any maps is still
                // known to usemtl. A repeated name goes on with the entry it already has.
                library_[current];
            } else if (t[0] == "map_Kd" || t[0] == "map_d") {
                if (current.empty() || t.size() < 2)
                    return Fail(error, libPath.string() + ":" + std::to_string(libLine) + ": " +
                                           t[0] + " needs a material and a file name");
                // With options (-s, -o, ...) the file name is the last word;
                // without, the rest of the line, spaces included.
                (t[0] == "map_Kd" ? library_[current].Diffuse : library_[current].Dissolve) =
                    t[1][0] == '-' ? t.back() : RestOfLine(line, t[0]);
            }
        }
        return true;
    }

    std::string path_;
    ObjModel& model_;
    SourceFiles* files_;
    int lineNumber_ = 0;
    std::vector<std::array<float, 3>> positions_;
    std::vector<std::array<float, 2>> texCoords_;
    std::unordered_map<uint64_t, uint32_t> vertexOf_;
    std::map<std::string, LibraryMaterial> library_; // material name -> its maps
    std::string group_ = "default";
    // No material yet: faces before the first usemtl keep -1, which the export writes as NoIndex.
    int material_ = -1;
    uint32_t runStart_ = 0;
};

} // namespace

bool ReadObj(const std::string& path, ObjModel& model, std::string& error, SourceFiles* files) {
    // Drops whatever the caller's model held. After a failure it may be partly filled, so it is of
    // use only when the result is true.
    model = ObjModel{};
    return Reader(path, model, files).Run(error);
}

} // namespace objconvert
