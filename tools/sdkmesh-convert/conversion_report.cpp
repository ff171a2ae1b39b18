#include "tools/sdkmesh-convert/conversion_report.h"

#include "tools/json/json_text.h"

namespace objconvert {

// Names inside models come in any encoding (AC3D's are often Latin-1): the
// writer puts U+FFFD for what is not UTF-8, so that the file stays valid JSON.
std::string ReportJson(const ConversionReport& r) {
    const auto count = [&](size_t n) { return r.Converted ? zvjson::Json(n) : zvjson::Json(); };
    zvjson::Json out;
    out["source"] = r.Source;
    out["format"] = r.Format;
    out["vertices"] = count(r.Vertices);
    out["triangles"] = count(r.Triangles);
    out["subsets"] = count(r.Subsets);
    out["materials"] = count(r.Materials);
    out["textures_found"] = count(r.TexturesFound);
    out["textures_missing"] = count(r.MissingTextures.size());
    out["missing_textures"] = r.MissingTextures;
    out["textures_unreadable"] = count(r.UnreadableTextures.size());
    out["unreadable_textures"] = r.UnreadableTextures;
    out["textures_converted"] = count(r.TexturesConverted);
    out["alpha_tested_materials"] = count(r.AlphaTested);
    out["see_through_materials"] = count(r.SeeThrough);
    out["two_sided_materials"] = count(r.TwoSided);
    out["up_axis"] = r.UpAxis;
    out["scale"] = r.Converted ? zvjson::Number("%.9g", r.Scale) : zvjson::Json();
    out["warnings"] = r.Warnings;
    out["files_read"] = r.Files.Read;
    out["files_missing"] = r.Files.Missing;
    out["error"] = r.Error.empty() ? zvjson::Json() : zvjson::Json(r.Error);
    return zvjson::Dump(out) + "\n";
}

} // namespace objconvert
