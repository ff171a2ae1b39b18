/*
 * Reads budget rules from TOML and checks the models of a comparison against them. LoadBudget
 * parses the file and passes each table to a Reader, which fills a BudgetRule or stops at the
 * first fault with its position. CheckBudget then builds one RuleResult for the built-in failure
 * rule and one for each loaded rule, with CheckModel comparing figures to limits and recording
 * breaches. Each breach carries a relative excess, which is what makes different limits comparable
 * when WorstBreaches sorts them together. The results point into the comparison, and the sorted
 * references point into the results, so both must outlive what is made from them.
 */
#include "tools/zivivev-study/budget_rules.h"

#include "tools/json/json_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>

#include <fnmatch.h>
#include <toml++/toml.h>

namespace zvstudy {

namespace {

// Splits at each '/', and keeps empty parts: "a//b" gives "a", "", "b", and "a/" gives "a", "".
// ValidGlob relies on this to find empty folder names. For the last part slash is npos, and substr
// cuts the huge length down to what is left.
std::vector<std::string> Parts(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (true) {
        const size_t slash = path.find('/', at);
        parts.push_back(path.substr(at, slash - at));
        if (slash == std::string::npos) return parts;
        at = slash + 1;
    }
}

// Matches the parts of glob from g on against the parts of path from p on; both must be used up
// together.
bool MatchParts(const std::vector<std::string>& glob, size_t g,
                const std::vector<std::string>& path, size_t p) {
    if (g == glob.size()) return p == path.size();
    if (glob[g] == "**") {
        for (size_t q = p; q <= path.size(); ++q)
            if (MatchParts(glob, g + 1, path, q)) return true;
        return false;
    }
    // Each part is matched alone, so '*' can never run across a '/'. With no flags set, a
    // backslash escapes and '*' also matches a leading dot.
    return p < path.size() && fnmatch(glob[g].c_str(), path[p].c_str(), 0) == 0 &&
           MatchParts(glob, g + 1, path, p + 1);
}

// A difference of two fractions in percentage points, without a unit: 0.07 gives "7.0".
std::string Points(double fraction) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", 100.0 * fraction);
    return text;
}

// A fraction as a percentage with its sign: 0.0312 gives "3.12 %".
std::string Percent(double fraction) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %%", 100.0 * fraction);
    return text;
}

// Shown when a key is unknown; a key added to the chain in Reader::Rule belongs here too.
const char* const RuleKeys =
    "name, paths, subsets, min_efficiency, max_overshading, max_triangles, "
    "max_coverage_change, max_efficiency_drop, max_switch_distance_change";

// Turns TOML nodes into rule fields. Its methods return false at the first fault and leave the
// message in Error; the rule being filled is then incomplete and must not be used.
struct Reader {
    std::string File;
    std::string Error;

    // Returns false in every case, so that a caller can record the fault and leave in one
    // statement.
    bool Fail(const toml::source_region& where, const std::string& key, const std::string& what) {
        Error = File + ":" + std::to_string(where.begin.line) + ": " + key + ": " + what;
        return false;
    }

    // Reads a number between low and high, both included, and leaves into untouched on a fault.
    // Whole numbers are accepted as well, so "min_efficiency = 1" needs no decimal point.
    bool Fraction(const toml::key& key, const toml::node& node, double low, double high,
                  std::optional<double>& into) {
        double value = 0;
        if (node.is_integer())
            value = static_cast<double>(*node.value<int64_t>());
        else if (node.is_floating_point())
            value = *node.value<double>();
        else
            return Fail(key.source(), std::string(key.str()),
                        "expected a number, not " + TypeName(node));
        // TOML allows inf and nan. A nan would pass both comparisons, and inf would pass when high
        // is infinite, so finiteness is tested on its own.
        if (!std::isfinite(value) || value < low || value > high)
            return Fail(
                key.source(), std::string(key.str()),
                zvjson::FormatNumber("%.6g", value) + " is out of range (" +
                    zvjson::FormatNumber("%.6g", low) + " to " +
                    (std::isinf(high) ? std::string("any") : zvjson::FormatNumber("%.6g", high)) +
                    ")");
        into = value;
        return true;
    }

    // Names a node's type in the words of the error messages; the default branch takes TOML's date
    // and time types.
    static std::string TypeName(const toml::node& node) {
        switch (node.type()) {
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "a whole number";
        case toml::node_type::floating_point:
            return "a number with a fraction";
        case toml::node_type::boolean:
            return "true or false";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::table:
            return "a table";
        default:
            return "a date or time";
        }
    }

