/*
 * Resolves the texture name of each material to a file beside the model and records what became of
 * it, both in the material and in a tally for one warning line. Each distinct name is looked up
 * once: a search tries two places, the file's bytes decide whether it can be read, and the outcome
 * is reused for each material with that name. Files that need conversion are appended to the
 * model's own textures, so the model is changed as well as checked. The warning is then made from
 * the tally alone.
 */
#include "tools/sdkmesh-convert/texture_check.h"

#include "mesh/sdkmesh_records.h"
#include "platform/d3dx/image_data.h"
#include "tools/sdkmesh-convert/image_convert.h"
#include "tools/texture-path/texture_path.h"

#include <stb/stb_image.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <map>

namespace objconvert {

namespace {

namespace fs = std::filesystem;

enum class Lookup { Found, Converted, Unreadable, Missing, Refused };

// True when the image has an alpha channel (a DDS is taken to have one: only
// its pixels would tell, and alpha 1 discards nothing).
bool HasAlphaChannel(const std::vector<uint8_t>& bytes) {
    // stb_image takes the length as an int, so a larger buffer would be passed with a wrong size.
    if (bytes.size() > size_t(INT_MAX)) return false;
    if (d3dximage::IsDds(bytes.data(), bytes.size())) return true;
    int w = 0, h = 0, components = 0;
    // Two components are grey with alpha, four are colour with alpha; one and three have none.
    return stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &components) &&
           (components == 2 || components == 4);
}

// Found when our image loader reads the file's header (DDS, PNG, JPEG, BMP,
// TGA, GIF): the format is decided by the bytes, as the loader decides it.
// Converted (into png) when FreeImage decodes it instead.
Lookup Read(const fs::path& file, std::vector<uint8_t>& png, bool& alpha) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    // The iterators read the stream's buffer directly and do not set its flags, so a failure seen
    // here comes from opening the file. An empty file passes and is left to the readers below.
    if (!in.eof() && in.fail()) return Lookup::Unreadable;
    D3DX11_IMAGE_INFO info{};
    if (SUCCEEDED(d3dximage::ReadImageInfo(bytes.data(), bytes.size(), &info))) {
        alpha = HasAlphaChannel(bytes);
        return Lookup::Found;
    }
    std::string ignored; // counted and named as unreadable
    if (!ConvertToPng(bytes, png, ignored)) return Lookup::Unreadable;
    // The alpha is judged from the converted image, since stb_image may not know the original
    // format.
    alpha = HasAlphaChannel(png);
    return Lookup::Converted;
}

Lookup Find(const fs::path& folder, const std::string& name, std::string& written,
            std::vector<uint8_t>& png, bool& alpha, SourceFiles* files) {
    const fs::path rel = zvtexture::RelativeName(name);
    written = rel.generic_string();
    if (rel.empty()) return Lookup::Missing;
    bool refused = false;
    // The path as given comes first, so a file in its proper subfolder wins over one of the same
    // name next to the model.
    for (const fs::path& candidate : {rel, rel.filename()}) {
        std::error_code ec;
        if (!fs::is_regular_file(folder / candidate, ec)) {
            if (files) files->AddMissing(folder / candidate);
            continue;
        }
        // is_regular_file follows symbolic links, so a plain-looking name may still lead
        // elsewhere. This must come before the file is recorded or opened.
        if (!zvtexture::InsideFolder(folder, folder / candidate)) {
            // Only remembered, because the bare file name may still turn up a file inside the
            // folder. Refused is the answer only when neither place gives one.
            refused = true;
            continue;
        }
        written = candidate.generic_string();
        if (files) files->AddRead(folder / candidate);
        // The first file that exists settles the search, even when it turns out to be unreadable.
        return Read(folder / candidate, png, alpha);
    }
    return refused ? Lookup::Refused : Lookup::Missing;
}

} // namespace

TextureCheck CheckTextures(const fs::path& folder, ObjModel& model, bool keepMissingNames,
                           SourceFiles* files) {
    TextureCheck check;
    // Embedded textures need no lookup and count as found from the start. The count is taken
    // before the loop below appends converted ones, which are added one by one.
    check.Found = model.Textures.size();
    for (MaterialInfo& m : model.Materials)
        if (m.EmbeddedTexture >= 0 && size_t(m.EmbeddedTexture) < model.Textures.size())
            m.TextureAlpha = HasAlphaChannel(model.Textures[size_t(m.EmbeddedTexture)].Bytes);
    struct Outcome {
        Lookup Result;
        std::string Written;
        int Embedded = -1;
        bool Alpha = false;
    };
    std::map<std::string, Outcome> seen; // name as written -> outcome
    for (MaterialInfo& m : model.Materials) {
        if (m.DiffuseMap.empty()) continue;
        // Keyed by the name before it is rewritten. Two materials that name the same file share
        // one lookup, one converted texture and one entry in the tally.
        auto [it, added] = seen.try_emplace(m.DiffuseMap);
        Outcome& o = it->second;
        if (added) {
            std::vector<uint8_t> png;
            o.Result = Find(folder, m.DiffuseMap, o.Written, png, o.Alpha, files);
            if (o.Result == Lookup::Missing && keepMissingNames) o.Written = m.DiffuseMap;
            // The length test matches the one in BuildSdkMesh, which would refuse the whole model;
            // here only the texture is given up. It must come before the conversion step, so that
            // a refused image is not added to the model.
            if (o.Result == Lookup::Refused || o.Written.size() >= TextureNameBytes) {
                o.Result = Lookup::Refused;
                o.Written.clear();
            }
            if (o.Result == Lookup::Converted) {
                // The index of the texture about to be appended, so it is read before the push.
                o.Embedded = int(model.Textures.size());
                model.Textures.push_back({std::move(png), "png"});
                ++check.Converted;
            }
            if (o.Result == Lookup::Found || o.Result == Lookup::Converted)
                ++check.Found;
            else if (o.Result == Lookup::Unreadable)
                check.Unreadable.push_back(m.DiffuseMap);
            else
                check.Missing.push_back(m.DiffuseMap);
        }
        // Comes after the tally, which reports the name as the model wrote it.
        m.DiffuseMap = o.Written;
        if (o.Embedded >= 0) m.EmbeddedTexture = o.Embedded;
        m.TextureAlpha = o.Alpha && (o.Result == Lookup::Found || o.Result == Lookup::Converted);
    }
    return check;
}

std::string TextureWarning(const TextureCheck& check) {
    std::vector<std::string> failed = check.Missing;
    failed.insert(failed.end(), check.Unreadable.begin(), check.Unreadable.end());
    if (failed.empty()) return {};
    // The found count already includes the converted textures, so they are not added again. With 5
    // found, 1 missing and 1 unreadable the line begins "2 of 7 textures are".
    const size_t total = check.Found + failed.size(), shown = 3;
    std::string line = std::to_string(failed.size()) + " of " + std::to_string(total) +
                       (total == 1 ? " texture" : " textures") +
                       (failed.size() == 1 ? " is" : " are") + " missing or unreadable: ";
    for (size_t i = 0; i < failed.size() && i < shown; ++i) {
        std::string name = failed[i]; // kept to one line
        for (char& c : name)
            if (static_cast<unsigned char>(c) < 0x20) c = '?';
        line += (i ? ", '" : "'") + name + "'";
    }
    if (failed.size() > shown) line += ", ...";
    return line + " (the model is drawn without them)";
}

} // namespace objconvert
