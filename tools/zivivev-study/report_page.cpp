/*
 * Builds the study's report in two parts: ReportPage makes the HTML with the summary, the chart,
 * the controls and an empty table, and ReportData makes the script file that holds the rows. In
 * the browser the page's own script reads that data, then filters, sorts and draws the table. Both
 * functions rank the rows with MostWastefulFirst and take the common folder from CommonFolder, so
 * page and data agree. The data's column names, the element ids and the status words are shared
 * between the C++ and the script, and a change to one needs the same change in the other.
 */
#include "tools/zivivev-study/report_page.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace zvstudy {

namespace {

std::optional<double> Number(const StudyRow& row, const char* name) {
    const std::string& text = Cell(row, name);
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole cell has to be a number: "12ms" stops at the m and "abc" at its first letter, and
    // both count as no value.
    if (!end || *end != '\0') return std::nullopt;
    return value;
}

// A relative link made by the study itself ("models/ID/file"): anything else
// (a hand-edited table) is not linked.
bool OwnLink(const std::string& link) {
    // The required start rules out absolute paths and addresses with a scheme, and refusing ".."
    // keeps the link below the models folder. A name that merely contains two dots in a row is
    // refused as well.
    if (!link.starts_with("models/") || link.find("..") != std::string::npos) return false;
    return link.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                  "0123456789-_./") == std::string::npos;
}

// Ten bars of the start-view efficiencies, 0 to 1, as inline SVG.
std::string Distribution(const std::vector<StudyRow>& rows) {
    int bins[10] = {};
    // Starts at 1, not 0, because it divides the bar heights below and there may be no row with an
    // efficiency.
    int most = 1;
    for (const StudyRow& row : rows) {
        const std::optional<double> e = Number(row, "efficiency");
        if (!e) continue;
        // An efficiency of 0.56 gives 5.6 and so bin 5, the bar for 50% to 60%. Exactly 1.0 gives
        // 10, which the clamp puts in the last bar.
        const int bin = std::clamp(static_cast<int>(*e * 10.0), 0, 9);
        most = std::max(most, ++bins[bin]);
    }
    std::string svg = "<svg class=\"plot\" width=\"360\" height=\"150\" viewBox=\"0 0 360 150\" "
                      "role=\"img\" aria-label=\"Models by start-view quad efficiency\">\n";
    char text[320];
    for (int i = 0; i < 10; ++i) {
        // The fullest bar is 100 units high and the others are in proportion. SVG's y grows
        // downwards, so a bar's top is 115 less its height: 4 models where the fullest bar has 8
        // give a height of 50 and a top at 65.
        const double h = 100.0 * bins[i] / most;
        std::snprintf(text, sizeof text,
                      "<rect x=\"%d\" y=\"%.1f\" width=\"28\" height=\"%.1f\" fill=\"#4a7bd0\">"
                      "<title>%d%%-%d%%: %d</title></rect>\n",
                      20 + i * 32, 115.0 - h, h, i * 10, i * 10 + 10, bins[i]);
        svg += text;
        // The count stands 3 units above its bar, centred on it: 34 is the first bar's left edge
        // at 20 plus half its width of 28. Empty bins get no count.
        if (bins[i] > 0) {
            std::snprintf(text, sizeof text,
                          "<text x=\"%d\" y=\"%.1f\" font-size=\"10\" text-anchor=\"middle\">%d"
                          "</text>\n",
                          34 + i * 32, 112.0 - h, bins[i]);
            svg += text;
        }
    }
    // These labels name the borders between bars, not the bars. Bars start 32 apart and are 28
    // wide, so 18 + 32 x i is the middle of the gap before bar i; i runs to 10 to label the right
    // end as 100%.
    for (int i = 0; i <= 10; i += 2) {
        std::snprintf(
            text, sizeof text,
            "<text x=\"%d\" y=\"130\" font-size=\"10\" text-anchor=\"middle\">%d%%</text>\n",
            18 + i * 32, i * 10);
        svg += text;
    }
    svg += "<text x=\"180\" y=\"146\" font-size=\"11\" text-anchor=\"middle\">start-view quad "
           "efficiency</text>\n</svg>\n";
    return svg;
}

