#include "tools/zivivev-study/report_page.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zvstudy {

std::string HtmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

bool Number(const StudyRow& row, const char* name, double& value) {
    const std::string& text = Cell(row, name);
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0';
}

// A relative link made by the study itself ("models/ID/file"): anything else
// (a hand-edited table) is not linked.
bool OwnLink(const std::string& link) {
    if (!link.starts_with("models/") || link.find("..") != std::string::npos) return false;
    return link.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                  "0123456789-_./") == std::string::npos;
}

// Ten bars of the start-view efficiencies, 0 to 1, as inline SVG.
std::string Distribution(const std::vector<StudyRow>& rows) {
    int bins[10] = {};
    int most = 1;
    for (const StudyRow& row : rows) {
        double e = 0;
        if (!Number(row, "efficiency", e)) continue;
        const int bin = std::clamp(static_cast<int>(e * 10.0), 0, 9);
        most = std::max(most, ++bins[bin]);
    }
    std::string svg = "<svg class=\"plot\" width=\"360\" height=\"150\" viewBox=\"0 0 360 150\" "
                      "role=\"img\" aria-label=\"Models by start-view quad efficiency\">\n";
    char text[320];
    for (int i = 0; i < 10; ++i) {
        const double h = 100.0 * bins[i] / most;
        std::snprintf(text, sizeof text,
                      "<rect x=\"%d\" y=\"%.1f\" width=\"28\" height=\"%.1f\" fill=\"#4a7bd0\">"
                      "<title>%d%%-%d%%: %d</title></rect>\n",
                      20 + i * 32, 115.0 - h, h, i * 10, i * 10 + 10, bins[i]);
        svg += text;
        if (bins[i] > 0) {
            std::snprintf(text, sizeof text,
                          "<text x=\"%d\" y=\"%.1f\" font-size=\"10\" text-anchor=\"middle\">%d"
                          "</text>\n",
                          34 + i * 32, 112.0 - h, bins[i]);
            svg += text;
        }
    }
    for (int i = 0; i <= 10; i += 2) {
        std::snprintf(text, sizeof text,
                      "<text x=\"%d\" y=\"130\" font-size=\"10\" text-anchor=\"middle\">%d%%</text>\n",
                      18 + i * 32, i * 10);
        svg += text;
    }
    svg += "<text x=\"180\" y=\"146\" font-size=\"11\" text-anchor=\"middle\">start-view quad "
           "efficiency</text>\n</svg>\n";
    return svg;
}

// The folder all the models lie under ("/" at least), ending in '/'.
std::string CommonFolder(const std::vector<StudyRow>& rows) {
    std::string common;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string& path = Cell(rows[i], "path");
        const std::string folder = path.substr(0, path.rfind('/') + 1);
        if (i == 0) common = folder;
        size_t n = 0;
        while (n < common.size() && n < folder.size() && common[n] == folder[n]) ++n;
        common = common.substr(0, n);
        common = common.substr(0, common.rfind('/') + 1);
    }
    return common;
}

const char* const Style = R"(body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; }
.summary p, .summary svg { display: inline-block; vertical-align: middle; margin-right: 2em; }
table { border-collapse: collapse; font-size: 0.85em; }
th, td { border: 1px solid #ccc; padding: 3px 6px; vertical-align: middle; }
th { background: #eee; }
th button { font: inherit; font-weight: bold; border: 0; background: none; cursor: pointer; padding: 0; }
td.number { text-align: right; }
tr.failed td { background: #fde8e8; }
tr.empty td { background: #fff6dd; }
img.thumb { width: 64px; height: 64px; display: block; }
)";

// Sorting: a click on a heading sorts by that column, a second click turns
// the order round. Numbers sort as numbers, empty cells last.
const char* const Script = R"((function () {
  "use strict";
  var table = document.getElementById("models");
  var body = table.tBodies[0];
  var buttons = table.tHead.querySelectorAll("button");
  function key(row, column) {
    var cell = row.cells[column];
    return cell.getAttribute("data-value");
  }
  function sortBy(column, numeric, button) {
    var rising = button.getAttribute("data-order") !== "rising";
    Array.prototype.forEach.call(buttons, function (b) { b.removeAttribute("data-order"); });
    button.setAttribute("data-order", rising ? "rising" : "falling");
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      var x = key(a, column), y = key(b, column);
      if (x === "" && y === "") return 0;
      if (x === "") return 1;
      if (y === "") return -1;
      var order = numeric ? Number(x) - Number(y) : (x < y ? -1 : x > y ? 1 : 0);
      return rising ? order : -order;
    });
    rows.forEach(function (row) { body.appendChild(row); });
  }
  Array.prototype.forEach.call(buttons, function (button) {
    button.addEventListener("click", function () {
      sortBy(Number(button.getAttribute("data-column")),
             button.getAttribute("data-numeric") === "yes", button);
    });
  });
}());
)";

} // namespace

