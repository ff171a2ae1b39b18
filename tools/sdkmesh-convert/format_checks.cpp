#include "tools/sdkmesh-convert/format_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace objconvert {

namespace {

// ---- a small JSON reader, enough for a glTF document ------------------

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } Type = Null;
    double Value = 0;
    std::string Text;
    std::vector<Json> Items;       // an array's, or an object's values
    std::vector<std::string> Keys; // an object's names, one per value

    const Json* Get(const char* key) const {
        for (size_t i = 0; Type == Object && i < Keys.size(); ++i)
            if (Keys[i] == key) return &Items[i];
        return nullptr;
    }
    const Json* At(double index) const {
        if (Type != Array || !(index >= 0) || index >= double(Items.size()) ||
            index != std::floor(index))
            return nullptr;
        return &Items[size_t(index)];
    }
};

class JsonParser {
  public:
    JsonParser(const char* begin, const char* end) : p_(begin), end_(end) {}
    bool Parse(Json& out) {
        if (!Value(out, 0)) return false;
        Blank();
        return p_ == end_;
    }

  private:
    static constexpr int MaxDepth = 200;

    void Blank() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }
    bool Literal(const char* word) {
        const size_t n = std::strlen(word);
        if (size_t(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
        p_ += n;
        return true;
    }
    // Escapes are kept as written: the names checked here hold none.
    bool StringValue(std::string& out) {
        if (p_ == end_ || *p_ != '"') return false;
        const char* start = ++p_;
        while (p_ < end_ && *p_ != '"')
            p_ += *p_ == '\\' && end_ - p_ > 1 ? 2 : 1;
        if (p_ >= end_) return false;
        out.assign(start, p_++);
        return true;
    }
    bool Value(Json& out, int depth) {
        if (depth > MaxDepth) return false;
        Blank();
        if (p_ == end_) return false;
        switch (*p_) {
        case '{': {
            out.Type = Json::Object;
            ++p_;
            Blank();
            if (p_ < end_ && *p_ == '}') return ++p_, true;
            for (;;) {
                Blank();
                out.Keys.emplace_back();
                if (!StringValue(out.Keys.back())) return false;
                Blank();
                if (p_ == end_ || *p_++ != ':') return false;
                out.Items.emplace_back();
                if (!Value(out.Items.back(), depth + 1)) return false;
                Blank();
                if (p_ == end_) return false;
                if (*p_ == '}') return ++p_, true;
                if (*p_++ != ',') return false;
            }
        }
        case '[': {
            out.Type = Json::Array;
            ++p_;
            Blank();
            if (p_ < end_ && *p_ == ']') return ++p_, true;
            for (;;) {
                out.Items.emplace_back();
                if (!Value(out.Items.back(), depth + 1)) return false;
                Blank();
                if (p_ == end_) return false;
                if (*p_ == ']') return ++p_, true;
                if (*p_++ != ',') return false;
            }
        }
        case '"':
            out.Type = Json::String;
            return StringValue(out.Text);
        case 't':
        case 'f':
            out.Type = Json::Bool;
            out.Value = *p_ == 't';
            return Literal(*p_ == 't' ? "true" : "false");
        case 'n':
            return Literal("null");
        default: {
            const char* start = p_;
            while (p_ < end_ && std::strchr("+-0123456789.eE", *p_) != nullptr)
                ++p_;
            if (p_ == start) return false;
            const std::string number(start, p_);
            char* stop = nullptr;
            out.Type = Json::Number;
            out.Value = std::strtod(number.c_str(), &stop);
            return *stop == 0;
        }
        }
    }
    const char* p_;
    const char* end_;
};

// ---- glTF ---------------------------------------------------------------

bool Whole(const Json* v) {
    return v && v->Type == Json::Number && v->Value == std::floor(v->Value) &&
           std::fabs(v->Value) < 9.0e15;
}

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", v);
    return text;
}

// What is wrong with a byte offset (absent means 0), or empty.
std::string BadOffset(const Json* offset) {
    if (!offset) return {};
    if (!Whole(offset)) return " has a byteOffset that is not a whole number";
    if (offset->Value < 0) return " has a negative byteOffset (" + Number(offset->Value) + ")";
    return {};
}

const char* ComponentName(double type) {
    switch (int(type)) {
    case 5120: return "bytes";
    case 5121: return "unsigned bytes";
    case 5122: return "shorts";
    case 5123: return "unsigned shorts";
    case 5125: return "unsigned ints";
    default: return "components of an unknown type";
    }
}