    // Fills rule from one table. Keys may be left out, in which case the field keeps its default,
    // but a name and at least one limit are required; the two flags record whether they were seen.
    bool Rule(const toml::table& table, BudgetRule& rule) {
        rule.Line = static_cast<int>(table.source().begin.line);
        bool limits = false, named = false;
        for (auto&& [key, node] : table) {
            const std::string name(key.str());
            if (name == "name") {
                if (!node.is_string())
                    return Fail(key.source(), name, "expected a string, not " + TypeName(node));
                rule.Name = *node.value<std::string>();
                if (rule.Name.empty())
                    return Fail(key.source(), name, "a rule's name cannot be empty");
                if (rule.Name.find_first_of("\r\n\t") != std::string::npos)
                    return Fail(key.source(), name, "a rule's name is one line of text");
                // CheckBudget reports its own result under this name, so a rule from the file may
                // not take it.
                if (rule.Name == FailedModelsRule)
                    return Fail(key.source(), name,
                                std::string("'") + FailedModelsRule +
                                    "' is the built-in rule for failing models");
                named = true;
            } else if (name == "paths") {
                // The default "**" has to go first, or the rule would still cover every model
                // beside the listed globs.
                rule.Paths.clear();
                // Checks and adds one glob. It serves both forms of the key, a single string and
                // an array of strings, and reports a bad array item at the item's own position.
                auto glob = [&](const toml::node& item) {
                    if (!item.is_string())
                        return Fail(item.source(), name,
                                    "expected globs as strings, not " + TypeName(item));
                    const std::string text = *item.value<std::string>();
                    std::string why;
                    if (!ValidGlob(text, why))
                        return Fail(item.source(), name, "bad glob '" + text + "': " + why);
                    rule.Paths.push_back(text);
                    return true;
                };
                if (const toml::array* list = node.as_array()) {
                    if (list->empty())
                        return Fail(key.source(), name, "an empty list covers no model");
                    for (const toml::node& item : *list)
                        if (!glob(item)) return false;
                } else if (!glob(node)) {
                    return false;
                }
            } else if (name == "subsets") {
                if (!node.is_boolean())
                    return Fail(key.source(), name,
                                "expected true or false, not " + TypeName(node));
                rule.Subsets = *node.value<bool>();
            } else if (name == "max_triangles") {
                // Only TOML integers pass: 10000 is accepted, while 1e4 is a floating-point value
                // in TOML and is refused.
                if (!node.is_integer())
                    return Fail(key.source(), name,
                                "expected a whole number, not " + TypeName(node));
                const int64_t value = *node.value<int64_t>();
                if (value < 0) return Fail(key.source(), name, "a count cannot be negative");
                rule.MaxTriangles = value;
                limits = true;
            } else if (name == "min_efficiency" || name == "max_coverage_change" ||
                       name == "max_efficiency_drop") {
                // The conditional picks the field itself, not a copy, so Fraction writes straight
                // into the rule. These three limits are fractions of a whole and end at 1.
                if (!Fraction(key, node, 0, 1,
                              name == "min_efficiency"        ? rule.MinEfficiency
                              : name == "max_coverage_change" ? rule.MaxCoverageChange
                                                              : rule.MaxEfficiencyDrop))
                    return false;
                limits = true;
            } else if (name == "max_overshading" || name == "max_switch_distance_change") {
                // These two have no upper end: a change limit of 1.5, for example, allows a change
                // of 150 %.
                if (!Fraction(key, node, 0, INFINITY,
                              name == "max_overshading" ? rule.MaxOvershading
                                                        : rule.MaxSwitchDistanceChange))
                    return false;
                limits = true;
            } else {
                return Fail(key.source(), name,
                            std::string("unknown key (a rule takes ") + RuleKeys + ")");
            }
        }
        if (!named) return Fail(table.source(), "name", "missing: every rule needs its id");
        // Without a limit the rule would hold for every model and look like a passed check. Paths
        // and subsets alone do not count as limits.
        if (!limits)
            return Fail(table.source(), rule.Name,
                        "the rule has no limit (min_efficiency, max_overshading, "
                        "max_triangles, max_coverage_change, max_efficiency_drop or "
                        "max_switch_distance_change)");
        return true;
    }
};

} // namespace

