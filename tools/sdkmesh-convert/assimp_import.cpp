// The assimp import: the child's side (import, flatten, convert to this
// program's conventions, send) and the parent's (time limit, check, decode).
#include "tools/sdkmesh-convert/assimp_import.h"
#include "tools/sdkmesh-convert/ac3d_two_sided.h"
#include "tools/sdkmesh-convert/format_checks.h"
#include "tools/sdkmesh-convert/model_check.h"
#include "tools/sdkmesh-convert/model_files.h"

#include "platform/isolation/isolated_call.h"

#include <assimp/DefaultIOSystem.h>
#include <assimp/GltfMaterial.h>
#include <assimp/DefaultLogger.hpp>
#include <assimp/LogStream.hpp>
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/resource.h>
#include <unistd.h>

namespace objconvert {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t MessageMagic = 0x5A564D31; // "ZVM1"
// AC3D is text: a larger file is no model assimp imports in its time limit.
constexpr uint64_t MaxAc3dBytes = uint64_t(1) << 30;

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The first line of a message, without trailing blanks.
std::string OneLine(std::string s) {
    s = s.substr(0, s.find_first_of("\r\n"));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    return s;
}

// ---- the message -------------------------------------------------------

class Writer {
  public:
    template <class T> void Value(T v) { Bytes(&v, sizeof v); }
    void Bytes(const void* data, size_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        out.insert(out.end(), p, p + size);
    }
    void String(const std::string& s) {
        Value<uint64_t>(s.size());
        Bytes(s.data(), s.size());
    }
    std::vector<uint8_t> out;
};

class Reader {
  public:
    explicit Reader(const std::vector<uint8_t>& in) : in_(in) {}
    template <class T> bool Value(T& v) { return Bytes(&v, sizeof v); }
    bool Bytes(void* data, size_t size) {
        if (in_.size() - at_ < size) return false;
        if (size) std::memcpy(data, in_.data() + at_, size);
        at_ += size;
        return true;
    }
    // A count of items of `itemBytes` each that the rest of the message can hold.
    bool Count(uint64_t& n, size_t itemBytes) {
        return Value(n) && n <= (in_.size() - at_) / std::max<size_t>(itemBytes, 1);
    }
    bool String(std::string& s) {
        uint64_t n = 0;
        if (!Count(n, 1)) return false;
        s.assign(reinterpret_cast<const char*>(in_.data() + at_), size_t(n));
        at_ += size_t(n);
        return true;
    }
    bool AtEnd() const { return at_ == in_.size(); }

  private:
    const std::vector<uint8_t>& in_;
    size_t at_ = 0;
};

std::vector<uint8_t> FailureMessage(const std::string& reason) {
    Writer w;
    w.Value(MessageMagic);
    w.Value<uint8_t>(1);
    w.String(reason);
    return w.out;
}

// ---- the child ----------------------------------------------------------

// Opens only files inside the model's folder: a buffer or an image that a
// file names elsewhere ("../../secret", "/dev/zero") is refused and named.
// Every file opened and every one looked for in vain is noted in `files`.
class ConfinedIOSystem : public Assimp::DefaultIOSystem {
  public:
    ConfinedIOSystem(const fs::path& folder, SourceFiles& files) : folder_(folder), files_(files) {}
    bool Exists(const char* file) const override {
        if (!Inside(file)) return false;
        const bool exists = Assimp::DefaultIOSystem::Exists(file);
        if (!exists) files_.AddMissing(file);
        return exists;
    }
    Assimp::IOStream* Open(const char* file, const char* mode) override {
        if (!Inside(file)) return nullptr;
        if (std::strchr(mode, 'r') == nullptr) return nullptr; // an import only reads
        Assimp::IOStream* stream = Assimp::DefaultIOSystem::Open(file, mode);
        stream ? files_.AddRead(file) : files_.AddMissing(file);
        return stream;
    }
    const std::string& Refused() const { return refused_; }

