/*
 * Registers the gate's options on a CLI11 app and ties them to the fields of one GateOptions. The
 * fields are filled when the app parses, which is after AddGateOptions has returned, so gate has
 * to live at least that long.
 */
#include "tools/zivivev-study/gate_options.h"

#include "tools/cli/command_line.h"

namespace zvstudy {

void AddGateOptions(CLI::App& app, GateOptions& gate) {
    // A function rather than a plain binding, so that an empty folder is refused during parsing.
    // Each use takes one value: "--baseline a --baseline b" gives two baselines, while in
    // "--baseline a b" the b is not taken as one.
    app.add_option_function<std::vector<std::string>>(
           "--baseline",
           [&gate](const std::vector<std::string>& folders) {
               for (const std::string& folder : folders) {
                   if (folder.empty()) throw CLI::ValidationError("--baseline needs a folder");
                   gate.Baselines.push_back(folder);
               }
           },
           "compare with an earlier study folder (may repeat, one\n"
           "per shard): DIR/compare.csv, compare.json, compare.html")
        ->type_name("OLD")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    // Does not make GateOptions::Any() true by itself.
    app.add_flag("--partial", gate.Partial,
                 "the inputs are part of the baseline's library (the changed\n"
                 "files): its other models are not counted as removed");
    zvcli::AddFile(app, "--budget", "FILE.toml", gate.BudgetFile,
                   "rules the models must keep ([[budget]] tables)");
    zvcli::AddFile(app, "--junit", "FILE", gate.JunitFile,
                   "JUnit XML: a suite per rule, a case per model");
    zvcli::AddFile(app, "--sarif", "FILE", gate.SarifFile,
                   "SARIF 2.1.0: a result per broken rule and model");
    zvcli::AddFile(app, "--source-root", "DIR", gate.SourceRoot,
                   "what SARIF locations are relative to (default .)", "a folder");
    zvcli::AddFile(app, "--summary", "FILE.md", gate.SummaryFile,
                   "Markdown: totals and what broke, for a CI job summary");
    zvcli::AddFile(app, "--metrics", "FILE", gate.MetricsFile,
                   "OpenMetrics text: each model's figures as gauges");
}

} // namespace zvstudy