// Refuses globs that could not match as meant, and sets why only when it returns false. LoadBudget
// runs it on each glob, so a typing error is reported with its place in the file instead of
// silently covering nothing.
bool ValidGlob(const std::string& glob, std::string& why) {
    if (glob.empty()) {
        why = "empty";
        return false;
    }
    if (glob.front() == '/') {
        why = "paths are relative to the input: no leading '/'";
        return false;
    }
    // Splitting comes before the bracket check, so a set cannot hold a '/': "[a/b]" falls into
    // "[a" and "b]", and the first is refused as unclosed.
    for (const std::string& part : Parts(glob)) {
        if (part.empty()) {
            why = "an empty folder name ('//' or a '/' at the end)";
            return false;
        }
        // Matching treats '**' specially only when it is the whole part; "a**" would act like "a*"
        // and not reach into folders.
        if (part != "**" && part.find("**") != std::string::npos) {
            why = "'**' stands for whole folders only (as in 'a/**/b')";
            return false;
        }
        for (size_t i = 0; i < part.size(); ++i) {
            if (part[i] == '\\') {
                // Steps over the escaped character too, so that "\[" does not open a set.
                if (++i == part.size()) {
                    why = "a '\\' at the end escapes nothing";
                    return false;
                }
            } else if (part[i] == '[') {
                // Finds the end of the set. A ']' directly after '[' or after the negation sign is
                // a member, not the end: in "[]a]" j skips the ']' at 1 and stops at 3, while "[]"
                // has no end and is refused.
                size_t j = i + 1;
                if (j < part.size() && (part[j] == '!' || part[j] == '^')) ++j;
                if (j < part.size() && part[j] == ']') ++j;
                while (j < part.size() && part[j] != ']')
                    ++j;
                if (j >= part.size()) {
                    why = "'[' without its ']'";
                    return false;
                }
                // Goes on after the closing bracket; characters inside the set are not checked as
                // glob syntax.
                i = j;
            }
        }
    }
    return true;
}

bool GlobMatches(const std::string& glob, const std::string& path) {
    return MatchParts(Parts(glob), 0, Parts(path), 0);
}

// One matching glob is enough; the order of Paths does not matter.
bool BudgetRule::Covers(const std::string& relativePath) const {
    return std::any_of(Paths.begin(), Paths.end(),
                       [&](const std::string& g) { return GlobMatches(g, relativePath); });
}

std::string BudgetRule::LimitsText() const {
    std::string text;
    // Adds a limit only when it is set, with a comma before all but the first.
    auto add = [&](const char* name, const std::optional<double>& v) {
        if (v)
            text += (text.empty() ? "" : ", ") + std::string(name) + " " +
                    zvjson::FormatNumber("%.6g", *v);
    };
    add("min_efficiency", MinEfficiency);
    add("max_overshading", MaxOvershading);
    // Written as an integer, since six significant digits would round a count such as 1234567.
    if (MaxTriangles)
        text += (text.empty() ? "" : ", ") + std::string("max_triangles ") +
                std::to_string(*MaxTriangles);
    add("max_coverage_change", MaxCoverageChange);
    add("max_efficiency_drop", MaxEfficiencyDrop);
    add("max_switch_distance_change", MaxSwitchDistanceChange);
    return text;
}

// Starts from an empty budget, so nothing from an earlier load remains. On failure budget may
// already hold the rules before the fault; callers should go by the return value. A file without
// tables loads as a budget without rules.
bool LoadBudget(const std::string& file, Budget& budget, std::string& error) {
    budget = Budget{};
    budget.File = file;
    Reader reader{file, {}};
    toml::table root;
    try {
        // The parser reports syntax errors by throwing; they are turned into the same one-line
        // form as the Reader's faults.
        root = toml::parse_file(file);
    } catch (const toml::parse_error& e) {
        const std::string description(e.description());
        const auto line = e.source().begin.line;
        // A file that cannot be opened has no line.
        if (line == 0) {
            error = "cannot read the budget " + file + ": " + description;
            return false;
        }
        // The key of the faulty line, as written, when it has one.
        std::ifstream in(file);
        std::string text;
        // Reads the file again up to the faulty line, which is then left in text.
        for (size_t n = 0; n < line && std::getline(in, text);)
            ++n;
        // Takes what stands before the first '=' and trims it: "  max_triangles = = 5" yields
        // "max_triangles". A line without '=' yields no key, and the message leaves that part out.
        const size_t equals = text.find('=');
        std::string key = equals == std::string::npos ? "" : text.substr(0, equals);
        key.erase(0, key.find_first_not_of(" \t"));
        // For a key of blanks only, the erase above has already emptied it; here npos + 1 is 0,
        // which is harmless.
        key.erase(key.find_last_not_of(" \t") + 1);
        error = file + ":" + std::to_string(line) + ": " + (key.empty() ? "" : key + ": ") +
                description;
        return false;
    }
    std::set<std::string> names;
    for (auto&& [key, node] : root) {
        const std::string name(key.str());
        // The comma expression runs Fail first, so reader.Error is filled before it is copied to
        // error; the value returned is the false at the end.
        if (name != "budget")
            return error = (reader.Fail(key.source(), name,
                                        "unknown key (the file holds [[budget]] tables)"),
                            reader.Error),
                   false;
        const toml::array* rules = node.as_array();
        // Also guarantees that as_table() is not null for the items below.
        if (!rules || !rules->is_array_of_tables())
            return error =
                       (reader.Fail(key.source(), name,
                                    "expected [[budget]] tables, not " + Reader::TypeName(node)),
                        reader.Error),
                   false;
        for (const toml::node& item : *rules) {
            BudgetRule rule;
            if (!reader.Rule(*item.as_table(), rule)) {
                error = reader.Error;
                return false;
            }
            // Results are told apart by name in reports, so a repeated name is a fault, reported
            // at the second table.
            if (!names.insert(rule.Name).second) {
                reader.Fail(item.source(), "name", "a second rule named '" + rule.Name + "'");
                error = reader.Error;
                return false;
            }
            budget.Rules.push_back(rule);
        }
    }
    return true;
}

