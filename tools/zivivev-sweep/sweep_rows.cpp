#include "tools/zivivev-sweep/sweep_rows.h"

#include "tools/csv/csv_field.h"
#include "tools/json/json_string.h"

#include <cstdio>

namespace {

// The derived figures as text, empty when there is nothing to divide.
struct Derived {
    std::string Efficiency, Overshading, MeanArea, BackFaceShare, SampleEfficiency;
};

Derived Derive(const SweepRow& row) {
    Derived d;
    if (const std::optional<double> efficiency = QuadEfficiency(row)) {
        d.Efficiency = zvjson::FormatNumber("%.6g", *efficiency);
        d.Overshading =
            zvjson::FormatNumber("%.6g", 4.0 * static_cast<double>(row.QuadInvocations) /
                                             static_cast<double>(row.LivePixels));
    }
    if (row.LivePixels > 0)
        d.BackFaceShare = zvjson::FormatNumber("%.6g", static_cast<double>(row.BackFacePixels) /
                                                           static_cast<double>(row.LivePixels));
    if (row.FrontTriangles > 0) d.MeanArea = zvjson::FormatNumber("%.10g", row.MeanTriangleArea);
    if (const std::optional<double> samples = SampleEfficiency(row))
        d.SampleEfficiency = zvjson::FormatNumber("%.6g", *samples);
    return d;
}

std::string JsonOrNull(const std::string& number) {
    return number.empty() ? "null" : number;
}

} // namespace

std::optional<double> QuadEfficiency(const SweepRow& row) {
    if (row.QuadInvocations == 0 || row.LivePixels == 0) return std::nullopt;
    return static_cast<double>(row.LivePixels - row.DiscardedPixels) /
           (4.0 * static_cast<double>(row.QuadInvocations));
}

std::optional<double> SampleEfficiency(const SweepRow& row) {
    if (row.QuadInvocations == 0) return std::nullopt;
    const double perLane = row.PerSample ? 1.0 : static_cast<double>(row.Msaa);
    return static_cast<double>(row.LiveSamples) /
           (4.0 * static_cast<double>(row.QuadInvocations) * perLane);
}

std::string ModeName(int msaa, bool perSample) {
    if (msaa == 1) return "1x";
    return std::to_string(msaa) + (perSample ? "x per sample" : "x per pixel");
}

std::string CsvHeader() {
    return "model,lod,triangles,distance,width,height,front_triangles,mean_triangle_area,"
           "live_pixels,quad_invocations,live1,live2,live3,live4,quad_efficiency,overshading,"
           "frame_ms,subset,subset_name,discarded_pixels,quads_all_discarded,back_face_share,"
           "msaa,shading,live_samples,sample_efficiency";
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
    out += "," + (row.Subset < 0 ? std::string() : std::to_string(row.Subset));
    out += "," + zvcsv::CsvField(row.SubsetName);
    out += "," + std::to_string(row.DiscardedPixels) + "," + std::to_string(row.QuadsAllDiscarded);
    out += "," + d.BackFaceShare;
    out += "," + std::to_string(row.Msaa) + (row.PerSample ? ",sample," : ",pixel,");
    out += std::to_string(row.LiveSamples) + "," + d.SampleEfficiency;
    return out;
}

std::string JsonRows(const std::vector<SweepRow>& rows) {
    std::string out = "[";
    for (size_t i = 0; i < rows.size(); ++i) {
        const SweepRow& row = rows[i];
        const Derived d = Derive(row);
        out += i ? ",\n " : "\n ";
        out += "{\"model\": " + zvjson::JsonString(row.Model);
        out += ", \"lod\": " + zvjson::FormatNumber("%.6g", row.Lod);
        out += ", \"triangles\": " + std::to_string(row.Triangles);
        out += ", \"distance\": " + zvjson::FormatNumber("%.6g", row.Distance);
        out += ", \"width\": " + std::to_string(row.Width);
        out += ", \"height\": " + std::to_string(row.Height);
        out += ", \"front_triangles\": " + std::to_string(row.FrontTriangles);
        out += ", \"mean_triangle_area\": " + JsonOrNull(d.MeanArea);
        out += ", \"live_pixels\": " + std::to_string(row.LivePixels);
        out += ", \"quad_invocations\": " + std::to_string(row.QuadInvocations);
        for (int k = 0; k < 4; ++k)
            out += ", \"live" + std::to_string(k + 1) + "\": " + std::to_string(row.Live[k]);
        out += ", \"discarded_pixels\": " + std::to_string(row.DiscardedPixels);
        out += ", \"quads_all_discarded\": " + std::to_string(row.QuadsAllDiscarded);
        out += ", \"back_face_share\": " + JsonOrNull(d.BackFaceShare);
        out += ", \"quad_efficiency\": " + JsonOrNull(d.Efficiency);
        out += ", \"overshading\": " + JsonOrNull(d.Overshading);
        out += ", \"frame_ms\": " + zvjson::FormatNumber("%.3f", row.FrameMs);
        out +=
            ", \"subset\": " + (row.Subset < 0 ? std::string("null") : std::to_string(row.Subset));
        out += ", \"subset_name\": " +
               (row.Subset < 0 ? std::string("null") : zvjson::JsonString(row.SubsetName));
        out += ", \"msaa\": " + std::to_string(row.Msaa);
        out += std::string(", \"shading\": ") + (row.PerSample ? "\"sample\"" : "\"pixel\"");
        out += ", \"live_samples\": " + std::to_string(row.LiveSamples);
        out += ", \"sample_efficiency\": " + JsonOrNull(d.SampleEfficiency) + "}";
    }
    out += rows.empty() ? "]" : "\n]";
    return out;
}