std::string GltfViolation(const Json& doc) {
    const Json* asset = doc.Get("asset");
    const Json* version = asset ? asset->Get("version") : nullptr;
    if (!version || version->Type != Json::String || version->Text.rfind("2", 0) != 0) return {};
    const Json* buffers = doc.Get("buffers");
    const Json* views = doc.Get("bufferViews");
    if (views && views->Type == Json::Array)
        for (size_t i = 0; i < views->Items.size(); ++i) {
            const Json& view = views->Items[i];
            const std::string name = "buffer view " + std::to_string(i);
            const Json* offset = view.Get("byteOffset");
            const Json* length = view.Get("byteLength");
            if (!BadOffset(offset).empty()) return name + BadOffset(offset);
            if (length && (!Whole(length) || length->Value < 1))
                return name + " has a byteLength that is not a whole number of at least 1";
            const Json* index = view.Get("buffer");
            const Json* buffer = buffers && index && index->Type == Json::Number
                                     ? buffers->At(index->Value)
                                     : nullptr;
            const Json* size = buffer ? buffer->Get("byteLength") : nullptr;
            if (length && Whole(size) &&
                (offset ? offset->Value : 0) + length->Value > size->Value)
                return name + " (bytes " + Number(offset ? offset->Value : 0) + " to " +
                       Number((offset ? offset->Value : 0) + length->Value) +
                       ") reaches past the end of its buffer (" + Number(size->Value) +
                       " bytes)";
        }
    const Json* accessors = doc.Get("accessors");
    if (accessors && accessors->Type == Json::Array)
        for (size_t i = 0; i < accessors->Items.size(); ++i) {
            const std::string bad = BadOffset(accessors->Items[i].Get("byteOffset"));
            if (!bad.empty()) return "accessor " + std::to_string(i) + bad;
        }
    const Json* meshes = doc.Get("meshes");
    if (!meshes || meshes->Type != Json::Array || !accessors) return {};
    for (size_t m = 0; m < meshes->Items.size(); ++m) {
        const Json* primitives = meshes->Items[m].Get("primitives");
        if (!primitives || primitives->Type != Json::Array) continue;
        for (const Json& primitive : primitives->Items) {
            const Json* attributes = primitive.Get("attributes");
            const Json* position = attributes ? attributes->Get("POSITION") : nullptr;
            const Json* accessor =
                position && position->Type == Json::Number ? accessors->At(position->Value)
                                                           : nullptr;
            if (!accessor) continue;
            const Json* component = accessor->Get("componentType");
            const Json* type = accessor->Get("type");
            if (component && component->Type == Json::Number && component->Value != 5126)
                return "the positions of mesh " + std::to_string(m) + " (accessor " +
                       Number(position->Value) + ") are " + ComponentName(component->Value) +
                       ", not the floats glTF requires";
            if (type && type->Type == Json::String && type->Text != "VEC3")
                return "the positions of mesh " + std::to_string(m) + " (accessor " +
                       Number(position->Value) + ") are of type " + type->Text +
                       ", not the VEC3 glTF requires";
        }
    }
    return {};
}

// The JSON of a .gltf file, or of a .glb file's first chunk.
bool ReadGltfJson(const std::string& path, bool binary, std::string& json) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    if (!binary) {
        json.assign(std::istreambuf_iterator<char>(in), {});
        return !in.bad();
    }
    uint32_t header[5] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
    if (header[0] != 0x46546C67 || header[1] != 2 || header[4] != 0x4E4F534A) return false;
    const uint64_t size = std::filesystem::file_size(path);
    if (header[3] > size - sizeof header) return false;
    json.resize(header[3]);
    return bool(in.read(json.data(), std::streamsize(json.size())));
}

// ---- PLY ----------------------------------------------------------------

std::string PlyViolation(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line.rfind("ply", 0) != 0) return {};
    bool ascii = false;
    uint64_t declared = 0;
    std::string counts;
    for (;;) {
        if (!std::getline(in, line)) return {};
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "end_header") break;
        char word[32] = {}, name[64] = {};
        unsigned long long count = 0;
        if (line.rfind("format ascii", 0) == 0) ascii = true;
        if (std::sscanf(line.c_str(), "%31s %63s %llu", word, name, &count) == 3 &&
            std::strcmp(word, "element") == 0) {
            if (count > UINT64_MAX - declared) return {};
            declared += count;
            counts += std::string(counts.empty() ? "" : ", ") + std::to_string(count) + " " + name;
        }
    }
    if (!ascii) return {};
    uint64_t lines = 0;
    while (lines < declared && std::getline(in, line))
        if (line.find_first_not_of(" \t\r") != std::string::npos) ++lines;
    if (lines >= declared) return {};
    return "its header declares " + counts + " (" + std::to_string(declared) +
           " lines of data) but the file holds only " + std::to_string(lines);
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

} // namespace

std::string FormatViolation(const std::string& path) {
    const std::string extension = Lower(std::filesystem::path(path).extension().string());
    if (extension == ".ply") return PlyViolation(path);
    if (extension != ".gltf" && extension != ".glb") return {};
    std::string text;
    if (!ReadGltfJson(path, extension == ".glb", text)) return {};
    Json doc;
    if (!JsonParser(text.data(), text.data() + text.size()).Parse(doc)) return {};
    return GltfViolation(doc);
}

} // namespace objconvert