  private:
    // True for a file inside the folder; the first one outside is kept.
    bool Inside(const char* file) const {
        const bool inside = InsideFolder(folder_, file);
        if (!inside && refused_.empty()) refused_ = fs::path(file).lexically_normal().string();
        return inside;
    }
    fs::path folder_;
    SourceFiles& files_;
    mutable std::string refused_;
};

void WriteList(Writer& w, const std::vector<std::string>& list) {
    w.Value<uint64_t>(list.size());
    for (const std::string& item : list)
        w.String(item);
}

bool ReadList(Reader& r, std::vector<std::string>& list) {
    uint64_t n = 0;
    if (!r.Count(n, 8)) return false;
    list.resize(size_t(n));
    for (std::string& item : list)
        if (!r.String(item)) return false;
    return true;
}

// assimp's warnings. Some importers drop what does not add up and only warn
// (a glTF's faces with indices past its vertices): such a file is malformed,
// and the import fails on it.
class WarningStream : public Assimp::LogStream {
  public:
    void write(const char* message) override {
        const std::string m = OneLine(message);
        if (rejection.empty() && (m.find("out-of-range") != std::string::npos ||
                                  m.find("out of range") != std::string::npos)) {
            const size_t colon = m.find(": ");
            rejection = colon == std::string::npos ? m : m.substr(colon + 2);
        }
    }
    std::string rejection;
};

std::string ExtensionOf(const std::vector<uint8_t>& bytes, const char* hint) {
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return "png";
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return "jpg";
    std::string h(hint, strnlen(hint, HINTMAXTEXTURELEN));
    h = Lower(h);
    if (!h.empty() &&
        std::all_of(h.begin(), h.end(), [](unsigned char c) { return std::isalnum(c); }))
        return h == "jpeg" ? "jpg" : h;
    return "bin";
}

// The embedded texture's own bytes; an uncompressed one (rare) is dropped.
bool EmbeddedBytes(const aiTexture* t, EmbeddedTexture& out) {
    if (t->mHeight != 0 || t->pcData == nullptr || t->mWidth == 0) return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(t->pcData);
    out.Bytes.assign(p, p + t->mWidth);
    out.Extension = ExtensionOf(out.Bytes, t->achFormatHint);
    return true;
}

// A mesh where a node puts it: the node's transform (with its parents'), or
// none when assimp applied it already.
struct Placement {
    unsigned Mesh;
    aiMatrix4x4 Transform;
    bool Identity;
};

// Every mesh once, as assimp's flattening left them.
std::vector<Placement> AsFlattened(const aiScene* scene) {
    std::vector<Placement> out;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
        out.push_back({m, aiMatrix4x4(), true});
    return out;
}

// Each mesh once per node that places it, depth first; a mesh no node places
// is left out, as a viewer leaves it out. False for a graph with a cycle or
// past a sane depth or size.
bool Placements(const aiScene* scene, std::vector<Placement>& out) {
    constexpr size_t MaxDepth = 1024, MaxPlacements = size_t(1) << 22;
    struct Visit {
        const aiNode* Node;
        aiMatrix4x4 Transform;
        size_t Depth;
    };
    std::vector<Visit> stack;
    std::vector<const aiNode*> path; // the nodes above the one visited, for cycles
    if (scene->mRootNode) stack.push_back({scene->mRootNode, scene->mRootNode->mTransformation, 0});
    while (!stack.empty()) {
        const Visit v = stack.back();
        stack.pop_back();
        path.resize(v.Depth);
        if (v.Depth >= MaxDepth || std::find(path.begin(), path.end(), v.Node) != path.end())
            return false;
        path.push_back(v.Node);
        for (unsigned i = 0; i < v.Node->mNumMeshes; ++i) {
            if (v.Node->mMeshes[i] >= scene->mNumMeshes || out.size() >= MaxPlacements)
                return false;
            out.push_back({v.Node->mMeshes[i], v.Transform, v.Transform == aiMatrix4x4()});
        }
        for (unsigned c = v.Node->mNumChildren; c-- > 0;) {
            const aiNode* child = v.Node->mChildren[c];
            if (child) stack.push_back({child, v.Transform * child->mTransformation, v.Depth + 1});
        }
    }
    return true;
}

// A position turned so that the file's up axis (axis 0, 1, 2 for x, y, z;
// sign +1 or -1) points along +y, before the mirror into the left-handed
// frame: a Z-up file's -y front faces +z, as a Y-up file's front does.
aiVector3D Upright(const aiVector3D& p, int axis, int sign) {
    switch (axis * sign) {
    case -1: return {p.x, -p.y, -p.z};
    case 2: return {p.x, p.z, -p.y};
    case -2: return {p.x, -p.z, p.y};
    default: break;
    }
    if (axis == 0) return sign > 0 ? aiVector3D(-p.y, p.x, p.z) : aiVector3D(p.y, -p.x, p.z);
    return p;
}

// The name of the first node (depth first) that places each mesh: a mesh
// without a name of its own is named after it. Bounded like Placements, so a
// hostile graph cannot exhaust the stack.
void NodeNames(const aiNode* root, std::vector<std::string>& names) {
    constexpr size_t MaxDepth = 1024, MaxVisits = size_t(1) << 22;
    std::vector<std::pair<const aiNode*, size_t>> stack{{root, 0}};
    for (size_t visits = 0; !stack.empty() && visits < MaxVisits; ++visits) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (!node || depth >= MaxDepth) continue;
        for (unsigned i = 0; i < node->mNumMeshes; ++i) {
            const unsigned mesh = node->mMeshes[i];
            if (mesh < names.size() && names[mesh].empty()) names[mesh] = node->mName.C_Str();
        }
        for (unsigned c = node->mNumChildren; c-- > 0;)
            stack.push_back({node->mChildren[c], depth + 1});
    }
}

