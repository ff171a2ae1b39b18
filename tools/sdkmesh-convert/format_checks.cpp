/*
 * Looks into glTF and PLY files for a few broken rules and words the first one found as a reason.
 * FormatViolation picks the check by extension: glTF text is read, parsed to JSON and walked,
 * while a PLY file is read line by line. An empty string means either that no rule is broken or
 * that the file could not be read far enough to tell, so callers cannot take it as proof of a
 * sound file. The JSON helpers pass null along, which lets lookups be nested without a test at
 * each level.
 */
#include "tools/sdkmesh-convert/format_checks.h"

#include "tools/json/json_text.h"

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

using zvjson::Json;

// Null in gives null out, so Get(Get(&doc, "asset"), "version") needs no check between the two
// steps.
const Json* Get(const Json* object, const char* key) {
    return object ? zvjson::Field(*object, key) : nullptr;
}

bool IsNumber(const Json* v) {
    return v && v->is_number();
}

// A missing value and a real 0 both give 0; where the difference matters, test with IsNumber or
// Whole first.
double Value(const Json* v) {
    return IsNumber(v) ? v->get<double>() : 0.0;
}

const Json* At(const Json* array, double index) {
    // Written as !(index >= 0) so that NaN is refused along with negatives. The range is checked
    // before the cast to size_t: in an array of 3, index 2 gives the last element, while 3 and 1.5
    // give null.
    if (!array || !array->is_array() || !(index >= 0) || index >= double(array->size()) ||
        index != std::floor(index))
        return nullptr;
    return &(*array)[size_t(index)];
}

// Tests for a number first, because Value would turn a missing index into 0 and pick the first
// element.
const Json* AtNumber(const Json* array, const Json* index) {
    return IsNumber(index) ? At(array, Value(index)) : nullptr;
}

// ---- glTF ---------------------------------------------------------------

bool Whole(const Json* v) {
    // The limit lies just under 2^53, up to which a double holds every whole number exactly.
    // Negative numbers pass, so callers check the sign themselves.
    return IsNumber(v) && Value(v) == std::floor(Value(v)) && std::fabs(Value(v)) < 9.0e15;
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
    // The reasons start with a space because the caller puts the name in front: "accessor 3 has a
    // negative byteOffset (-4)".
    if (Value(offset) < 0) return " has a negative byteOffset (" + Number(Value(offset)) + ")";
    return {};
}

// 5126, the float type, has no case: the caller asks only about components that are not floats.
const char* ComponentName(double type) {
    switch (int(type)) {
    case 5120:
        return "bytes";
    case 5121:
        return "unsigned bytes";
    case 5122:
        return "shorts";
    case 5123:
        return "unsigned shorts";
    case 5125:
        return "unsigned ints";
    default:
        return "components of an unknown type";
    }
}

