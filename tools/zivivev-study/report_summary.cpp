/*
 * Builds the Markdown in one pass, appending to a single string: the heading and totals, then the
 * comparison's counts and warnings, then the rules with their breaches, and last the largest
 * changes. The comparison parts appear only when there is a baseline, the rule parts only when
 * budgeted is set, so either can be missing without affecting the other. Text taken from models,
 * rules and options goes through Md before it enters a table or note.
 */
#include "tools/zivivev-study/report_summary.h"

#include "tools/zivivev-study/report_text.h"
#include "tools/json/json_text.h"

#include <cmath>
#include <cstdio>

namespace zvstudy {

namespace {

// The rows of what broke that a job summary shows; the rest are counted.
constexpr size_t ShownBreaches = 25, ShownChanges = 10;

// Cleans the text with ReportText first, then escapes it for a table cell: "a|b_c" becomes
// "a\|b\_c". Bytes above 0x7F match none of the tests and pass through, so multi-byte characters
// stay whole.
std::string Md(const std::string& text) {
    std::string out;
    for (char c : ReportText(text)) {
        // A table row must stay on one line, and a line end inside a cell would cut it short.
        if (c == '\n' || c == '\r') c = ' ';
        if (c == '|' || c == '\\' || c == '*' || c == '_' || c == '`' || c == '[' || c == ']')
            out += '\\';
        // Entities keep a name such as "<b>" from being read as HTML.
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

// The order of the tests matters: a model absent on this side gives "-", a failed one "failed",
// and only then does a missing figure mean "empty". A fraction of 0.457 is shown as "45.7 %".
std::string Efficiency(const ModelFigures& f) {
    const std::optional<double> e = f.Number("efficiency");
    if (!f.Present) return "-";
    if (f.Failed()) return "failed";
    return e ? zvjson::FormatNumber("%.1f %%", 100 * *e) : "empty";
}

} // namespace

std::string SummaryMarkdown(const Comparison& comparison, const std::vector<RuleResult>& rules,
                            bool budgeted) {
    size_t models = 0, ok = 0, empty = 0, failed = 0;
    for (const ModelChange& m : comparison.Models) {
        // Models that are only in the baseline have no present After side and are left out of the
        // totals.
        if (!m.After.Present) continue;
        ++models;
        const std::string& status = Cell(m.After.Row, "status");
        ok += status == "ok";
        empty += status == "empty";
        failed += status == "failed";
    }
    // Two different sums: if three rules report 3, 0 and 2 broken, broken is 5 and brokenRules is
    // 2, and the heading reads "2 of 3 rules broken".
    size_t broken = 0, brokenRules = 0;
    for (const RuleResult& r : rules) {
        broken += r.Broken();
        brokenRules += r.Broken() > 0;
    }
    std::string out = "## Zivivev study: ";
    if (!budgeted)
        out += std::to_string(models) + " models\n\n";
    else if (broken == 0)
        out += "every rule held\n\n";
    else
        out += std::to_string(brokenRules) + " of " + std::to_string(rules.size()) +
               " rules broken\n\n";
    out += std::to_string(models) + " models: " + std::to_string(ok) + " ok, " +
           std::to_string(empty) + " with nothing on screen, " + std::to_string(failed) +
           " failed.\n\n";

    // Also decides whether the table of largest changes at the end is written.
    const bool compared = !comparison.Baselines.empty();
    if (compared) {
        out += "Against the baseline: **" + std::to_string(comparison.Count(Change::Better)) +
               " better, " + std::to_string(comparison.Count(Change::Worse)) + " worse**, " +
               std::to_string(comparison.Count(Change::Same)) + " within noise, " +
               std::to_string(comparison.Count(Change::Added)) + " added, " +
               std::to_string(comparison.Count(Change::Removed)) + " removed, " +
               std::to_string(comparison.Count(Change::NewlyFailing)) + " newly failing, " +
               std::to_string(comparison.Count(Change::Fixed)) + " fixed. The figures are exact " +
               "counts of the frame, so within noise means equal; timings are not compared.\n\n";
        if (!comparison.OptionsRecorded)
            out += "> **Note:** the baseline does not record its options: they may differ.\n\n";
        for (const OptionDifference& d : comparison.OptionDifferences)
            out += "> **The options differ:** " + Md(d.Name) + " " + Md(d.Before) +
                   " in the baseline, " + Md(d.After) +
                   " now: the figures are not comparable one to one.\n\n";
        if (comparison.ShardOnly)
            out += "> This study holds a part of the library (a shard, or --partial): models of "
                   "the baseline it does not hold are not counted as removed.\n\n";
    }

    if (budgeted) {
        out += "| Rule | Models | Broken |\n|---|--:|--:|\n";
        for (const RuleResult& r : rules)
            out += "| " + Md(r.Name) + " | " + std::to_string(r.Cases.size()) + " | " +
                   std::to_string(r.Broken()) + " |\n";
        // The blank line ends the table, so that what follows is not taken as another row.
        out += "\n";
        const std::vector<BreachRef> breaches = WorstBreaches(rules);
        if (!breaches.empty()) {
            out += "### What broke, worst first\n\n| Rule | Model | Subset | What "
                   "|\n|---|---|---|---|\n";
            // The list arrives worst first, so the cut drops the mildest: of 30 breaches, 25 get a
            // row and the line below the table says 5 more.
            for (size_t i = 0; i < breaches.size() && i < ShownBreaches; ++i) {
                const BreachRef& b = breaches[i];
                out += "| " + Md(b.Rule->Name) + " | " + Md(b.Case->Model->Key) + " | " +
                       Md(b.What->Subset) + " | " + Md(b.What->Message) + " |\n";
            }
            // The text opens with a line end because Markdown would otherwise read it as one more
            // row of the table.
            if (breaches.size() > ShownBreaches)
                out += "\n... and " + std::to_string(breaches.size() - ShownBreaches) +
                       " more (the JUnit and SARIF reports list them all).\n";
            out += "\n";
        }
    }

    if (compared) {
        const std::vector<const ModelChange*> order = BySize(comparison);
        std::string rows;
        size_t shown = 0;
        for (const ModelChange* m : order) {
            // Unchanged and still failing models are skipped before shown is raised, so they use
            // up none of the ten places. Once those are filled, the remaining models are passed
            // over without being counted in the text.
            if (m->Kind == Change::Same || m->Kind == Change::StillFailing || shown == ShownChanges)
                continue;
            ++shown;
            // The coverage change is a fraction turned into a percentage, 0.0125 giving "1.25 %";
            // without a value the cell holds "-".
            rows += "| " + Md(m->Key) + " | " + ChangeName(m->Kind) + " | " +
                    Efficiency(m->Before) + " | " + Efficiency(m->After) + " | " +
                    (m->CoverageChange ? zvjson::FormatNumber("%.2f %%", 100 * *m->CoverageChange)
                                       : std::string("-")) +
                    " |\n";
        }
        // The rows are collected first so that the heading is left out when no model qualifies.
        if (!rows.empty())
            out += "### Largest changes\n\n| Model | Change | Efficiency before | after | Coverage "
                   "change |\n"
                   "|---|---|--:|--:|--:|\n" +
                   rows + "\n";
    }
    return out;
}

} // namespace zvstudy
