/*
 * Frames a study with checks and reports, and reduces the outcome to an exit status. PrepareGate
 * fills a GatePlan with the budget's rules and refuses unusable folders; FinishGate takes that
 * plan, builds one Comparison from the study's rows, checks the rules against it and hands both to
 * the report writers. PrepareGate has to run before the study writes its table, since it keeps a
 * baseline from being overwritten. Problems go to stderr, the summary lines to stdout.
 */
#include "tools/zivivev-study/study_gate.h"

#include "tools/zivivev-study/compare_page.h"
#include "tools/zivivev-study/recorded_options.h"
#include "tools/zivivev-study/report_junit.h"
#include "tools/zivivev-study/report_metrics.h"
#include "tools/zivivev-study/report_sarif.h"
#include "tools/zivivev-study/report_summary.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace zvstudy {

bool PrepareGate(const StudyOptions& options, GatePlan& plan, std::string& error) {
    const GateOptions& gate = options.Gate;
    plan = GatePlan{};
    if (!gate.BudgetFile.empty()) {
        if (!LoadBudget(gate.BudgetFile, plan.Rules, error)) return false;
        // Kept apart from the rules themselves, so that "no budget given" differs from a budget
        // under which nothing broke.
        plan.Budgeted = true;
    }
    std::error_code ec;
    for (const std::string& baseline : gate.Baselines) {
        if (!CheckBaseline(baseline, error)) return false;
        // The study's table would replace the baseline's before the comparison.
        if (fs::equivalent(baseline, options.OutFolder, ec)) {
            error = "--baseline " + baseline +
                    " is the --out folder: the study would replace it; "
                    "copy it elsewhere first";
            return false;
        }
    }
    // Checked up front so that a wrong folder fails here and not in FinishGate, after the study's
    // work is done.
    if (!fs::is_directory(gate.SourceRoot, ec)) {
        error = "--source-root " + gate.SourceRoot + ": no such folder";
        return false;
    }
    return true;
}

int FinishGate(const StudyOptions& options, const GatePlan& plan, const std::vector<StudyRow>& rows,
               bool shardOnly) {
    const GateOptions& gate = options.Gate;
    const std::string out = fs::absolute(options.OutFolder).lexically_normal().string();
    std::string error;
    Comparison comparison;
    const std::optional<OptionsRecord> recorded = ReadOptionsRecord(out);
    // The record kept in the study's folder comes first; the options of this run stand in only
    // when there is none.
    if (!CompareStudies(out, rows, recorded.value_or(RecordedOptions(options)), gate.Baselines,
                        shardOnly, comparison, error)) {
        std::fprintf(stderr, "zivivev-study: %s\n", error.c_str());
        return 1;
    }
    for (const std::string& warning : comparison.Warnings)
        std::fprintf(stderr, "zivivev-study: %s\n", warning.c_str());
    for (const OptionDifference& d : comparison.OptionDifferences)
        std::fprintf(stderr,
                     "zivivev-study: the baseline was made with %s %s, this study with %s\n",
                     d.Name.c_str(), d.Before.c_str(), d.After.c_str());
    if (comparison.Baselines.size() > 0 && !comparison.OptionsRecorded)
        std::fprintf(stderr, "zivivev-study: the baseline does not record its options\n");

    // Without a budget the list stays empty, so nothing can count as broken below and the status
    // is 0 once the outputs are written.
    const std::vector<RuleResult> rules =
        plan.Budgeted ? CheckBudget(plan.Rules, comparison) : std::vector<RuleResult>{};
    bool written = true;
    // An empty name means the report was not asked for. A failure is noted and not returned at
    // once, so one bad path does not cost the remaining reports.
    auto write = [&](const std::string& file, const std::string& text) {
        if (file.empty()) return;
        std::string writeError;
        if (!WriteFileAtomically(file, text, writeError)) {
            std::fprintf(stderr, "zivivev-study: %s\n", writeError.c_str());
            written = false;
        }
    };
    if (gate.Comparing()) {
        write((fs::path(out) / "compare.csv").string(), ComparisonCsv(comparison));
        write((fs::path(out) / "compare.json").string(), ComparisonJson(comparison));
        std::string pageError;
        if (!WriteComparisonPage(comparison, out, pageError)) {
            std::fprintf(stderr, "zivivev-study: %s\n", pageError.c_str());
            written = false;
        }
        std::printf("zivivev-study: against the baseline %zu better, %zu worse, %zu within noise, "
                    "%zu added, %zu removed, %zu newly failing; %s\n",
                    comparison.Count(Change::Better), comparison.Count(Change::Worse),
                    comparison.Count(Change::Same), comparison.Count(Change::Added),
                    comparison.Count(Change::Removed), comparison.Count(Change::NewlyFailing),
                    (fs::path(out) / ComparisonPageFile).c_str());
    }
    const std::string root = fs::absolute(gate.SourceRoot).lexically_normal().string();
    // The text is built before write looks at the file name, so these builders run even for
    // reports nobody asked for and must cope with an empty rule list.
    write(gate.JunitFile, JunitXml(rules));
    write(gate.SarifFile, SarifLog(rules, root));
    write(gate.SummaryFile, SummaryMarkdown(comparison, rules, plan.Budgeted));
    write(gate.MetricsFile, OpenMetricsText(comparison, rules));
    // A failed output outranks broken rules: the status is 1 even if rules broke, and the lines
    // about them are not printed.
    if (!written) return 1;

    size_t broken = 0;
    for (const RuleResult& r : rules) {
        if (r.Broken() == 0) continue;
        // A model that breaks two rules is counted twice. That does no harm, as the sum is only
        // tested against zero.
        broken += r.Broken();
        std::fprintf(stderr, "zivivev-study: rule %s broken by %zu models\n", r.Name.c_str(),
                     r.Broken());
    }
    if (plan.Budgeted)
        std::printf("zivivev-study: %s\n",
                    broken == 0 ? "every rule held" : "rules broken (exit status 4)");
    return broken == 0 ? 0 : ExitRuleBroken;
}

} // namespace zvstudy