// Counts models, not breaches: a model that breaks three limits of the rule counts once.
size_t RuleResult::Broken() const {
    return static_cast<size_t>(std::count_if(Cases.begin(), Cases.end(), [](const RuleCase& c) {
        return c.State == CaseState::Broken;
    }));
}

namespace {

// Records a breach when value lies under bound. A limit that is not set or a figure that is
// missing gives no breach, and a value equal to the bound holds. Excess is the shortfall relative
// to the bound: 0.4 against a minimum of 0.5 gives 0.1 / 0.5 = 0.2.
void Below(RuleCase& c, const char* limit, const std::string& subset, const std::string& what,
           std::optional<double> value, const std::optional<double>& bound) {
    if (!bound || !value || *value >= *bound) return;
    c.Breaches.push_back({limit, subset, *value, *bound, (*bound - *value) / std::max(*bound, 1e-9),
                          what + " " + zvjson::FormatNumber("%.6g", *value) +
                              " is below the minimum " + zvjson::FormatNumber("%.6g", *bound)});
}

// The counterpart for maxima: 12500 triangles against 10000 give an excess of 0.25. The floor of
// 1e-9 avoids dividing by a maximum of 0; there, 3 triangles give 3e9, which sorts ahead of
// ordinary breaches.
void Above(RuleCase& c, const char* limit, const std::string& subset, const std::string& what,
           std::optional<double> value, const std::optional<double>& bound) {
    if (!bound || !value || *value <= *bound) return;
    c.Breaches.push_back({limit, subset, *value, *bound, (*value - *bound) / std::max(*bound, 1e-9),
                          what + " " + zvjson::FormatNumber("%.6g", *value) +
                              " is above the maximum " + zvjson::FormatNumber("%.6g", *bound)});
}

// Checks one model against one rule: first the current figures, then the changes from the
// baseline, then the subsets. The state is settled only after all breaches are in, and Note tells
// which checks could not be made.
void CheckModel(const BudgetRule& rule, const ModelChange& m, bool baseline, RuleCase& c) {
    const ModelFigures& now = m.After;
    const std::optional<double> efficiency = now.Number("efficiency");
    // With neither figure there is nothing to measure, so the case is skipped rather than counted
    // as held, and its changes are not looked at either.
    if (!efficiency && !now.Number("triangles")) {
        c.State = CaseState::Skipped;
        c.Note = now.Failed() ? "the model failed: nothing to check" : "nothing on screen to check";
        return;
    }
    Below(c, "min_efficiency", "", "start-view quad efficiency", efficiency, rule.MinEfficiency);
    Above(c, "max_overshading", "", "overshading", now.Number("overshading"), rule.MaxOvershading);
    // Converted so that Above can compare it; an unset limit stays unset.
    std::optional<double> maxTriangles;
    if (rule.MaxTriangles) maxTriangles = static_cast<double>(*rule.MaxTriangles);
    Above(c, "max_triangles", "", "triangles:", now.Number("triangles"), maxTriangles);
    // Changes need a baseline in which this model is present and was studied without failing.
    const bool compared = baseline && m.Before.Present && !m.Before.Failed();
    if (compared) {
        const std::optional<double> before = m.Before.Number("efficiency");
        // The drop is absolute, in fractions: from 0.62 to 0.55 is 0.07, shown as "7.0 points".
        // Against a limit of 0.05 the excess is 0.02 / 0.05 = 0.4. A gain in efficiency is a
        // negative drop and never breaks the limit.
        if (rule.MaxEfficiencyDrop && before && efficiency &&
            *before - *efficiency > *rule.MaxEfficiencyDrop) {
            const double drop = *before - *efficiency;
            c.Breaches.push_back(
                {"max_efficiency_drop", "", drop, *rule.MaxEfficiencyDrop,
                 (drop - *rule.MaxEfficiencyDrop) / std::max(*rule.MaxEfficiencyDrop, 1e-9),
                 "start-view quad efficiency fell from " + zvjson::FormatNumber("%.6g", *before) +
                     " to " + zvjson::FormatNumber("%.6g", *efficiency) + ", by " + Points(drop) +
                     " points (at most " +
                     zvjson::FormatNumber("%.6g", 100 * *rule.MaxEfficiencyDrop) + ")"});
        }
        // A change that could not be computed is no breach; the note further down reports it. A
        // change of 0.03 against 0.02 gives an excess of 0.5 and reads "3.00 %" and "2.00 %".
        if (rule.MaxCoverageChange && m.CoverageChange &&
            *m.CoverageChange > *rule.MaxCoverageChange)
            c.Breaches.push_back(
                {"max_coverage_change", "", *m.CoverageChange, *rule.MaxCoverageChange,
                 (*m.CoverageChange - *rule.MaxCoverageChange) /
                     std::max(*rule.MaxCoverageChange, 1e-9),
                 "the start view's coverage changed by " + Percent(*m.CoverageChange) +
                     " (at most " + Percent(*rule.MaxCoverageChange) + ")"});
        if (rule.MaxSwitchDistanceChange && m.SwitchChange &&
            *m.SwitchChange > *rule.MaxSwitchDistanceChange) {
            // An empty cell would leave a gap in the message, so it is shown as a word.
            auto shown = [](const std::string& s) { return s.empty() ? std::string("none") : s; };
            c.Breaches.push_back(
                {"max_switch_distance_change", "", *m.SwitchChange, *rule.MaxSwitchDistanceChange,
                 (*m.SwitchChange - *rule.MaxSwitchDistanceChange) /
                     std::max(*rule.MaxSwitchDistanceChange, 1e-9),
                 "the advised switch distances changed by " + Percent(*m.SwitchChange) +
                     " (at most " + Percent(*rule.MaxSwitchDistanceChange) +
                     "; before: " + shown(Cell(m.Before.Row, "switch_distances")) +
                     "; now: " + shown(Cell(now.Row, "switch_distances")) + ")"});
        }
    }
    // Subsets are held to the efficiency, overshading, triangle and drop limits. Coverage and
    // switch distance changes are checked for the model as a whole only.
    if (rule.Subsets) {
        for (const SubsetChange& s : m.Subsets) {
            // A subset without current figures has nothing to measure.
            if (!s.After) continue;
            const std::string label = "subset " + s.Name + ":";
            Below(c, "min_efficiency", s.Name, label + " quad efficiency", s.After->Efficiency,
                  rule.MinEfficiency);
            Above(c, "max_overshading", s.Name, label + " overshading", s.After->Overshading,
                  rule.MaxOvershading);
            Above(c, "max_triangles", s.Name, label + " triangles:", s.After->Triangles,
                  maxTriangles);
            // A subset without a baseline figure is left out of the drop check, even when the
            // model itself is compared.
            if (compared && rule.MaxEfficiencyDrop && s.Before && s.Before->Efficiency &&
                s.After->Efficiency &&
                *s.Before->Efficiency - *s.After->Efficiency > *rule.MaxEfficiencyDrop) {
                const double drop = *s.Before->Efficiency - *s.After->Efficiency;
                c.Breaches.push_back(
                    {"max_efficiency_drop", s.Name, drop, *rule.MaxEfficiencyDrop,
                     (drop - *rule.MaxEfficiencyDrop) / std::max(*rule.MaxEfficiencyDrop, 1e-9),
                     label + " quad efficiency fell from " +
                         zvjson::FormatNumber("%.6g", *s.Before->Efficiency) + " to " +
                         zvjson::FormatNumber("%.6g", *s.After->Efficiency) + ", by " +
                         Points(drop) + " points (at most " +
                         zvjson::FormatNumber("%.6g", 100 * *rule.MaxEfficiencyDrop) + ")"});
            }
        }
    }
    c.State = c.Breaches.empty() ? CaseState::Held : CaseState::Broken;
    // Only one note is kept. Missing efficiency comes before a missing coverage change, and the
    // test after these replaces either one when the model has no usable baseline.
    if (!efficiency && (rule.MinEfficiency || rule.MaxOvershading || rule.MaxEfficiencyDrop))
        c.Note = "nothing on screen at the start view: its efficiency is not checked";
    else if (compared && rule.MaxCoverageChange && !m.CoverageChange)
        c.Note = "not both studies keep a coverage bitmap: the coverage change is not checked";
    if (!compared &&
        (rule.MaxEfficiencyDrop || rule.MaxCoverageChange || rule.MaxSwitchDistanceChange))
        c.Note = baseline ? "not in the baseline (or failed there): its changes are not checked"
                          : "no baseline: its changes are not checked";
}

} // namespace

