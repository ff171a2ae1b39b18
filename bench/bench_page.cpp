/*
 * Makes up the rows of a study with many models, then has the study's own report code turn them
 * into index.html and study-data.js. GeneratedRows fills the table and gives each "ok" row a
 * folder with a link to one shared thumbnail. An empty table coming back tells WriteGeneratedStudy
 * to stop. Only the making and writing of the two report files is timed, not the rows or links.
 */
#include "bench/bench_page.h"

#include "tools/zivivev-study/report_page.h"
#include "tools/zivivev-study/study_table.h"

#include <chrono>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace zvbench {

namespace {

// Rows like a real library's: folders of a few dozen models, most studied,
// some empty or failed, figures spread as FlightGear's were.
std::vector<zvstudy::StudyRow> GeneratedRows(int count, const fs::path& out,
                                             const fs::path& thumbnail, std::string& error) {
    // The fixed seed gives the same table on each run, so page timings can be compared. Rows use
    // different numbers of draws depending on their status, so a draw added or removed shifts all
    // later rows.
    std::mt19937 random(30);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<zvstudy::StudyRow> rows;
    for (int i = 0; i < count; ++i) {
        zvstudy::StudyRow row;
        const std::string name = "model-" + std::to_string(i) + ".ac";
        const std::string id = name + "-" + std::to_string(10000000 + i);
        row["id"] = id;
        // Forty models share a group and are dealt over three subfolders: model 85 lands in
        // group-2/sub-1.
        row["path"] = "/library/Models/group-" + std::to_string(i / 40) + "/sub-" +
                      std::to_string(i % 3) + "/" + name;
        row["format"] = "ac";
        const double roll = unit(random);
        // One roll decides: below 0.1 is empty, from there to 0.13 failed, and the remaining 87%
        // or so are ok.
        row["status"] = roll < 0.1 ? "empty" : roll < 0.13 ? "failed" : "ok";
        // The product of two draws leans towards small values: its mean is a quarter, so about
        // 12,500 triangles with a few models near 50,000.
        row["triangles"] = std::to_string(int(20 + 50000 * unit(random) * unit(random)));
        row["subsets"] = std::to_string(1 + int(60 * unit(random) * unit(random)));
        row["convert_ms"] = std::to_string(100 + 900 * unit(random));
        if (row["status"] == "failed") {
            row["reason"] = "the conversion failed (exit 1): assimp cannot read it";
            rows.push_back(row);
            continue;
        }
        if (row["status"] == "empty") {
            row["reason"] = "nothing drawn: of 2 triangles, 2 face away or are seen edge-on";
            rows.push_back(row);
            continue;
        }
        const double efficiency = 0.2 + 0.7 * unit(random);
        const double quads = 1000 + 200000 * unit(random);
        // A quad has four pixels: 1,000 quads at an efficiency of 0.5 give 2,000 live pixels,
        // 2,000 wasted lanes and an overshading of 2.
        const double live = 4 * quads * efficiency;
        row["efficiency"] = zvstudy::FormatValue(zvstudy::ColumnKind::Real, efficiency);
        row["overshading"] = zvstudy::FormatValue(zvstudy::ColumnKind::Real, 1 / efficiency);
        row["quad_invocations"] = std::to_string(int(quads));
        row["live_pixels"] = std::to_string(int(live));
        row["wasted_lanes"] = std::to_string(int(quads) * 4 - int(live));
        row["worst_subset"] = "Mesh." + std::to_string(int(20 * unit(random)));
        row["worst_subset_waste_share"] =
            zvstudy::FormatValue(zvstudy::ColumnKind::Real, unit(random));
        row["advice"] = "1 \u2192 0.5 at 19.9; 0.5 \u2192 0.25 at 26";
        // Every model its own file, as a study has them: links to one picture.
        const fs::path folder = out / "models" / id;
        std::error_code ec;
        fs::create_directories(folder, ec);
        // A hard link needs the thumbnail on the same file system as out, and fails if the name
        // already exists. A folder that could not be created also shows up here, as ec is only
        // tested after this call.
        fs::create_hard_link(thumbnail, folder / "thumb.png", ec);
        if (ec) {
            error = "cannot link " + (folder / "thumb.png").string() + ": " + ec.message();
            return {};
        }
        row["thumbnail"] = "models/" + id + "/thumb.png";
        row["page"] = "models/" + id + "/index.html";
        rows.push_back(row);
    }
    return rows;
}

} // namespace

std::optional<double> WriteGeneratedStudy(const fs::path& out, int models,
                                          const fs::path& thumbnail, std::string& error) {
    std::error_code ec;
    // Links left by an earlier run would make the new ones fail.
    fs::remove_all(out / "models", ec);
    fs::create_directories(out / "models", ec);
    const std::vector<zvstudy::StudyRow> table = GeneratedRows(models, out, thumbnail, error);
    if (table.empty()) return std::nullopt;
    zvstudy::StudyHeader header;
    header.Options = {{"size", "1024x1024"}, {"distance", "4:256:25"}, {"lod", "auto"}};
    const auto start = std::chrono::steady_clock::now();
    if (!zvstudy::WriteFileAtomically((out / "study-data.js").string(), zvstudy::ReportData(table),
                                      error) ||
        !zvstudy::WriteFileAtomically((out / "index.html").string(),
                                      zvstudy::ReportPage(table, "Zivivev study", header), error))
        return std::nullopt;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace zvbench
