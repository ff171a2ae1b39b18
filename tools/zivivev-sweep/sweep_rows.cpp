/*
 * Turns sweep rows of raw counts into text for output: a CSV line as each row comes in, and one
 * JSON array at the end. Both forms take their ratios from Derive, which calls the two efficiency
 * functions and formats the results once, so the CSV and the JSON show the same figures. Nothing
 * is stored between calls. The column names and their order are written out separately in the
 * header, the row and the JSON, so a new column has to be added to all three.
 */
#include "tools/zivivev-sweep/sweep_rows.h"

#include "tools/csv/csv_field.h"
#include "tools/json/json_text.h"

#include <cstdio>

namespace {

// The derived figures as text, empty when there is nothing to divide.
struct Derived {
    std::string Efficiency, Overshading, MeanArea, BackFaceShare, SampleEfficiency;
};

Derived Derive(const SweepRow& row) {
    Derived d;
    // A value here means both counts are nonzero, which also makes the division for overshading
    // valid. Overshading ignores discards, so it is the reciprocal of efficiency only when nothing
    // was discarded: 300 live pixels, 60 of them discarded, in 100 quads give 240 / 400 = 0.6 and
    // 400 / 300 = 1.33333.
    if (const std::optional<double> efficiency = QuadEfficiency(row)) {
        d.Efficiency = zvjson::FormatNumber("%.6g", *efficiency);
        d.Overshading =
            zvjson::FormatNumber("%.6g", 4.0 * static_cast<double>(row.QuadInvocations) /
                                             static_cast<double>(row.LivePixels));
    }
    if (row.LivePixels > 0)
        d.BackFaceShare = zvjson::FormatNumber("%.6g", static_cast<double>(row.BackFacePixels) /
                                                           static_cast<double>(row.LivePixels));
    // Without front triangles the area stays empty, so that a mean of nothing isn't read as an
    // area of 0.
    if (row.FrontTriangles > 0) d.MeanArea = zvjson::FormatNumber("%.10g", row.MeanTriangleArea);
    if (const std::optional<double> samples = SampleEfficiency(row))
        d.SampleEfficiency = zvjson::FormatNumber("%.6g", *samples);
    return d;
}

} // namespace

std::optional<double> QuadEfficiency(const SweepRow& row) {
    if (row.QuadInvocations == 0 || row.LivePixels == 0) return std::nullopt;
    // The subtraction is unsigned: DiscardedPixels must not exceed LivePixels, or it wraps to a
    // huge count.
    return static_cast<double>(row.LivePixels - row.DiscardedPixels) /
           (4.0 * static_cast<double>(row.QuadInvocations));
}

std::optional<double> SampleEfficiency(const SweepRow& row) {
    if (row.QuadInvocations == 0) return std::nullopt;
    // A lane shaded per pixel covers all Msaa samples, one shaded per sample covers a single one.
    // At 4x per pixel, 100 quads have room for 1600 samples, so 1000 kept ones give 0.625.
    const double perLane = row.PerSample ? 1.0 : static_cast<double>(row.Msaa);
    return static_cast<double>(row.LiveSamples - row.DiscardedSamples) /
           (4.0 * static_cast<double>(row.QuadInvocations) * perLane);
}

std::string ModeName(int msaa, bool perSample) {
    if (msaa == 1) return "1x";
    return std::to_string(msaa) + (perSample ? "x per sample" : "x per pixel");
}

std::string CsvHeader() {
    // CsvRow's values match these names by position alone.
    return "model,lod,triangles,distance,width,height,front_triangles,mean_triangle_area,"
           "live_pixels,quad_invocations,live1,live2,live3,live4,quad_efficiency,overshading,"
           "frame_ms,subset,subset_name,discarded_pixels,quads_all_discarded,back_face_share,"
           "msaa,shading,live_samples,discarded_samples,sample_efficiency";
}

std::string CsvRow(const SweepRow& row) {
    const Derived d = Derive(row);
    std::string out = zvcsv::CsvField(row.Model);
    out += "," + zvjson::FormatNumber("%.6g", row.Lod);
    out += "," + std::to_string(row.Triangles);
    out += "," + zvjson::FormatNumber("%.6g", row.Distance);
    out += "," + std::to_string(row.Width) + "," + std::to_string(row.Height);
    out += "," + std::to_string(row.FrontTriangles);
    out += "," + d.MeanArea;
    out += "," + std::to_string(row.LivePixels) + "," + std::to_string(row.QuadInvocations);
    for (uint32_t live : row.Live)
        out += "," + std::to_string(live);
    out += "," + d.Efficiency + "," + d.Overshading;
    out += "," + zvjson::FormatNumber("%.3f", row.FrameMs);
    // The comma is written even for a whole-frame row, which keeps the later columns in place.
    out += "," + (row.Subset < 0 ? std::string() : std::to_string(row.Subset));
    out += "," + zvcsv::CsvField(row.SubsetName);
    out += "," + std::to_string(row.DiscardedPixels) + "," + std::to_string(row.QuadsAllDiscarded);
    out += "," + d.BackFaceShare;
    // The shading text brings the commas on both its sides, so the next append starts without one.
    out += "," + std::to_string(row.Msaa) + (row.PerSample ? ",sample," : ",pixel,");
    out += std::to_string(row.LiveSamples) + "," + std::to_string(row.DiscardedSamples);
    out += "," + d.SampleEfficiency;
    return out;
}

zvjson::Json JsonRows(const std::vector<SweepRow>& rows) {
    zvjson::Json out = zvjson::Json::array();
    for (const SweepRow& row : rows) {
        const Derived d = Derive(row);
        zvjson::Json& r = out.emplace_back();
        r["model"] = row.Model;
        r["lod"] = zvjson::Number("%.6g", row.Lod);
        r["triangles"] = row.Triangles;
        r["distance"] = zvjson::Number("%.6g", row.Distance);
        r["width"] = row.Width;
        r["height"] = row.Height;
        r["front_triangles"] = row.FrontTriangles;
        r["mean_triangle_area"] = zvjson::NumberText(d.MeanArea);
        r["live_pixels"] = row.LivePixels;
        r["quad_invocations"] = row.QuadInvocations;
        for (int k = 0; k < 4; ++k)
            r["live" + std::to_string(k + 1)] = row.Live[k];
        r["discarded_pixels"] = row.DiscardedPixels;
        r["quads_all_discarded"] = row.QuadsAllDiscarded;
        r["back_face_share"] = zvjson::NumberText(d.BackFaceShare);
        r["quad_efficiency"] = zvjson::NumberText(d.Efficiency);
        r["overshading"] = zvjson::NumberText(d.Overshading);
        r["frame_ms"] = zvjson::Number("%.3f", row.FrameMs);
        r["subset"] = row.Subset < 0 ? zvjson::Json() : zvjson::Json(row.Subset);
        // A whole-frame row gets null here, whatever SubsetName holds.
        r["subset_name"] = row.Subset < 0 ? zvjson::Json() : zvjson::Json(row.SubsetName);
        r["msaa"] = row.Msaa;
        r["shading"] = row.PerSample ? "sample" : "pixel";
        r["live_samples"] = row.LiveSamples;
        r["discarded_samples"] = row.DiscardedSamples;
        r["sample_efficiency"] = zvjson::NumberText(d.SampleEfficiency);
    }
    return out;
}