// The built-in failure result always comes first, then the rules in file order. Each case keeps a
// pointer to its model in comparison, which must stay alive and unmoved while the results are in
// use.
std::vector<RuleResult> CheckBudget(const Budget& budget, const Comparison& comparison) {
    const bool baseline = !comparison.Baselines.empty();
    std::vector<RuleResult> results;
    RuleResult failed;
    failed.Name = FailedModelsRule;
    failed.Description = baseline ? "every model is studied that was studied in the baseline"
                                  : "every model is studied (converted, captured and swept)";
    for (const ModelChange& m : comparison.Models) {
        // A model that is only in the baseline gets no case, here or under the rules below.
        if (!m.After.Present) continue;
        RuleCase c;
        c.Model = &m;
        // A failure breaks the rule unless the model had failed in the baseline as well; that one
        // is skipped with a note. Models that were studied keep the default state, Held.
        if (m.After.Failed() && !(baseline && m.Before.Failed())) {
            c.State = CaseState::Broken;
            const std::string reason = Cell(m.After.Row, "reason");
            // The infinite excess puts failing models ahead of any measured breach, whose excess
            // is finite.
            c.Breaches.push_back({"failed", "", 1, 0, INFINITY,
                                  std::string(m.Before.Present ? "newly failing: " : "failing: ") +
                                      (reason.empty() ? "no reason given" : reason)});
        } else if (m.After.Failed()) {
            c.State = CaseState::Skipped;
            c.Note = "failed in the baseline too";
        }
        failed.Cases.push_back(c);
    }
    results.push_back(failed);
    for (const BudgetRule& rule : budget.Rules) {
        RuleResult r;
        r.Name = rule.Name;
        r.Line = rule.Line;
        r.Description = rule.LimitsText() + " for " + [&] {
            std::string paths;
            for (const std::string& p : rule.Paths)
                paths += (paths.empty() ? "" : ", ") + p;
            return paths;
        }() + (rule.Subsets ? " (and each subset)" : "");
        for (const ModelChange& m : comparison.Models) {
            // Only covered models get a case, so a rule whose globs match nothing ends with no
            // cases and none broken.
            if (!m.After.Present || !rule.Covers(m.Key)) continue;
            RuleCase c;
            c.Model = &m;
            CheckModel(rule, m, baseline, c);
            // Must run before the case is copied into the result. Equal excesses keep the order in
            // which CheckModel made the checks.
            std::stable_sort(c.Breaches.begin(), c.Breaches.end(),
                             [](const Breach& a, const Breach& b) { return a.Excess > b.Excess; });
            r.Cases.push_back(c);
        }
        results.push_back(r);
    }
    return results;
}

// Flattens rules, cases and breaches into one list of pointers into rules, so the vector passed in
// must outlive the list and not change; a temporary would leave them dangling.
std::vector<BreachRef> WorstBreaches(const std::vector<RuleResult>& rules) {
    std::vector<BreachRef> all;
    for (const RuleResult& r : rules)
        for (const RuleCase& c : r.Cases)
            for (const Breach& b : c.Breaches)
                all.push_back({&r, &c, &b});
    // Stable, so ties stay in rule and model order; this includes failing models, whose excesses
    // are all infinite and thus equal.
    std::stable_sort(all.begin(), all.end(), [](const BreachRef& a, const BreachRef& b) {
        return a.What->Excess > b.What->Excess;
    });
    return all;
}

} // namespace zvstudy
