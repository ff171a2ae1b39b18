// A generated study of many models, written as the study writes its report
// page, for the bench to open, sort and filter in Chromium
// (bench/page_timing.py).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zvbench {

// index.html, study-data.js and a thumbnail per model (links to thumbnail)
// in out: the milliseconds the page and its data took to make, or nothing
// with error.
std::optional<double> WriteGeneratedStudy(const std::filesystem::path& out, int models,
                                          const std::filesystem::path& thumbnail,
                                          std::string& error);

} // namespace zvbench