// The mesh's name as the file gives it, else its node's. assimp names a
// glTF mesh without a name by its place ("meshes[3]", "-1" after it for its
// second primitive): that is no name of the file's.
std::string SourceMeshName(const std::string& mesh, const std::string& node) {
    // "meshes[" digits "]", then "-" digits or nothing: the suffix is kept.
    auto digits = [&](size_t at) {
        size_t end = at;
        while (end < mesh.size() && std::isdigit(static_cast<unsigned char>(mesh[end])))
            ++end;
        return end;
    };
    const std::string prefix = "meshes[";
    if (!node.empty() && mesh.rfind(prefix, 0) == 0) {
        const size_t close = digits(prefix.size());
        if (close > prefix.size() && close < mesh.size() && mesh[close] == ']') {
            const size_t rest = close + 1;
            if (rest == mesh.size() ||
                (mesh[rest] == '-' && digits(rest + 1) == mesh.size() && rest + 1 < mesh.size()))
                return node + mesh.substr(rest);
        }
    }
    return mesh.empty() ? node : mesh;
}

// What the material declares: glTF's alphaMode, alphaCutoff and base colour
// alpha, and the two-sided key (glTF's doubleSided and the formats assimp
// reads it for; AC3D's surface flag arrives through the material's name).
void ReadMaterialModes(const aiMaterial& source, MaterialInfo& info) {
    aiString mode;
    if (source.Get(AI_MATKEY_GLTF_ALPHAMODE, mode) == AI_SUCCESS) {
        const std::string m = mode.C_Str();
        info.Alpha = m == "MASK"    ? AlphaMode::Mask
                     : m == "BLEND" ? AlphaMode::Blend
                                    : AlphaMode::Opaque;
    }
    float cutoff = 0.5f;
    if (source.Get(AI_MATKEY_GLTF_ALPHACUTOFF, cutoff) == AI_SUCCESS && std::isfinite(cutoff))
        info.AlphaCutoff = cutoff;
    aiColor4D base;
    if (source.Get(AI_MATKEY_BASE_COLOR, base) == AI_SUCCESS && std::isfinite(base.a))
        info.BaseAlpha = std::clamp(base.a, 0.0f, 1.0f);
    int twoSided = 0;
    if (source.Get(AI_MATKEY_TWOSIDED, twoSided) == AI_SUCCESS && twoSided != 0)
        info.TwoSided = true;
    if (info.Name.rfind(TwoSidedMarker, 0) == 0) {
        info.Name.erase(0, std::strlen(TwoSidedMarker));
        info.TwoSided = true;
    }
}