std::string GltfViolation(const Json& doc) {
    const Json* version = Get(Get(&doc, "asset"), "version");
    // Only versions that begin with "2" are checked; glTF 1 arranges these parts differently, as
    // objects keyed by name instead of arrays.
    if (!version || !version->is_string() ||
        version->get_ref<const std::string&>().rfind("2", 0) != 0)
        return {};
    const Json* buffers = Get(&doc, "buffers");
    const Json* views = Get(&doc, "bufferViews");
    if (views && views->is_array())
        for (size_t i = 0; i < views->size(); ++i) {
            const Json* view = &(*views)[i];
            const std::string name = "buffer view " + std::to_string(i);
            const Json* offset = Get(view, "byteOffset");
            const Json* length = Get(view, "byteLength");
            if (!BadOffset(offset).empty()) return name + BadOffset(offset);
            if (length && (!Whole(length) || Value(length) < 1))
                return name + " has a byteLength that is not a whole number of at least 1";
            // Null when the view's buffer index is missing or out of range, or the buffer gives no
            // length; the end check below is then skipped.
            const Json* size = Get(AtNumber(buffers, Get(view, "buffer")), "byteLength");
            const double start = offset ? Value(offset) : 0;
            // With a buffer of 120 bytes, a view at 100 of length 20 ends exactly at 120 and
            // passes; length 50 would end at 150 and is reported.
            if (length && Whole(size) && start + Value(length) > Value(size))
                return name + " (bytes " + Number(start) + " to " + Number(start + Value(length)) +
                       ") reaches past the end of its buffer (" + Number(Value(size)) + " bytes)";
        }
    const Json* accessors = Get(&doc, "accessors");
    if (accessors && accessors->is_array())
        for (size_t i = 0; i < accessors->size(); ++i) {
            const std::string bad = BadOffset(Get(&(*accessors)[i], "byteOffset"));
            if (!bad.empty()) return "accessor " + std::to_string(i) + bad;
        }
    const Json* meshes = Get(&doc, "meshes");
    if (!meshes || !meshes->is_array() || !accessors) return {};
    for (size_t m = 0; m < meshes->size(); ++m) {
        const Json* primitives = Get(&(*meshes)[m], "primitives");
        if (!primitives || !primitives->is_array()) continue;
        for (const Json& primitive : *primitives) {
            const Json* position = Get(Get(&primitive, "attributes"), "POSITION");
            const Json* accessor = AtNumber(accessors, position);
            // A primitive without positions, or with an index outside the accessors, is passed
            // over, not reported.
            if (!accessor) continue;
            const Json* component = Get(accessor, "componentType");
            const Json* type = Get(accessor, "type");
            // 5126 is glTF's code for float. Accessor 4 with 5123 in mesh 0 gives "the positions
            // of mesh 0 (accessor 4) are unsigned shorts".
            if (IsNumber(component) && Value(component) != 5126)
                return "the positions of mesh " + std::to_string(m) + " (accessor " +
                       Number(Value(position)) + ") are " + ComponentName(Value(component)) +
                       ", not the floats glTF requires";
            if (type && type->is_string() && type->get_ref<const std::string&>() != "VEC3")
                return "the positions of mesh " + std::to_string(m) + " (accessor " +
                       Number(Value(position)) + ") are of type " +
                       type->get_ref<const std::string&>() + ", not the VEC3 glTF requires";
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
    // The 12-byte file header, then the length and type of the first chunk. The words are
    // little-endian in the file and used as read, which relies on a little-endian machine.
    uint32_t header[5] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
    if (header[0] != 0x46546C67 || header[1] != 2 || header[4] != 0x4E4F534A) return false;
    const uint64_t size = std::filesystem::file_size(path);
    // Checked before the resize, so that a false length cannot cause a huge allocation: a 100-byte
    // file allows at most 80. The subtraction cannot wrap, as 20 bytes have just been read.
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
        // Files with CRLF line ends keep the '\r' after getline, and "end_header" would then never
        // match.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "end_header") break;
        char word[32] = {}, name[64] = {};
        unsigned long long count = 0;
        if (line.rfind("format ascii", 0) == 0) ascii = true;
        // "element vertex 8" fills all three fields; "property float x" stops at two and is
        // ignored. The widths leave room for the closing zero in each array.
        if (std::sscanf(line.c_str(), "%31s %63s %llu", word, name, &count) == 3 &&
            std::strcmp(word, "element") == 0) {
            // A sum that wrapped around would look like a small count, so the check gives up
            // instead.
            if (count > UINT64_MAX - declared) return {};
            declared += count;
            counts += std::string(counts.empty() ? "" : ", ") + std::to_string(count) + " " + name;
        }
    }
    // Only the ASCII form puts each element on a line of its own; in a binary file, counting lines
    // says nothing.
    if (!ascii) return {};
    uint64_t lines = 0;
    // Blank lines do not count, and reading stops once enough lines are found. For "8 vertex, 12
    // face" 20 lines are needed: a file with 15 is reported, and extra lines after the 20th are
    // not looked at.
    while (lines < declared && std::getline(in, line))
        if (line.find_first_not_of(" \t\r") != std::string::npos) ++lines;
    if (lines >= declared) return {};
    return "its header declares " + counts + " (" + std::to_string(declared) +
           " lines of data) but the file holds only " + std::to_string(lines);
}

std::string Lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can hold.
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
    std::string error;
    if (!zvjson::Parse(text, doc, error)) return {};
    return GltfViolation(doc);
}

} // namespace objconvert
