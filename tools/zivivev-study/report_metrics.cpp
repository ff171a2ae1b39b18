/*
 * Builds an OpenMetrics text: a gauge family for each figure with a sample per model, then the
 * model counts by status and, when there are rules, the broken models of each rule. Each family's
 * TYPE and HELP lines come before its samples, and the samples of one family stay together, as the
 * format requires.
 */
#include "tools/zivivev-study/report_metrics.h"

#include "tools/zivivev-study/report_text.h"

#include <map>

namespace zvstudy {

namespace {

std::string Label(const std::string& text) {
    std::string out;
    // Backslash, quote and newline are the three characters the format escapes in a label value;
    // left raw, a quote would end the label early.
    for (char c : ReportText(text)) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

void Family(std::string& out, const char* name, const char* help) {
    out += std::string("# TYPE ") + name + " gauge\n# HELP " + name + " " + help + "\n";
}

} // namespace

std::string OpenMetricsText(const Comparison& comparison, const std::vector<RuleResult>& rules) {
    struct Metric {
        const char* Name;
        const char* Column;
        const char* Help;
        ColumnKind Kind;
    };
    const Metric metrics[] = {
        {"zivivev_quad_efficiency", "efficiency",
         "Start-view quad efficiency: live pixels over 4 x quad invocations.", ColumnKind::Real},
        {"zivivev_overshading", "overshading", "Start-view lanes shaded per live pixel.",
         ColumnKind::Real},
        {"zivivev_triangles", "triangles", "Triangles of the model.", ColumnKind::Count},
    };
    std::string out;
    for (const Metric& metric : metrics) {
        Family(out, metric.Name, metric.Help);
        // A model without this figure gets no sample, so a missing value cannot be mistaken for a
        // measured 0.
        for (const ModelChange& m : comparison.Models)
            if (const std::optional<double> v = m.After.Number(metric.Column))
                out += std::string(metric.Name) + "{model=\"" + Label(m.Key) + "\"} " +
                       FormatValue(metric.Kind, *v) + "\n";
    }
    // The three statuses start at 0 so that each is reported even when no model has it; another
    // status found in a row adds its own entry.
    std::map<std::string, int> statuses = {{"ok", 0}, {"empty", 0}, {"failed", 0}};
    for (const ModelChange& m : comparison.Models)
        if (m.After.Present) ++statuses[Cell(m.After.Row, "status")];
    Family(out, "zivivev_models", "Models of the study by status.");
    for (const auto& [status, count] : statuses)
        out += "zivivev_models{status=\"" + Label(status) + "\"} " + std::to_string(count) + "\n";
    if (!rules.empty()) {
        Family(out, "zivivev_rule_broken_models", "Models breaking each rule of the budget.");
        for (const RuleResult& r : rules)
            out += "zivivev_rule_broken_models{rule=\"" + Label(r.Name) + "\"} " +
                   std::to_string(r.Broken()) + "\n";
    }
    // The format ends with this marker, so nothing may be appended after it.
    return out + "# EOF\n";
}

} // namespace zvstudy