std::vector<uint8_t> SceneToMessage(const aiScene* scene, const std::vector<Placement>& placements,
                                    int upAxis, int upSign) {
    std::vector<std::string> nodeNames(scene->mNumMeshes);
    if (scene->mRootNode) NodeNames(scene->mRootNode, nodeNames);
    ObjModel model;
    ImportReport report;
    report.UpAxis = char('x' + upAxis);
    std::map<unsigned, int> materialOf; // assimp's index -> ours, in order of first use
    std::map<int, int> textureOf;       // assimp's embedded index -> ours
    for (const Placement& placement : placements) {
        const unsigned m = placement.Mesh;
        const aiMesh* mesh = scene->mMeshes[m];
        if (!(mesh->mPrimitiveTypes & (aiPrimitiveType_TRIANGLE))) {
            for (unsigned f = 0; f < mesh->mNumFaces; ++f)
                (mesh->mFaces[f].mNumIndices == 1 ? report.DroppedPoints : report.DroppedLines) +=
                    1;
            continue;
        }
        const uint32_t base = uint32_t(model.Vertices.size());
        if (uint64_t(base) + mesh->mNumVertices > UINT32_MAX)
            return FailureMessage("more vertices than 32-bit indices reach");
        const aiVector3D* uv = mesh->mTextureCoords[0];
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            Vertex out{};
            const aiVector3D p = Upright(
                placement.Identity ? mesh->mVertices[v] : placement.Transform * mesh->mVertices[v],
                upAxis, upSign);
            out.Position[0] = p.x;
            out.Position[1] = p.y;
            out.Position[2] = -p.z;
            // assimp gives every format a bottom-left texture origin (it
            // flips glTF's); Direct3D's is top-left.
            if (uv) {
                out.TexCoord[0] = uv[v].x;
                out.TexCoord[1] = 1.0f - uv[v].y;
            }
            model.Vertices.push_back(out);
        }
        const uint32_t first = uint32_t(model.Indices.size());
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices != 3) continue; // sorted by type: none in a triangle mesh
            model.Indices.push_back(base + face.mIndices[0]);
            model.Indices.push_back(base + face.mIndices[2]);
            model.Indices.push_back(base + face.mIndices[1]);
        }
        int material = -1;
        if (mesh->mMaterialIndex < scene->mNumMaterials) {
            auto [it, added] =
                materialOf.try_emplace(mesh->mMaterialIndex, int(model.Materials.size()));
            if (added) {
                const aiMaterial* source = scene->mMaterials[mesh->mMaterialIndex];
                MaterialInfo info;
                aiString name;
                if (source->Get(AI_MATKEY_NAME, name) == AI_SUCCESS) info.Name = name.C_Str();
                ReadMaterialModes(*source, info);
                aiString texture;
                if (source->GetTexture(aiTextureType_DIFFUSE, 0, &texture) == AI_SUCCESS ||
                    source->GetTexture(aiTextureType_BASE_COLOR, 0, &texture) == AI_SUCCESS) {
                    const auto [embedded, index] =
                        scene->GetEmbeddedTextureAndIndex(texture.C_Str());
                    if (embedded) {
                        auto [t, newTexture] =
                            textureOf.try_emplace(index, int(model.Textures.size()));
                        if (newTexture) {
                            EmbeddedTexture bytes;
                            if (EmbeddedBytes(embedded, bytes))
                                model.Textures.push_back(std::move(bytes));
                            else
                                t->second = -1;
                        }
                        info.EmbeddedTexture = t->second;
                    } else if (texture.C_Str()[0] != '*') {
                        info.DiffuseMap = texture.C_Str();
                    }
                }
                model.Materials.push_back(std::move(info));
            }
            material = it->second;
        }
        const uint32_t count = uint32_t(model.Indices.size()) - first;
        std::string name = SourceMeshName(mesh->mName.C_Str(), nodeNames[m]);
        if (name.empty()) name = "mesh" + std::to_string(m);
        if (count > 0) model.Subsets.push_back({name, material, first, count});
    }

    Writer w;
    w.Value(MessageMagic);
    w.Value<uint8_t>(0);
    w.Value(report.DroppedPoints);
    w.Value(report.DroppedLines);
    w.Value(report.UpAxis);
    w.Value<uint64_t>(model.Vertices.size());
    w.Bytes(model.Vertices.data(), model.Vertices.size() * sizeof(Vertex));
    w.Value<uint64_t>(model.Indices.size());
    w.Bytes(model.Indices.data(), model.Indices.size() * sizeof(uint32_t));
    w.Value<uint64_t>(model.Subsets.size());
    for (const SubsetInfo& s : model.Subsets) {
        w.String(s.Group);
        w.Value<int32_t>(s.Material);
        w.Value(s.FirstIndex);
        w.Value(s.IndexCount);
    }
    w.Value<uint64_t>(model.Materials.size());
    for (const MaterialInfo& m : model.Materials) {
        w.String(m.Name);
        w.String(m.DiffuseMap);
        w.Value<int32_t>(m.EmbeddedTexture);
        w.Value<uint8_t>(uint8_t(m.Alpha));
        w.Value(m.AlphaCutoff);
        w.Value(m.BaseAlpha);
        w.Value<uint8_t>(m.TwoSided);
    }
    w.Value<uint64_t>(model.Textures.size());
    for (const EmbeddedTexture& t : model.Textures) {
        w.String(t.Extension);
        w.Value<uint64_t>(t.Bytes.size());
        w.Bytes(t.Bytes.data(), t.Bytes.size());
    }
    return w.out;
}