std::vector<StudyRow> WorstFirst(std::vector<StudyRow> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const StudyRow& a, const StudyRow& b) {
        double x = 0, y = 0;
        const bool hasX = Number(a, "efficiency", x), hasY = Number(b, "efficiency", y);
        if (hasX != hasY) return hasX;
        if (hasX && x != y) return x < y;
        return Cell(a, "path") < Cell(b, "path");
    });
    return rows;
}

std::string ReportPage(const std::vector<StudyRow>& tableRows, const std::string& title,
                       const StudyHeader& header, bool comparison) {
    const std::vector<StudyRow> rows = WorstFirst(tableRows);
    int failed = 0, empty = 0;
    double sum = 0;
    int measured = 0;
    for (const StudyRow& row : rows) {
        failed += Cell(row, "status") == "failed";
        empty += Cell(row, "status") == "empty";
        double e = 0;
        if (Number(row, "efficiency", e)) sum += e, ++measured;
    }
    char line[256];
    std::snprintf(line, sizeof line, "%zu models, %d failed, %d with nothing on screen", rows.size(),
                  failed, empty);
    std::string summary = line;
    if (measured > 0) {
        std::snprintf(line, sizeof line, "; mean start-view quad efficiency %.1f %%",
                      100.0 * sum / measured);
        summary += line;
    }

    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>" + HtmlEscape(title) + "</title>\n<style>\n" + Style +
                       "</style>\n</head>\n<body>\n<h1>" + HtmlEscape(title) + "</h1>\n";
    if (comparison) page += "<p><a href=\"compare.html\">Comparison with the baseline</a></p>\n";
    page += "<div class=\"summary\">\n<p id=\"summary\">" + HtmlEscape(summary) + "</p>\n" +
            Distribution(rows) + "</div>\n";
    std::string made = "Options: " + OptionsText(header);
    if (header.ShardCount > 1)
        made += "; slice " + std::to_string(header.ShardIndex) + " of " +
                std::to_string(header.ShardCount);
    if (!header.Complete) made += "; interrupted: not every model was studied";
    page += "<p id=\"options\">" + HtmlEscape(made) + "</p>\n";

    // Paths are shown below the folder all models share (said above the
    // table), each whole in its cell's tooltip.
    const std::string common = CommonFolder(rows);
    if (!common.empty())
        page += "<p>Models under " + HtmlEscape(common) + "</p>\n";

    // The page's columns: a thumbnail, then the table's own but the links.
    std::vector<const Column*> shown;
    for (const Column& c : StudyColumns()) {
        const std::string name = c.Name;
        if (name != "picture" && name != "plot" && name != "sweep_csv" && name != "relative_path")
            shown.push_back(&c);
    }
    page += "<table id=\"models\">\n<thead><tr><th>Picture</th>";
    for (size_t i = 0; i < shown.size(); ++i) {
        page += "<th><button type=\"button\" data-column=\"" + std::to_string(i + 1) +
                "\" data-numeric=\"" + (shown[i]->Kind == ColumnKind::Text ? "no" : "yes") +
                "\" data-name=\"" + shown[i]->Name + "\">" + HtmlEscape(shown[i]->Title) +
                "</button></th>";
    }
    page += "</tr></thead>\n<tbody>\n";
    for (const StudyRow& row : rows) {
        const std::string& status = Cell(row, "status");
        page += "<tr class=\"" + HtmlEscape(status) + "\">";
        const std::string& picture = Cell(row, "picture");
        const std::string& plot = Cell(row, "plot");
        const std::string& csv = Cell(row, "sweep_csv");
        page += "<td data-value=\"\">";
        if (OwnLink(picture))
            page += "<a href=\"" + picture + "\"><img class=\"thumb\" src=\"" + picture +
                    "\" alt=\"start view of " + HtmlEscape(Cell(row, "id")) + "\"></a>";
        if (OwnLink(plot)) page += "<a href=\"" + plot + "\">plot</a> ";
        if (OwnLink(csv)) page += "<a href=\"" + csv + "\">csv</a>";
        page += "</td>";
        for (const Column* c : shown) {
            const std::string& value = Cell(row, c->Name);
            const bool path = std::string(c->Name) == "path" && value.starts_with(common);
            page += std::string("<td") + (c->Kind == ColumnKind::Text ? "" : " class=\"number\"") +
                    " data-value=\"" + HtmlEscape(value) + "\"" +
                    (path ? " title=\"" + HtmlEscape(value) + "\"" : "") + ">" +
                    HtmlEscape(path ? value.substr(common.size()) : value) + "</td>";
        }
        page += "</tr>\n";
    }
    page += "</tbody>\n</table>\n<script>\n" + std::string(Script) + "</script>\n</body>\n</html>\n";
    return page;
}

} // namespace zvstudy
