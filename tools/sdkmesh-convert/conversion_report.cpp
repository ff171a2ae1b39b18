#include "tools/sdkmesh-convert/conversion_report.h"

#include "tools/json/json_string.h"

namespace objconvert {

namespace {

std::string List(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + zvjson::JsonString(items[i]);
    return out + "]";
}

} // namespace

std::string ReportJson(const ConversionReport& r) {
    auto count = [&](size_t n) { return r.Converted ? std::to_string(n) : std::string("null"); };
    return "{\"source\": " + zvjson::JsonString(r.Source) +
           ", \"format\": " + zvjson::JsonString(r.Format) +
           ", \"vertices\": " + count(r.Vertices) + ", \"triangles\": " + count(r.Triangles) +
           ", \"subsets\": " + count(r.Subsets) + ", \"materials\": " + count(r.Materials) +
           ", \"textures_found\": " + count(r.TexturesFound) +
           ", \"textures_missing\": " + count(r.MissingTextures.size()) +
           ", \"missing_textures\": " + List(r.MissingTextures) +
           ", \"up_axis\": " + zvjson::JsonString(r.UpAxis) + ", \"warnings\": " +
           List(r.Warnings) +
           ", \"error\": " + (r.Error.empty() ? std::string("null") : zvjson::JsonString(r.Error)) +
           "}\n";
}

} // namespace objconvert