// An integer of the scene's metadata, when there is one of that name and type.
bool MetadataInt(const aiScene* scene, const char* key, int32_t& value) {
    const aiMetadata* meta = scene->mMetaData;
    if (meta == nullptr) return false;
    for (unsigned i = 0; i < meta->mNumProperties; ++i)
        if (meta->mKeys[i] == aiString(key) && meta->mValues[i].mType == AI_INT32 &&
            meta->mValues[i].mData) {
            std::memcpy(&value, meta->mValues[i].mData, sizeof value);
            return true;
        }
    return false;
}

// Collada's <up_axis> (X_UP, Y_UP or Z_UP) from the document's asset, which
// comes before its libraries: 1 for y when it says none.
int ColladaUpAxis(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string head(64 * 1024, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    head.resize(size_t(in.gcount()));
    const size_t tag = head.find("<up_axis>");
    if (tag == std::string::npos) return 1;
    size_t at = tag + 9;
    while (at < head.size() && std::isspace(static_cast<unsigned char>(head[at])))
        ++at;
    if (head.compare(at, 4, "X_UP") == 0) return 0;
    if (head.compare(at, 4, "Z_UP") == 0) return 2;
    return 1;
}

// The up axis the file declares, where its format has one and assimp reports
// it (FBX's global settings) or leaves it to us (Collada). Formats without
// one, and those whose importers report a fixed default, keep y.
void DeclaredUpAxis(const aiScene* scene, const fs::path& file, int& axis, int& sign) {
    axis = 1;
    sign = 1;
    const std::string ext = Lower(file.extension().string());
    if (ext == ".dae") {
        axis = ColladaUpAxis(file);
        return;
    }
    for (const char* kept : {".ply", ".stl", ".3ds", ".ac", ".ac3d", ".acc"})
        if (ext == kept) return;
    int32_t a = 1, s = 1;
    if (!MetadataInt(scene, "UpAxis", a) || a < 0 || a > 2) return;
    if (!MetadataInt(scene, "UpAxisSign", s)) s = 1;
    axis = a;
    sign = s < 0 ? -1 : 1;
}

// The child: import and send the result through fd. Whatever assimp or a
// sanitizer would print goes nowhere.
bool ImportInChild(int fd, const std::string& path, const ImportOptions& options) {
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) {
        dup2(devNull, 1);
        dup2(devNull, 2);
        close(devNull);
    }
    // A file that makes the importer allocate without end fails instead of
    // taking the machine's memory.
    isolation::LimitAddressSpace(uint64_t(8) << 30);
    const std::vector<uint8_t> message = ImportToMessage(path, options);
    return isolation::WriteAll(fd, message.data(), message.size());
}

} // namespace

bool IsImportedFormat(const std::string& extension) {
    const std::string ext = Lower(extension);
    if (ext.size() < 2 || ext[0] != '.' || ext == ".obj") return false;
    Assimp::Importer importer;
    return importer.IsExtensionSupported(ext);
}

std::string ImportedFormats() {
    Assimp::Importer importer;
    std::string list;
    importer.GetExtensionList(list); // "*.3d;*.3ds;..."
    std::vector<std::string> names;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(';', at);
        if (end == std::string::npos) end = list.size();
        std::string e = Lower(list.substr(at, end - at));
        if (e.rfind("*.", 0) == 0) e.erase(0, 2);
        if (!e.empty() && e != "obj") names.push_back(e);
        at = end + 1;
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : " ") + n;
    return out;
}