// The summary's sentences: counts, both means, where the waste is.
std::string Summary(const std::vector<StudyRow>& ranked) {
    int ok = 0, failed = 0, empty = 0, measured = 0;
    double sum = 0, live = 0, lanes = 0, wasted = 0, worstTen = 0;
    for (const StudyRow& row : ranked) {
        const std::string& status = Cell(row, "status");
        // Each comparison adds 0 or 1. A row with any other status counts only in the total number
        // of models.
        ok += status == "ok", failed += status == "failed", empty += status == "empty";
        if (const std::optional<double> e = Number(row, "efficiency")) sum += *e, ++measured;
        const std::optional<double> l = Number(row, "live_pixels");
        const std::optional<double> q = Number(row, "quad_invocations");
        // Both figures must be present before either is added, so that the live pixels and the
        // lanes are summed over the same models. A quad invocation shades four lanes.
        if (l && q) live += *l, lanes += 4 * *q;
    }
    // The first ten rows are the worst ten only because the caller passes rows already ordered by
    // MostWastefulFirst. A row without the figure adds nothing.
    for (size_t i = 0; i < ranked.size(); ++i) {
        const double w = Number(ranked[i], "wasted_lanes").value_or(0);
        wasted += w;
        if (i < 10) worstTen += w;
    }
    char line[400];
    std::snprintf(line, sizeof line,
                  "<p>%zu models: %d studied, %d with nothing on screen, %d "
                  "failed.</p>\n",
                  ranked.size(), ok, empty, failed);
    std::string out = line;
    if (measured > 0) {
        // The two means can lie far apart. A model with 10 live pixels in 20 lanes (50 %) and one
        // with 900 in 1000 (90 %) have a plain mean of 70 %, but 910 of 1020 lanes makes the
        // weighted one 89.2 %. The weighted mean is computed only when there are lanes to divide
        // by.
        out += "<p>Start-view quad efficiency: mean " + PercentText(sum / measured) +
               " over models; " +
               PercentText(lanes > 0 ? std::optional(live / lanes) : std::nullopt) +
               " weighted by shaded lanes (all models' live pixels over all their lanes).</p>\n";
    }
    // What the figures compare, said once: every model is fitted to the same
    // size, so a small prop and a carrier fill the same part of the screen.
    if (measured > 0)
        out += "<p>Each model is scaled to the same size and seen from the same start view, so "
               "these figures compare how the models shade, not how large they are in a "
               "scene.</p>\n";
    // With ten models or fewer, the worst ten would be all of them and the share would say
    // nothing, so the shorter sentence below is used.
    if (wasted > 0 && ranked.size() > 10) {
        // The buffer can be used again here because out already holds its own copy of the counts
        // sentence.
        std::snprintf(line, sizeof line, "%s of them are in its ten most wasteful models.",
                      PercentText(worstTen / wasted).c_str());
        out += "<p>" + CountText(wasted) +
               " lanes shaded for nothing at the start view (4 x quad "
               "invocations - live pixels); " +
               line + "</p>\n";
    } else if (wasted > 0) {
        out += "<p>" + CountText(wasted) +
               " lanes shaded for nothing at the start view (4 x quad "
               "invocations - live pixels).</p>\n";
    }
    return out;
}

