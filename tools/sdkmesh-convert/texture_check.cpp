#include "tools/sdkmesh-convert/texture_check.h"

#include "mesh/sdkmesh_records.h"
#include "platform/d3dx/image_data.h"
#include "tools/texture-path/texture_path.h"

#include <fstream>
#include <iterator>
#include <map>

namespace objconvert {

namespace {

namespace fs = std::filesystem;

enum class Lookup { Found, Missing, Refused };

// True when our image loader reads the file's header (DDS, PNG, JPEG, BMP,
// TGA, GIF): the format is decided by the bytes, as the loader decides it.
bool Readable(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (!in.eof() && in.fail()) return false;
    D3DX11_IMAGE_INFO info{};
    return SUCCEEDED(d3dximage::ReadImageInfo(bytes.data(), bytes.size(), &info));
}

Lookup Find(const fs::path& folder, const std::string& name, std::string& written,
            SourceFiles* files) {
    const fs::path rel = zvtexture::RelativeName(name);
    written = rel.generic_string();
    if (rel.empty()) return Lookup::Missing;
    bool refused = false;
    for (const fs::path& candidate : {rel, rel.filename()}) {
        std::error_code ec;
        if (!fs::is_regular_file(folder / candidate, ec)) {
            if (files) files->AddMissing(folder / candidate);
            continue;
        }
        if (!zvtexture::InsideFolder(folder, folder / candidate)) {
            refused = true;
            continue;
        }
        written = candidate.generic_string();
        if (files) files->AddRead(folder / candidate);
        return Readable(folder / candidate) ? Lookup::Found : Lookup::Missing;
    }
    return refused ? Lookup::Refused : Lookup::Missing;
}

} // namespace

TextureCheck CheckTextures(const fs::path& folder, ObjModel& model, bool keepMissingNames,
                           SourceFiles* files) {
    TextureCheck check;
    check.Found = model.Textures.size();
    std::map<std::string, std::pair<Lookup, std::string>> seen; // name -> outcome, as written
    for (MaterialInfo& m : model.Materials) {
        if (m.DiffuseMap.empty()) continue;
        auto [it, added] = seen.try_emplace(m.DiffuseMap);
        if (added) {
            it->second.first = Find(folder, m.DiffuseMap, it->second.second, files);
            if (it->second.first == Lookup::Missing && keepMissingNames)
                it->second.second = m.DiffuseMap;
            if (it->second.first == Lookup::Refused ||
                it->second.second.size() >= TextureNameBytes) {
                it->second.first = Lookup::Refused;
                it->second.second.clear();
            }
            if (it->second.first == Lookup::Found)
                ++check.Found;
            else
                check.Missing.push_back(m.DiffuseMap);
        }
        m.DiffuseMap = it->second.second;
    }
    return check;
}

std::string TextureWarning(const TextureCheck& check) {
    if (check.Missing.empty()) return {};
    const size_t total = check.Found + check.Missing.size(), shown = 3;
    std::string line = std::to_string(check.Missing.size()) + " of " + std::to_string(total) +
                       (total == 1 ? " texture" : " textures") +
                       (check.Missing.size() == 1 ? " is" : " are") + " missing or unreadable: ";
    for (size_t i = 0; i < check.Missing.size() && i < shown; ++i) {
        std::string name = check.Missing[i]; // kept to one line
        for (char& c : name)
            if (static_cast<unsigned char>(c) < 0x20) c = '?';
        line += (i ? ", '" : "'") + name + "'";
    }
    if (check.Missing.size() > shown) line += ", ...";
    return line + " (the model is drawn without them)";
}

} // namespace objconvert