namespace {

std::vector<uint8_t> ImportScene(const std::string& path, const ImportOptions& options,
                                 SourceFiles& files) {
    try {
        std::error_code ec;
        const fs::path absolute = fs::weakly_canonical(fs::absolute(path, ec), ec);
        if (ec) return FailureMessage("cannot resolve the path");
        Assimp::Importer importer;
        auto* io = new ConfinedIOSystem(absolute.parent_path(), files);
        importer.SetIOHandler(io); // the importer owns it from here
        // Flattened with every node's transform, each mesh kept on its own
        // (and one copy per node that places it).
        importer.SetPropertyBool(AI_CONFIG_PP_PTV_KEEP_HIERARCHY, true);
        // Collada's up axis is turned here, with every other format's.
        importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, true);
        const unsigned flags =
            aiProcess_ValidateDataStructure | aiProcess_Triangulate | aiProcess_SortByPType |
            (options.OwnFlattening ? 0u : unsigned(aiProcess_PreTransformVertices)) |
            aiProcess_JoinIdenticalVertices;
        Assimp::DefaultLogger::create("", Assimp::Logger::NORMAL, 0);
        auto* warnings = new WarningStream; // the logger owns it from here
        Assimp::DefaultLogger::get()->attachStream(warnings,
                                                   Assimp::Logger::Warn | Assimp::Logger::Err);
        // What assimp would take without a word, it is not given.
        const std::string violation = FormatViolation(absolute.string());
        if (!violation.empty()) return FailureMessage(violation);
        // AC3D's two-sided flag, which assimp drops, carried in material names.
        std::string marked;
        if (options.TwoSidedSurfaces && Lower(absolute.extension().string()) == ".ac") {
            std::string text, ignored; // unreadable here: the import says why
            if (ReadBoundedFile(absolute, MaxAc3dBytes, text, ignored))
                MarkTwoSidedSurfaces(text, marked);
        }
        const aiScene* scene =
            marked.empty() ? importer.ReadFile(absolute.string(), flags)
                           : importer.ReadFileFromMemory(marked.data(), marked.size(), flags, "ac");
        if (scene && !warnings->rejection.empty())
            return FailureMessage("assimp: " + warnings->rejection);
        if (!io->Refused().empty())
            return FailureMessage("it names '" + io->Refused() +
                                  "', which is outside the model's folder");
        if (!scene)
            return FailureMessage("assimp cannot read it: " + OneLine(importer.GetErrorString()));
        if (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE)
            return FailureMessage("assimp read it only in part");
        std::vector<Placement> placements;
        if (!options.OwnFlattening)
            placements = AsFlattened(scene);
        else if (!Placements(scene, placements))
            return FailureMessage("its node graph has a cycle or is too deep or too large");
        int axis = 1, sign = 1;
        if (options.Up == 'z')
            axis = 2;
        else if (options.Up == 0)
            DeclaredUpAxis(scene, absolute, axis, sign);
        return SceneToMessage(scene, placements, axis, sign);
    } catch (const std::exception& e) {
        return FailureMessage(std::string("assimp cannot read it: ") + OneLine(e.what()));
    }
}

} // namespace

// The result, then the files the import opened and looked for, whichever way
// it went.
std::vector<uint8_t> ImportToMessage(const std::string& path, const ImportOptions& options) {
    SourceFiles files;
    files.AddRead(path);
    Writer w;
    w.out = ImportScene(path, options, files);
    WriteList(w, files.Read);
    WriteList(w, files.Missing);
    return w.out;
}

