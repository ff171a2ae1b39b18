/*
 * Compares a study's table with those of earlier studies and turns the result into CSV and JSON
 * text. CompareStudies reads each baseline's study.json, Keyed gives the rows their keys and loads
 * what the capture reports hold, and the keyed maps are merged into one ModelChange per key.
 * Classify then decides the kind of change and MatchSubsets pairs the subsets. BySize,
 * ComparisonCsv and ComparisonJson read the finished Comparison without altering it. A missing
 * figure travels as an empty optional, so that absence stays distinct from zero up to the output.
 */
#include "tools/zivivev-study/study_comparison.h"

#include "tools/coverage-mask/coverage_mask.h"
#include "tools/csv/csv_field.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace zvstudy {

// The whole text has to be a number: "19.9" parses, while "19.9 m" leaves strtod's end short of
// the terminator and gives nothing. Text such as "nan", "inf" or "1e999" converts but is refused
// as not finite, so callers can subtract and compare the values freely.
std::optional<double> ParseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (!end || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

// An absent side gives nothing without its row being looked at, so the caller needs no check of
// its own.
std::optional<double> ModelFigures::Number(const char* column) const {
    return Present ? ParseNumber(Cell(Row, column)) : std::nullopt;
}

// These strings are output format as well as labels: they become the keys of the JSON totals, and
// ComparisonJson compares its list names with them. Renaming one changes both outputs.
const char* ChangeName(Change change) {
    switch (change) {
    case Change::Added:
        return "added";
    case Change::Removed:
        return "removed";
    case Change::NewlyFailing:
        return "newly_failing";
    case Change::Fixed:
        return "fixed";
    case Change::StillFailing:
        return "still_failing";
    case Change::Better:
        return "better";
    case Change::Worse:
        return "worse";
    case Change::Same:
        return "same";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new Change is left out.
    return "same";
}

// Only ids the study makes name a folder: a hand-edited table names none.
bool PlainId(const std::string& id) {
    // "." and ".." are made of permitted characters, so they need their own test. A slash is not
    // in the set, which keeps an accepted id to a single path component.
    return !id.empty() && id != "." && id != ".." &&
           id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                "0123456789-_.") == std::string::npos;
}

size_t Comparison::Count(Change change) const {
    return static_cast<size_t>(std::count_if(
        Models.begin(), Models.end(), [&](const ModelChange& m) { return m.Kind == change; }));
}

namespace {

// A name that is missing and a value of another type, such as a number in quotes, both give
// nothing. Integers are accepted and widened to double.
std::optional<double> JsonNumber(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// The capture's report a study keeps: the frame's wasted lanes and the
// subsets' figures.
void ReadCaptureReport(ModelFigures& figures) {
    // Fills what it can and returns quietly at the first obstacle, so a study without a readable
    // report still compares by its table. Row and StudyFolder must be set beforehand.
    const std::string& id = Cell(figures.Row, "id");
    if (!PlainId(id)) return;
    std::string text;
    if (!ReadWholeFile((fs::path(figures.StudyFolder) / "models" / id / "capture.json").string(),
                       text))
        return;
    // With exceptions turned off, malformed text yields a discarded value, which is not an object
    // and so ends at the next test.
    const nlohmann::json capture = nlohmann::json::parse(text, nullptr, false);
    if (!capture.is_object()) return;
    const std::optional<double> quads = JsonNumber(capture, "quad_invocations");
    const std::optional<double> live = JsonNumber(capture, "live_pixels");
    // A quad runs four lanes, so the waste is what the live pixels leave over: 100 quads with 340
    // live pixels waste 4 * 100 - 340 = 60. With either count missing the figure stays empty
    // rather than wrong.
    if (quads && live) figures.WastedLanes = 4.0 * *quads - *live;
    const auto subsets = capture.find("subsets");
    if (subsets == capture.end() || !subsets->is_array()) return;
    for (const nlohmann::json& s : *subsets) {
        // One malformed entry is dropped without losing the subsets after it.
        if (!s.is_object()) continue;
        SubsetFigures f;
        const auto name = s.find("name");
        if (name != s.end() && name->is_string()) f.Name = name->get<std::string>();
        // A subset needs a name because MatchSubsets pairs by it. Without one the index stands in,
        // and several entries lacking both become "subset ?" and are told apart by their order.
        if (f.Name.empty()) {
            const std::optional<double> index = JsonNumber(s, "index");
            f.Name =
                "subset " + (index ? FormatValue(ColumnKind::Count, *index) : std::string("?"));
        }
        f.Triangles = JsonNumber(s, "triangles");
        f.Efficiency = JsonNumber(s, "quad_efficiency");
        f.Overshading = JsonNumber(s, "overshading");
        f.WastedLanes = JsonNumber(s, "wasted_lanes");
        figures.Subsets.push_back(f);
    }
}

// The id is tested before it becomes part of a path, as || stops at the first failure. A missing
// file and a malformed mask give the same empty result, and the parser's reason is dropped.
std::optional<zvcoverage::CoverageMask> ReadCoverage(const ModelFigures& figures) {
    const std::string& id = Cell(figures.Row, "id");
    std::string bytes, error;
    zvcoverage::CoverageMask mask;
    if (!PlainId(id) ||
        !ReadWholeFile((fs::path(figures.StudyFolder) / "models" / id / "coverage.pbm").string(),
                       bytes) ||
        !zvcoverage::ParsePbm(bytes, mask, error))
        return std::nullopt;
    return mask;
}

// The table's advised switches: "1 -> 0.5 at 19.9; 0.5 -> 0.25 at 30" by
// their pair of levels, or (older tables) "19.9;30" by their order. Notes in
// place of switches name none.
std::map<std::string, double> Switches(const std::string& text) {
    // "1 -> 0.5 at 19.9; 0.5 -> 0.25 at 30" becomes {"1 -> 0.5": 19.9, "0.5 -> 0.25": 30}, and
    // "19.9;30" becomes {"#0": 19.9, "#1": 30}. The two forms share no keys, so a table of one
    // form against the other reads as switches that came and went.
    std::map<std::string, double> switches;
    size_t at = 0, order = 0;
    while (at < text.size()) {
        size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        std::string entry = text.substr(at, end - at);
        // For an entry of spaces alone the search returns npos and the erase empties the string.
        // The next line then computes npos + 1, which wraps to 0, a valid position in an empty
        // string.
        entry.erase(0, entry.find_first_not_of(' '));
        entry.erase(entry.find_last_not_of(' ') + 1);
        at = end + 1;
        // Searching from the right splits at the last " at ", so the key may itself contain that
        // word. The 4 below is the length of the separator.
        const size_t word = entry.rfind(" at ");
        if (word != std::string::npos) {
            if (const std::optional<double> d = ParseNumber(entry.substr(word + 4)))
                switches[entry.substr(0, word)] = *d;
        } else if (const std::optional<double> d = ParseNumber(entry)) {
            // The counter advances only for entries that parse, so a note between two distances
            // does not shift the numbering.
            switches["#" + std::to_string(order++)] = *d;
        }
    }
    return switches;
}

// Models of older studies have no relative path: their path under the
// folder all of them share stands in.
void FillMissingKeys(std::vector<StudyRow>& rows) {
    // Narrows one shared folder over the rows that lack a relative path, then strips it from those
    // same rows. With /lib/a/x.obj and /lib/ab/y.obj the shared folder is /lib/ and the keys are
    // a/x.obj and ab/y.obj.
    std::string common;
    bool first = true;
    for (const StudyRow& row : rows) {
        if (!Cell(row, "relative_path").empty()) continue;
        const std::string& path = Cell(row, "path");
        // A path without a slash gives rfind's npos, which plus one is 0, so its folder is empty
        // and the shared folder becomes empty too.
        const std::string folder = path.substr(0, path.rfind('/') + 1);
        // A flag is needed because an empty shared folder is also a valid result: testing for
        // emptiness would start again from a later row and give a prefix the earlier rows do not
        // have.
        if (first) common = folder;
        first = false;
        size_t n = 0;
        while (n < common.size() && n < folder.size() && common[n] == folder[n])
            ++n;
        common = common.substr(0, n);
        // The match runs by characters and may stop inside a name: /lib/a/ and /lib/ab/ share
        // "/lib/a". Cutting back to the last slash leaves whole folders, here /lib/.
        common = common.substr(0, common.rfind('/') + 1);
    }
    // The shared folder is a prefix of each path changed here, so substr stays in range. A lone
    // model keeps just its file name.
    for (StudyRow& row : rows)
        if (Cell(row, "relative_path").empty())
            row["relative_path"] = Cell(row, "path").substr(common.size());
}

// Keys are unique within a study: a second model of one relative path (two
// inputs holding the same names) is matched by its whole path.
std::map<std::string, ModelFigures> Keyed(std::vector<StudyRow> rows, const std::string& folder,
                                          std::vector<std::string>& warnings) {
    // The rows were taken by value because this step writes keys into them; the caller's table
    // stays as it was.
    FillMissingKeys(rows);
    std::map<std::string, ModelFigures> models;
    for (const StudyRow& row : rows) {
        std::string key = Cell(row, "relative_path");
        // The first row in table order keeps the short key, so the order of the rows decides which
        // of two namesakes can be matched with the other study.
        if (models.count(key)) {
            warnings.push_back("two models of " + folder + " are " + key + ": " +
                               Cell(row, "path") + " is matched by its whole path");
            key = Cell(row, "path");
        }
        ModelFigures& f = models[key];
        f.Present = true;
        f.Row = row;
        f.StudyFolder = folder;
        // Has to follow the assignments above, since the report's path is built from the row's id
        // and the study folder.
        ReadCaptureReport(f);
    }
    return models;
}

// False when either value is missing. Asking in both directions therefore leaves one case for
// equal and incomparable values alike, which Classify and SubsetChangeName rely on.
bool Lower(const std::optional<double>& a, const std::optional<double>& b) {
    return a && b && *a < *b;
}

// Settles the kind in order of precedence: presence, then failure, then efficiency, then
// overshading. The early returns leave the efficiency, coverage and switch changes empty, so those
// are set only for models that ran on both sides.
void Classify(ModelChange& m) {
    if (!m.Before.Present) {
        m.Kind = Change::Added;
        return;
    }
    if (!m.After.Present) {
        m.Kind = Change::Removed;
        return;
    }
    if (m.Before.Failed() || m.After.Failed()) {
        // Both sides are present here and at least one failed, so the last arm can only mean that
        // the earlier run failed and this one did not.
        m.Kind = m.Before.Failed() && m.After.Failed() ? Change::StillFailing
                 : m.After.Failed()                    ? Change::NewlyFailing
                                                       : Change::Fixed;
        return;
    }
    const std::optional<double> e0 = m.Before.Number("efficiency"),
                                e1 = m.After.Number("efficiency");
    if (e0 && e1) m.EfficiencyChange = *e1 - *e0;
    // With a value on one side only there is no difference to take: EfficiencyChange stays empty
    // although the kind is Better or Worse, and BySize sorts such a model as a change of 0.
    if (e0.has_value() != e1.has_value()) {
        // Something on screen against nothing (an empty start view).
        m.Kind = e1 ? Change::Better : Change::Worse;
    } else if (Lower(e0, e1)) {
        m.Kind = Change::Better;
    } else if (Lower(e1, e0)) {
        m.Kind = Change::Worse;
    } else {
        // Reached when the efficiencies are equal or both missing. Less overshading is better, so
        // the arguments run the opposite way from the efficiency tests above.
        const std::optional<double> o0 = m.Before.Number("overshading"),
                                    o1 = m.After.Number("overshading");
        m.Kind = Lower(o1, o0) ? Change::Better : Lower(o0, o1) ? Change::Worse : Change::Same;
    }
    // Coverage and switch distances are recorded next to the verdict and do not alter the kind.
    // Coverage needs a readable mask on both sides.
    if (const auto a = ReadCoverage(m.Before))
        if (const auto b = ReadCoverage(m.After))
            m.CoverageChange = zvcoverage::ChangedShare(*a, *b);
    m.SwitchChange = SwitchDistanceChange(Cell(m.Before.Row, "switch_distances"),
                                          Cell(m.After.Row, "switch_distances"));
}

void MatchSubsets(ModelChange& m) {
    // By name, and among subsets of one name by their order.
    std::map<std::string, size_t> seen;
    std::map<std::string, size_t> index;
    // Two subsets called "body" get the keys "body", separator, 0 and "body", separator, 1.
    // Without the separator, the twelfth "a" and the second "a1" would both become "a11".
    auto keyOf = [](std::map<std::string, size_t>& counts, const std::string& name) {
        return name + "\x1f" + std::to_string(counts[name]++);
    };
    for (const SubsetFigures& s : m.Before.Subsets) {
        // The index is taken before the push, when the size is still the position the new entry
        // will have.
        index[keyOf(seen, s.Name)] = m.Subsets.size();
        m.Subsets.push_back({s.Name, s, std::nullopt});
    }
    // The numbering restarts for the second side; otherwise its first "body" would carry on from
    // the baseline's count and find no partner.
    seen.clear();
    for (const SubsetFigures& s : m.After.Subsets) {
        const std::string key = keyOf(seen, s.Name);
        const auto it = index.find(key);
        // Subsets found in the later run alone are appended, so the baseline's order comes first
        // and the new ones follow.
        if (it != index.end())
            m.Subsets[it->second].After = s;
        else
            m.Subsets.push_back({s.Name, std::nullopt, s});
    }
}

} // namespace

// A distance going from 20 to 25 counts as 5 / 20 = 0.25. The result is not capped at 1: going
// from 10 to 30 gives 2, more than a switch that vanished. Two texts without switches give 0, not
// an empty value.
std::optional<double> SwitchDistanceChange(const std::string& before, const std::string& after) {
    const std::map<std::string, double> a = Switches(before), b = Switches(after);
    double change = 0;
    for (const auto& [pair, distance] : a) {
        const auto other = b.find(pair);
        if (other == b.end())
            change = std::max(change, 1.0);
        else if (distance > 0)
            change = std::max(change, std::abs(other->second - distance) / distance);
    }
    for (const auto& [pair, distance] : b)
        if (!a.count(pair)) change = std::max(change, 1.0);
    return change;
}

// Reads the whole table and discards it, so a study that cannot be parsed is refused here and not
// when CompareStudies reads it again.
bool CheckBaseline(const std::string& folder, std::string& error) {
    std::vector<StudyRow> rows;
    StudyHeader header;
    if (ReadTable((fs::path(folder) / "study.json").string(), BaselineTableBytes, header, rows,
                  error))
        return true;
    error = "--baseline " + folder + ": no study there (" + error + ")";
    return false;
}

bool CompareStudies(const std::string& folder, const std::vector<StudyRow>& rows,
                    const OptionsRecord& options, const std::vector<std::string>& baselines,
                    bool shardOnly, Comparison& comparison, std::string& error) {
    // Starting afresh lets a Comparison be reused. After a failed return it may hold the warnings
    // and differences of the baselines read before the bad one.
    comparison = Comparison{};
    comparison.Baselines = baselines;
    comparison.ShardOnly = shardOnly;
    std::vector<StudyRow> before;
    std::map<std::string, ModelFigures> old;
    bool recorded = !baselines.empty();
    for (const std::string& baseline : baselines) {
        std::vector<StudyRow> baselineRows;
        StudyHeader header;
        if (!ReadTable((fs::path(baseline) / "study.json").string(), BaselineTableBytes, header,
                       baselineRows, error)) {
            error = "--baseline " + baseline + ": " + error;
            return false;
        }
        std::map<std::string, ModelFigures> some =
            Keyed(baselineRows, baseline, comparison.Warnings);
        for (auto& [key, figures] : some) {
            // Baselines are taken in the order given, so a model in two of them is compared with
            // the first and the later one only leaves a warning.
            if (old.count(key))
                comparison.Warnings.push_back(key +
                                              " is in two baselines: the first one's is taken");
            else
                old[key] = figures;
        }
        {
            for (const OptionDifference& d : CompareOptions(header.Options, options)) {
                // The later value is the same for all baselines, so name and earlier value
                // identify a difference. Two baselines that agree are reported once; two with
                // different earlier values give two entries.
                const bool known =
                    std::any_of(comparison.OptionDifferences.begin(),
                                comparison.OptionDifferences.end(), [&](const OptionDifference& e) {
                                    return e.Name == d.Name && e.Before == d.Before;
                                });
                if (!known) comparison.OptionDifferences.push_back(d);
            }
        }
    }
    comparison.OptionsRecorded = recorded;
    std::map<std::string, ModelFigures> now = Keyed(rows, folder, comparison.Warnings);
    // Both sides land in one map by key, so a model known to one side leaves the other side's
    // Present false, which Classify reads as added or removed. The map's order also makes the
    // final list sorted by key.
    std::map<std::string, ModelChange> models;
    for (auto& [key, figures] : now) {
        models[key].Key = key;
        models[key].After = figures;
    }
    for (auto& [key, figures] : old) {
        // A shard cannot tell the baseline's models of other slices from
        // removed ones.
        if (shardOnly && !models.count(key)) continue;
        models[key].Key = key;
        models[key].Before = figures;
    }
    for (auto& [key, m] : models) {
        if (!baselines.empty())
            Classify(m);
        else
            m.Kind = Change::Added;
        MatchSubsets(m);
        // Moving is fine because the map is not used after this loop. The subsets have to be
        // matched before it, as m is emptied here.
        comparison.Models.push_back(std::move(m));
    }
    return true;
}

// The pointers lead into comparison.Models, so they hold only while that object lives and its list
// is not resized.
std::vector<const ModelChange*> BySize(const Comparison& comparison) {
    std::vector<const ModelChange*> order;
    for (const ModelChange& m : comparison.Models)
        order.push_back(&m);
    // Better and Worse share a rank so that the size of the change, not its direction, orders them
    // among each other.
    auto rank = [](const ModelChange& m) {
        switch (m.Kind) {
        case Change::NewlyFailing:
            return 0;
        case Change::Fixed:
            return 1;
        case Change::Worse:
        case Change::Better:
            return 2;
        case Change::Removed:
            return 3;
        case Change::Added:
            return 4;
        case Change::StillFailing:
            return 5;
        case Change::Same:
            return 6;
        }
        return 6;
    };
    std::stable_sort(order.begin(), order.end(), [&](const ModelChange* a, const ModelChange* b) {
        if (rank(*a) != rank(*b)) return rank(*a) < rank(*b);
        // Absolute values put a loss of 0.04 ahead of a gain of 0.01. A missing change counts as
        // 0, and the key settles full ties so that the order is repeatable.
        const double x = std::abs(a->EfficiencyChange.value_or(0)),
                     y = std::abs(b->EfficiencyChange.value_or(0));
        if (x != y) return x > y;
        const double c = a->CoverageChange.value_or(0), d = b->CoverageChange.value_or(0);
        if (c != d) return c > d;
        return a->Key < b->Key;
    });
    return order;
}

namespace {

// A model's figures compared: the status, every number of the table (the
// columns added later join by themselves; timings included, never judged),
// the wasted lanes and the switch distances.
struct Figure {
    std::string Name;
    bool Text;
};

// Both writers take their fields from this list, so the CSV columns and the JSON members stay in
// step. Each name doubles as the column to look up in the row, except wasted_lanes.
std::vector<Figure> ModelFiguresCompared() {
    std::vector<Figure> figures = {{"status", true}};
    for (const Column& c : StudyColumns())
        if (c.Kind != ColumnKind::Text) figures.push_back({c.Name, false});
    figures.push_back({"wasted_lanes", false});
    figures.push_back({"switch_distances", true});
    return figures;
}

std::string ModelValue(const ModelFigures& f, const Figure& figure) {
    if (!f.Present) return "";
    // This figure comes from the capture report and not from the table row, so it cannot be read
    // through Cell.
    if (figure.Name == "wasted_lanes")
        return f.WastedLanes ? FormatValue(ColumnKind::Count, *f.WastedLanes) : "";
    return Cell(f.Row, figure.Name.c_str());
}

// Names here are those of ModelFiguresCompared; a name that subsets have no figure for gives an
// empty cell. The two counts are formatted as counts, the ratios as reals.
std::string SubsetValue(const std::optional<SubsetFigures>& s, const std::string& name) {
    if (!s) return "";
    const std::optional<double> v = name == "triangles"      ? s->Triangles
                                    : name == "efficiency"   ? s->Efficiency
                                    : name == "overshading"  ? s->Overshading
                                    : name == "wasted_lanes" ? s->WastedLanes
                                                             : std::nullopt;
    if (!v) return "";
    return FormatValue(
        name == "triangles" || name == "wasted_lanes" ? ColumnKind::Count : ColumnKind::Real, *v);
}

// Judged by efficiency alone, without Classify's fall back to overshading. The presence tests come
// first because the lines below dereference both sides.
const char* SubsetChangeName(const SubsetChange& s) {
    if (!s.Before) return "added";
    if (!s.After) return "removed";
    if (Lower(s.Before->Efficiency, s.After->Efficiency)) return "better";
    if (Lower(s.After->Efficiency, s.Before->Efficiency)) return "worse";
    return "same";
}

std::string Optional(const std::optional<double>& v) {
    return v ? FormatValue(ColumnKind::Real, *v) : "";
}

// An empty cell becomes null, so a reader can tell "no figure" from 0. A number column whose text
// does not parse is passed on as a string rather than dropped.
ojson JsonOf(const std::string& text, bool isText) {
    if (text.empty()) return nullptr;
    if (isText) return text;
    if (const std::optional<double> v = ParseNumber(text)) return *v;
    return text;
}

ojson JsonOf(const std::optional<double>& v) {
    return v ? ojson(*v) : ojson(nullptr);
}

} // namespace

// A model's row leaves the subset column empty, and its subset rows follow at once, repeating the
// path. Each row has three leading cells, two per figure and three changes at the end, as in the
// header.
std::string ComparisonCsv(const Comparison& comparison) {
    const std::vector<Figure> figures = ModelFiguresCompared();
    std::string out = "path,subset,change";
    for (const Figure& f : figures)
        out += ",before_" + f.Name + ",after_" + f.Name;
    out += ",efficiency_change,coverage_change,switch_distance_change\n";
    for (const ModelChange& m : comparison.Models) {
        out += zvcsv::CsvField(m.Key) + ",," + ChangeName(m.Kind);
        for (const Figure& f : figures)
            out += "," + zvcsv::CsvField(ModelValue(m.Before, f)) + "," +
                   zvcsv::CsvField(ModelValue(m.After, f));
        out += "," + Optional(m.EfficiencyChange) + "," + Optional(m.CoverageChange) + "," +
               Optional(m.SwitchChange) + "\n";
        for (const SubsetChange& s : m.Subsets) {
            out +=
                zvcsv::CsvField(m.Key) + "," + zvcsv::CsvField(s.Name) + "," + SubsetChangeName(s);
            for (const Figure& f : figures) {
                // These names must agree with those SubsetValue knows. Other figures still write
                // two empty cells, or the columns after them would shift.
                const bool shown = f.Name == "triangles" || f.Name == "efficiency" ||
                                   f.Name == "overshading" || f.Name == "wasted_lanes";
                out +=
                    shown ? "," + SubsetValue(s.Before, f.Name) + "," + SubsetValue(s.After, f.Name)
                          : ",,";
            }
            std::optional<double> change;
            if (s.Before && s.After && s.Before->Efficiency && s.After->Efficiency)
                change = *s.After->Efficiency - *s.Before->Efficiency;
            // The two trailing commas are the coverage and switch cells, which exist for models
            // but not for subsets.
            out += "," + Optional(change) + ",,\n";
        }
    }
    return out;
}

// The ordered JSON type keeps members in the order they are inserted, so the sequence of
// assignments here is the layout of the file.
std::string ComparisonJson(const Comparison& comparison) {
    const std::vector<Figure> figures = ModelFiguresCompared();
    ojson json = ojson::object();
    json["baselines"] = comparison.Baselines;
    ojson options = ojson::object();
    options["recorded"] = comparison.OptionsRecorded;
    options["differences"] = ojson::array();
    for (const OptionDifference& d : comparison.OptionDifferences)
        options["differences"].push_back(
            {{"option", d.Name}, {"before", d.Before}, {"after", d.After}});
    json["options"] = options;
    json["shard_only"] = comparison.ShardOnly;
    ojson totals = ojson::object();
    // All eight kinds are listed, so a kind without models appears as 0 instead of being left out.
    // A new Change has to be added here by hand.
    for (Change c : {Change::Better, Change::Worse, Change::Same, Change::Added, Change::Removed,
                     Change::NewlyFailing, Change::Fixed, Change::StillFailing})
        totals[ChangeName(c)] = comparison.Count(c);
    json["totals"] = totals;
    // The list names are compared with ChangeName's text, so they have to be spelled exactly as it
    // spells them; otherwise the list stays empty.
    for (const char* list : {"added", "removed", "newly_failing"}) {
        json[list] = ojson::array();
        for (const ModelChange& m : comparison.Models)
            if (std::string(ChangeName(m.Kind)) == list) json[list].push_back(m.Key);
    }
    json["models"] = ojson::array();
    for (const ModelChange& m : comparison.Models) {
        ojson model = ojson::object();
        model["path"] = m.Key;
        model["change"] = ChangeName(m.Kind);
        ojson before = ojson::object(), after = ojson::object();
        for (const Figure& f : figures) {
            before[f.Name] = JsonOf(ModelValue(m.Before, f), f.Text);
            after[f.Name] = JsonOf(ModelValue(m.After, f), f.Text);
        }
        // An absent side is written as null and not as an object full of nulls, so a reader needs
        // one test for it.
        model["before"] = m.Before.Present ? before : ojson(nullptr);
        model["after"] = m.After.Present ? after : ojson(nullptr);
        model["efficiency_change"] = JsonOf(m.EfficiencyChange);
        model["coverage_change"] = JsonOf(m.CoverageChange);
        model["switch_distance_change"] = JsonOf(m.SwitchChange);
        model["subsets"] = ojson::array();
        for (const SubsetChange& s : m.Subsets) {
            // The return type is spelled out because the two returns, nullptr and a braced list,
            // share no type to deduce.
            auto side = [](const std::optional<SubsetFigures>& f) -> ojson {
                if (!f) return nullptr;
                return {{"triangles", JsonOf(f->Triangles)},
                        {"efficiency", JsonOf(f->Efficiency)},
                        {"overshading", JsonOf(f->Overshading)},
                        {"wasted_lanes", JsonOf(f->WastedLanes)}};
            };
            model["subsets"].push_back({{"name", s.Name},
                                        {"change", SubsetChangeName(s)},
                                        {"before", side(s.Before)},
                                        {"after", side(s.After)}});
        }
        json["models"].push_back(model);
    }
    // Paths need not be UTF-8: a stray byte becomes U+FFFD.
    return json.dump(1, ' ', false, ojson::error_handler_t::replace) + "\n";
}

} // namespace zvstudy