// Up to 700 pixels wide, the table is laid out as blocks and its heading row is hidden. The
// script's data-label attributes then supply each cell's heading, and the "narrow" sort list
// stands in for the heading buttons. The thumbnails have a fixed size, so rows keep their height
// while the pictures load lazily.
const char* const Style = R"css(body { font-family: sans-serif; margin: 0 1em 1em; color: #222; }
h1 { font-size: 1.4em; margin: 0.5em 0 0.3em; }
.summary { display: flex; flex-wrap: wrap; align-items: center; gap: 0 2em; }
.summary div { max-width: 46em; }
.summary p { margin: 0.3em 0; }
.controls { display: flex; flex-wrap: wrap; gap: 0.5em 1.5em; align-items: center; margin: 0.6em 0; }
.controls fieldset { border: 0; padding: 0; margin: 0; display: inline; }
.controls legend { float: left; margin-right: 0.4em; }
#folder { max-width: 22em; }
#shown { color: #555; }
table { border-collapse: collapse; width: 100%; font-size: 0.9em; }
th, td { border-bottom: 1px solid #ddd; padding: 3px 6px; vertical-align: middle; text-align: left; overflow-wrap: anywhere; }
thead th { position: sticky; top: 0; background: #eee; z-index: 1; white-space: nowrap; }
th button { font: inherit; font-weight: bold; border: 0; background: none; cursor: pointer; padding: 0; color: #222; }
th.number, td.number { text-align: right; white-space: nowrap; }
td.model { overflow-wrap: anywhere; min-width: 12em; }
td.model a { font-weight: bold; }
.folder { color: #555; font-size: 0.9em; }
td.advice { max-width: 22em; }
td.reason { color: #222; }
tr.failed td { background: #fde8e8; }
tr.empty td { background: #fff6dd; }
img.thumb { width: 88px; height: 66px; object-fit: contain; display: block; background: #000; }
.more { margin: 0.8em 0; }
.narrow { display: none; }
@media (max-width: 700px) {
  body { margin: 0 0.5em; }
  .narrow { display: inline; }
  .summary svg { display: none; }
  table, tbody, tr, td { display: block; width: auto; }
  thead { display: none; }
  tr { border-bottom: 1px solid #bbb; padding: 0.4em 0; overflow: hidden; }
  td { border: 0; padding: 1px 0; text-align: left; }
  td.number { text-align: left; }
  td.thumbnail { float: left; margin-right: 0.6em; }
  td[data-label]::before { content: attr(data-label) ": "; color: #555; }
  td.advice { max-width: none; }
}
)css";

// Sorting, filtering and the rows in steps; the state lives in the
// address's fragment, so that Back, Reload and a shared link keep it.
const char* const Script = R"js((function () {
  "use strict";
  var data = window.zivivevStudy;
  if (!data) return;
  var col = {};
  data.columns.forEach(function (c, i) { col[c] = i; });
  var models = data.models;
  var main = [["thumbnail", "Picture", ""], ["path", "Model", ""],
    ["efficiency", "Efficiency", "number"], ["wasted_lanes", "Wasted lanes", "number"],
    ["overshading", "Overshading", "number"], ["worst_subset_waste_share", "Worst subset (share)", ""],
    ["advice", "Level-of-detail advice", ""]];
  var extra = [["status", "Status", ""], ["format", "Format", ""], ["triangles", "Triangles", "number"],
    ["subsets", "Subsets", "number"], ["materials", "Materials", "number"],
    ["textures_missing", "Textures missing", "number"], ["live_pixels", "Live pixels", "number"],
    ["quad_invocations", "Quad invocations", "number"],
    ["distance_at_target", "Below target from", "number"], ["convert_ms", "Conversion ms", "number"],
    ["load_ms", "Load ms", "number"], ["first_frame_ms", "First frame ms", "number"],
    ["peak_memory_mb", "Peak memory MB", "number"]];
  var common = data.common;
  function get(m, name) { var v = m[col[name]]; return v === undefined ? null : v; }
  function rel(m) { return get(m, "path").slice(common.length); }
  function folderOf(m) { var r = rel(m); var i = r.lastIndexOf("/"); return i < 0 ? "" : r.slice(0, i); }
  models.forEach(function (m) { m.search = (rel(m) + " " + (get(m, "worst_subset") || "")).toLowerCase(); });

  var state;
  function readState() {
    var s = { sort: "wasted_lanes", down: true, q: "", status: ["ok", "empty", "failed"], folder: "", all: false };
    location.hash.replace(/^#/, "").split("&").forEach(function (part) {
      var kv = part.split("="), k = kv[0], v = decodeURIComponent(kv[1] || "");
      if (k === "sort" && col[v.replace(/-$/, "")] !== undefined) { s.down = /-$/.test(v); s.sort = v.replace(/-$/, ""); }
      if (k === "q") s.q = v;
      if (k === "status") s.status = v ? v.split(",") : [];
      if (k === "folder") s.folder = v;
      if (k === "all") s.all = v === "1";
    });
    return s;
  }
  function writeState() {
    var h = "sort=" + state.sort + (state.down ? "-" : "") + "&status=" + state.status.join(",");
    if (state.q) h += "&q=" + encodeURIComponent(state.q);
    if (state.folder) h += "&folder=" + encodeURIComponent(state.folder);
    if (state.all) h += "&all=1";
    history.replaceState(null, "", "#" + h);
  }

  var body = document.getElementById("rows"), head = document.getElementById("head");
  var shown = document.getElementById("shown"), more = document.getElementById("more");
  var query = document.getElementById("query"), folder = document.getElementById("folder");
  var boxes = document.querySelectorAll("input[name=status]"), all = document.getElementById("all");
  var sort = document.getElementById("sort");
  var list = [], rendered = 0, step = 150, listWaste = 0;
  var allWaste = models.reduce(function (sum, m) { return sum + (get(m, "wasted_lanes") || 0); }, 0);

  function percent(v) { return v === null ? "" : (v * 100).toFixed(1) + " %"; }
  function whole(v) { return v === null ? "" : Math.round(v).toLocaleString("en-GB"); }
  function columns() { return state.all ? main.concat(extra) : main; }
  function cell(tr, c, m) {
    var td = document.createElement("td"), name = c[0], v = get(m, name);
    td.className = name + (c[2] ? " " + c[2] : "");
    if (name !== "thumbnail" && name !== "path") td.setAttribute("data-label", c[1]);
    var page = get(m, "page");
    if (name === "thumbnail") {
      if (v) {
        var a = document.createElement("a"), img = document.createElement("img");
        a.href = page || get(m, "bare_picture"); img.src = v; img.className = "thumb";
        img.loading = "lazy"; img.alt = "heat of " + rel(m); a.appendChild(img); td.appendChild(a);
      }
    } else if (name === "path") {
      var r = rel(m), slash = r.lastIndexOf("/"), link = document.createElement(page ? "a" : "span");
      if (page) link.href = page;
      link.textContent = r.slice(slash + 1); td.appendChild(link);
      var f = document.createElement("div"); f.className = "folder"; f.textContent = r.slice(0, slash + 1);
      td.appendChild(f);
    } else if (name === "efficiency") td.textContent = percent(v);
    else if (name === "worst_subset_waste_share") {
      var w = get(m, "worst_subset"); td.textContent = w === null ? "" : w + (v === null ? "" : " (" + percent(v) + ")");
    } else if (name === "overshading") td.textContent = v === null ? "" : v.toFixed(2);
    else if (name === "distance_at_target") td.textContent = v === null ? "" : v.toPrecision(3);
    else if (c[2] === "number") td.textContent = whole(v);
    else td.textContent = v === null ? "" : v;
    tr.appendChild(td);
  }
  function row(m) {
    var tr = document.createElement("tr"), status = get(m, "status"), cols = columns();
    tr.className = status;
    if (status === "ok") { cols.forEach(function (c) { cell(tr, c, m); }); return tr; }
    // A model without figures: its reason in their place.
    cell(tr, cols[0], m); cell(tr, cols[1], m);
    var td = document.createElement("td");
    td.colSpan = cols.length - 2; td.className = "reason";
    td.textContent = status + ": " + (get(m, "reason") || "");
    tr.appendChild(td);
    return tr;
  }
  function header() {
    head.textContent = "";
    columns().forEach(function (c) {
      var th = document.createElement("th"), key = c[0];
      th.scope = "col"; if (c[2]) th.className = c[2];
      if (c[0] === "thumbnail") { th.textContent = c[1]; head.appendChild(th); return; }
      var b = document.createElement("button"); b.type = "button"; b.setAttribute("data-name", key);
      b.textContent = c[1] + (state.sort === key ? (state.down ? " \u25bc" : " \u25b2") : "");
      th.setAttribute("aria-sort", state.sort === key ? (state.down ? "descending" : "ascending") : "none");
      b.addEventListener("click", function () {
        if (state.sort === key) state.down = !state.down;
        else { state.sort = key; state.down = c[2] === "number" && key !== "efficiency"; }
        update();
      });
      th.appendChild(b); head.appendChild(th);
    });
  }
  // The headings' sort as one list, for narrow screens without headings.
  function sortChoices() {
    sort.textContent = "";
    columns().forEach(function (c) {
      if (c[0] === "thumbnail") return;
      [false, true].forEach(function (down) {
        var o = document.createElement("option");
        o.value = c[0] + (down ? "-" : ""); o.textContent = c[1] + (down ? ", most first" : ", least first");
        sort.appendChild(o);
      });
    });
    sort.value = state.sort + (state.down ? "-" : "");
  }
  function order(a, b) {
    var x = get(a, state.sort), y = get(b, state.sort);
    if (x === null || y === null) return x === y ? 0 : x === null ? 1 : -1;
    var o = typeof x === "number" ? x - y : x < y ? -1 : x > y ? 1 : 0;
    return state.down ? -o : o;
  }
  function fill() {
    var end = Math.min(list.length, rendered + step), part = document.createDocumentFragment();
    for (; rendered < end; ++rendered) part.appendChild(row(list[rendered]));
    body.appendChild(part);
    shown.textContent = list.length.toLocaleString("en-GB") + " of " + models.length.toLocaleString("en-GB") +
      " models shown" + (allWaste > 0 ? ", with " + percent(listWaste / allWaste) + " of the wasted lanes" : "") +
      (rendered < list.length ? " (the first " + rendered.toLocaleString("en-GB") + " listed)" : "");
    more.hidden = rendered >= list.length;
  }
  function update() {
    writeState();
    var q = state.q.toLowerCase(), f = state.folder;
    list = models.filter(function (m) {
      if (state.status.indexOf(get(m, "status")) < 0) return false;
      if (f && folderOf(m) !== f && folderOf(m).indexOf(f + "/") !== 0) return false;
      return !q || m.search.indexOf(q) >= 0;
    });
    list.sort(function (a, b) { return order(a, b) || (rel(a) < rel(b) ? -1 : 1); });
    listWaste = list.reduce(function (sum, m) { return sum + (get(m, "wasted_lanes") || 0); }, 0);
    header(); sortChoices();
    body.textContent = ""; rendered = 0; fill();
  }
  function show() {
    state = readState();
    query.value = state.q; folder.value = state.folder; all.checked = state.all;
    Array.prototype.forEach.call(boxes, function (b) { b.checked = state.status.indexOf(b.value) >= 0; });
    update();
  }

  var folders = {};
  models.forEach(function (m) { for (var f = folderOf(m); f; f = f.slice(0, Math.max(0, f.lastIndexOf("/")))) folders[f] = (folders[f] || 0) + 1; });
  Object.keys(folders).sort().forEach(function (f) {
    var o = document.createElement("option"); o.value = f; o.textContent = f + " (" + folders[f] + ")"; folder.appendChild(o);
  });
  query.addEventListener("input", function () { state.q = query.value; update(); });
  folder.addEventListener("change", function () { state.folder = folder.value; update(); });
  all.addEventListener("change", function () { state.all = all.checked; update(); });
  Array.prototype.forEach.call(boxes, function (b) {
    b.addEventListener("change", function () {
      state.status = Array.prototype.filter.call(boxes, function (x) { return x.checked; }).map(function (x) { return x.value; });
      update();
    });
  });
  sort.addEventListener("change", function () {
    state.down = /-$/.test(sort.value); state.sort = sort.value.replace(/-$/, ""); update();
  });
  more.addEventListener("click", fill);
  // More rows as the end comes into view; while it stays in view (a tall
  // window) no new event comes, so fill until it leaves.
  function atEnd() {
    while (!more.hidden && more.getBoundingClientRect().top < innerHeight) fill();
  }
  if (window.IntersectionObserver)
    new IntersectionObserver(function (e) { if (e[0].isIntersecting) atEnd(); }).observe(more);
  window.addEventListener("hashchange", show);
  show();
  document.body.setAttribute("data-ready", "yes");
}());
)js";

// The folder all the models lie under ("/" at least), ending in '/'.
std::string CommonFolder(const std::vector<StudyRow>& rows) {
    std::string common;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string& path = Cell(rows[i], "path");
        // The slash is kept. A path without one makes rfind return npos, and npos + 1 wraps to 0,
        // which gives an empty folder.
        const std::string folder = path.substr(0, path.rfind('/') + 1);
        if (i == 0) common = folder;
        size_t n = 0;
        while (n < common.size() && n < folder.size() && common[n] == folder[n])
            ++n;
        common = common.substr(0, n);
        // The character match can end inside a name: "/lib/props/" and "/lib/proto/" share
        // "/lib/pro". Cutting back to the last slash leaves "/lib/", a real folder. Once nothing
        // is shared the result stays empty for all later rows.
        common = common.substr(0, common.rfind('/') + 1);
    }
    return common;
}

} // namespace

// Takes its own copy of the rows, so the caller's table keeps its order.
std::vector<StudyRow> MostWastefulFirst(std::vector<StudyRow> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const StudyRow& a, const StudyRow& b) {
        const std::optional<double> x = Number(a, "wasted_lanes"), y = Number(b, "wasted_lanes");
        // Rows without the figure, such as those of failed models, go after all that have it.
        // Without this test they would have to be compared by a value they lack.
        if (x.has_value() != y.has_value()) return x.has_value();
        if (x && *x != *y) return *x > *y;
        // Equal waste, or none on either side, falls back to the path, so the order does not
        // depend on the order of the table.
        return Cell(a, "path") < Cell(b, "path");
    });
    return rows;
}

std::string ReportData(const std::vector<StudyRow>& tableRows) {
    const std::vector<StudyRow> rows = MostWastefulFirst(tableRows);
    nlohmann::json columns = nlohmann::json::array(), models = nlohmann::json::array();
    // The names are written once and each model is then a plain array in the same order; the
    // script finds a value by its column's position. Both loops must therefore go through
    // StudyColumns() alike and push exactly one value per column, even for an empty cell.
    for (const Column& c : StudyColumns())
        columns.push_back(c.Name);
    for (const StudyRow& row : rows) {
        nlohmann::json values = nlohmann::json::array();
        for (const Column& c : StudyColumns()) {
            // The text goes in without HTML escaping because the script puts it on the page
            // through textContent, which does not parse markup. Escaped here, a name with & in it
            // would show "&amp;".
            const std::string& text = Cell(row, c.Name);
            const bool link =
                std::string(c.Name) == "picture" || std::string(c.Name) == "thumbnail" ||
                std::string(c.Name) == "bare_picture" || std::string(c.Name) == "page" ||
                std::string(c.Name) == "plot" || std::string(c.Name) == "sweep_csv";
            // Null means no value to the script: it leaves the cell blank, sorts it last in both
            // directions and makes no link. An empty number thus stays apart from a real 0. A link
            // that OwnLink refuses is treated the same way, while the model's other values stay.
            if (text.empty() || (link && !OwnLink(text)))
                values.push_back(nullptr);
            else if (c.Kind == ColumnKind::Text)
                values.push_back(text);
            else
                values.push_back(Number(row, c.Name).value_or(0));
        }
        models.push_back(std::move(values));
    }
    // The script cuts this common folder's length off the front of each path, so it has to be a
    // true prefix of all of them. The result is an assignment rather than bare JSON, so that an
    // ordinary script element can load it.
    const nlohmann::json data = {
        {"common", CommonFolder(rows)}, {"columns", columns}, {"models", models}};
    // Replaced, not rejected: a model's name in another encoding still shows.
    return "window.zivivevStudy = " +
           data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ";\n";
}

std::string ReportPage(const std::vector<StudyRow>& tableRows, const std::string& title,
                       const StudyHeader& header, bool comparison) {
    // Summary counts on this order for its ten most wasteful models; the chart and the common
    // folder would come out the same in any order.
    const std::vector<StudyRow> rows = MostWastefulFirst(tableRows);
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<title>" +
                       HtmlEscape(title) + "</title>\n<style>\n" + Style +
                       "</style>\n</head>\n<body>\n<main>\n<h1>" + HtmlEscape(title) + "</h1>\n";
    if (comparison) page += "<p><a href=\"compare.html\">Comparison with the baseline</a></p>\n";
    page += "<div class=\"summary\">\n<div id=\"summary\">\n" + Summary(rows) + "</div>\n" +
            Distribution(rows) + "</div>\n";
    std::string made = "Options: " + OptionsText(header);
    // A study that was not split has a single shard, and then no slice is mentioned.
    if (header.ShardCount > 1)
        made += "; slice " + std::to_string(header.ShardIndex) + " of " +
                std::to_string(header.ShardCount);
    if (!header.Complete) made += "; interrupted: not every model was studied";
    // The options line is escaped once, after it is complete; escaping its parts earlier as well
    // would escape them twice.
    page += "<p id=\"options\">" + HtmlEscape(made) + "</p>\n";
    const std::string common = CommonFolder(rows);
    // Said once here because the table shows paths only below this folder. Models without a folder
    // in common get no such line, and the table then shows their whole paths.
    if (!common.empty()) page += "<p>Models under " + HtmlEscape(common) + "</p>\n";
    // The script looks these elements up by id, and the checkboxes by the name "status", so
    // renaming one here breaks it there. The checkbox values are compared with the rows' status
    // cells and have to be the same words. This raw string has no delimiter of its own and would
    // end at the first closing bracket followed by a quote, so the markup must not contain that
    // pair.
    page += R"(<div class="controls">
<label>Find <input type="search" id="query" placeholder="path or subset name"></label>
<fieldset><legend>Show</legend>
<label><input type="checkbox" name="status" value="ok" checked> studied</label>
<label><input type="checkbox" name="status" value="empty" checked> nothing on screen</label>
<label><input type="checkbox" name="status" value="failed" checked> failed</label>
</fieldset>
<label>Folder <select id="folder"><option value="">all folders</option></select></label>
<label class="narrow">Sort by <select id="sort"></select></label>
<label><input type="checkbox" id="all"> all columns</label>
<span id="shown" aria-live="polite"></span>
</div>
<noscript><p>The table needs the page's script; study.csv holds the same rows.</p></noscript>
<table id="models">
<thead><tr id="head"><th scope="col">Model</th></tr></thead>
<tbody id="rows"></tbody>
</table>
<p class="more"><button type="button" id="more" hidden>Show more</button></p>
</main>
<script src="study-data.js"></script>
<script>
)";
    // The order in the page matters: study-data.js is loaded first, since the script stops at once
    // if the data is absent, and the script comes after the markup because it looks up its
    // elements as soon as it runs. Each change of a control runs its update(), which saves the
    // state in the address, filters and sorts all models, and empties the table. fill() then draws
    // 150 rows at a time, so a large study does not build every row at once.
    page += std::string(Script) + "</script>\n</body>\n</html>\n";
    return page;
}

} // namespace zvstudy