bool DecodeMessage(const std::vector<uint8_t>& message, ObjModel& model, ImportReport& report,
                   std::string& error) {
    model = ObjModel{};
    report = ImportReport{};
    Reader r(message);
    uint32_t magic = 0;
    uint8_t status = 0;
    if (!r.Value(magic) || magic != MessageMagic || !r.Value(status)) {
        error = "the importer sent no result";
        return false;
    }
    if (status != 0) {
        SourceFiles files;
        if (!r.String(error) || !ReadList(r, files.Read) || !ReadList(r, files.Missing) ||
            !r.AtEnd())
            error = "the importer sent a broken result";
        else
            report.Files = std::move(files);
        error = OneLine(error);
        if (error.empty()) error = "the import failed";
        return false;
    }
    auto broken = [&]() {
        model = ObjModel{};
        error = "the importer sent a broken result";
        return false;
    };
    uint64_t n = 0;
    if (!r.Value(report.DroppedPoints) || !r.Value(report.DroppedLines) ||
        !r.Value(report.UpAxis) || report.UpAxis < 'x' || report.UpAxis > 'z')
        return broken();
    if (!r.Count(n, sizeof(Vertex))) return broken();
    model.Vertices.resize(size_t(n));
    r.Bytes(model.Vertices.data(), model.Vertices.size() * sizeof(Vertex));
    if (!r.Count(n, sizeof(uint32_t)) || n % 3 != 0) return broken();
    model.Indices.resize(size_t(n));
    r.Bytes(model.Indices.data(), model.Indices.size() * sizeof(uint32_t));
    if (!r.Count(n, 20)) return broken();
    model.Subsets.resize(size_t(n));
    for (SubsetInfo& s : model.Subsets) {
        int32_t material = 0;
        if (!r.String(s.Group) || !r.Value(material) || !r.Value(s.FirstIndex) ||
            !r.Value(s.IndexCount))
            return broken();
        s.Material = material;
    }
    if (!r.Count(n, 30)) return broken();
    model.Materials.resize(size_t(n));
    for (MaterialInfo& m : model.Materials) {
        int32_t embedded = 0;
        uint8_t alpha = 0, twoSided = 0;
        if (!r.String(m.Name) || !r.String(m.DiffuseMap) || !r.Value(embedded) || !r.Value(alpha) ||
            !r.Value(m.AlphaCutoff) || !r.Value(m.BaseAlpha) || !r.Value(twoSided) ||
            alpha > uint8_t(AlphaMode::Blend) || !std::isfinite(m.AlphaCutoff) ||
            !std::isfinite(m.BaseAlpha))
            return broken();
        m.EmbeddedTexture = embedded;
        m.Alpha = AlphaMode(alpha);
        m.TwoSided = twoSided != 0;
    }
    if (!r.Count(n, 16)) return broken();
    model.Textures.resize(size_t(n));
    for (EmbeddedTexture& t : model.Textures) {
        uint64_t bytes = 0;
        if (!r.String(t.Extension) || !r.Count(bytes, 1)) return broken();
        t.Bytes.resize(size_t(bytes));
        r.Bytes(t.Bytes.data(), t.Bytes.size());
    }
    if (!ReadList(r, report.Files.Read) || !ReadList(r, report.Files.Missing) || !r.AtEnd())
        return broken();

    // What the child says is checked as any input would be.
    for (const EmbeddedTexture& t : model.Textures)
        if (t.Extension.empty() || t.Extension.size() > 8 ||
            !std::all_of(t.Extension.begin(), t.Extension.end(),
                         [](unsigned char c) { return std::isalnum(c); }))
            return broken();
    std::vector<std::string> oddities; // reported after the conversion's last step
    if (!CheckModel(model, oddities, error)) {
        model = ObjModel{};
        return false;
    }
    return true;
}

bool ImportIsolated(const std::string& path, ObjModel& model, ImportReport& report,
                    std::string& error, int timeoutMs, const ImportOptions& options) {
    auto fail = [&](const std::string& reason) {
        error = path + ": " + reason;
        return false;
    };
    isolation::ChildOutcome child =
        isolation::RunIsolated([&](int fd) { return ImportInChild(fd, path, options); }, timeoutMs);
    // Debian's assimp 5.2.5 flattens the node graph with a null transform for
    // a mesh that no node places (AC3D files have such meshes): a crash in
    // that step. Once more with the converter's own flattening; a crash
    // elsewhere crashes again and is reported as the first one.
    bool reimported = false;
    if (child.Started() && !child.TimedOut && child.Signal != 0 && !options.OwnFlattening) {
        ImportOptions own = options;
        own.OwnFlattening = true;
        isolation::ChildOutcome second =
            isolation::RunIsolated([&](int fd) { return ImportInChild(fd, path, own); }, timeoutMs);
        if (second.Finished()) {
            child = std::move(second);
            reimported = true;
        }
    }
    if (!child.Started()) return fail("cannot start the importer (" + child.StartFailure + ")");
    if (child.TimedOut) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", timeoutMs / 1000.0);
        return fail("the importer did not finish within " + std::string(seconds) +
                    " seconds (a hang on this file?)");
    }
    if (child.Signal != 0) {
        const int sig = child.Signal;
        return fail(std::string("the importer ") +
                    (sig == SIGABRT ? "aborted (a failed assertion in assimp?)" : "crashed") +
                    " on this file (signal " + std::to_string(sig) + ", " + strsignal(sig) + ")");
    }
    if (!child.Finished())
        return fail("the importer ended without a result (exit code " +
                    std::to_string(child.ExitCode) + ")");
    if (!DecodeMessage(child.Bytes, model, report, error)) return fail(error);
    report.Reimported = reimported;
    return true;
}

} // namespace objconvert
