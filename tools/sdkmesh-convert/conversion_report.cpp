#include "tools/sdkmesh-convert/conversion_report.h"

#include "tools/json/json_string.h"

namespace objconvert {

namespace {

// Names inside models come in any encoding (AC3D's are often Latin-1): a
// byte that does not start a well-formed UTF-8 sequence becomes U+FFFD, so
// that the file stays valid JSON.
std::string Utf8(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const size_t n = zvjson::Utf8Length(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

std::string Text(const std::string& s) {
    return zvjson::JsonString(Utf8(s));
}

std::string List(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + Text(items[i]);
    return out + "]";
}

} // namespace

std::string ReportJson(const ConversionReport& r) {
    auto count = [&](size_t n) { return r.Converted ? std::to_string(n) : std::string("null"); };
    return "{\"source\": " + Text(r.Source) + ", \"format\": " + Text(r.Format) +
           ", \"vertices\": " + count(r.Vertices) + ", \"triangles\": " + count(r.Triangles) +
           ", \"subsets\": " + count(r.Subsets) + ", \"materials\": " + count(r.Materials) +
           ", \"textures_found\": " + count(r.TexturesFound) +
           ", \"textures_missing\": " + count(r.MissingTextures.size()) +
           ", \"missing_textures\": " + List(r.MissingTextures) +
           ", \"textures_unreadable\": " + count(r.UnreadableTextures.size()) +
           ", \"unreadable_textures\": " + List(r.UnreadableTextures) +
           ", \"textures_converted\": " + count(r.TexturesConverted) +
           ", \"alpha_tested_materials\": " + count(r.AlphaTested) +
           ", \"see_through_materials\": " + count(r.SeeThrough) +
           ", \"two_sided_materials\": " + count(r.TwoSided) + ", \"up_axis\": " + Text(r.UpAxis) +
           ", \"scale\": " + (r.Converted ? zvjson::FormatNumber("%.9g", r.Scale) : "null") +
           ", \"warnings\": " + List(r.Warnings) +
           ", \"files_read\": " + List(r.Files.Read) +
           ", \"files_missing\": " + List(r.Files.Missing) +
           ", \"error\": " + (r.Error.empty() ? std::string("null") : Text(r.Error)) + "}\n";
}

} // namespace objconvert
