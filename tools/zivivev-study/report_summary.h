// The study as a Markdown job summary: the totals, the comparison's counts,
// the rules and a table of what broke, worst first, short enough for a CI
// job's summary page.
#pragma once

#include "tools/zivivev-study/budget_rules.h"

#include <string>
#include <vector>

namespace zvstudy {

// budgeted: rules were given (otherwise rules is empty and none is shown).
std::string SummaryMarkdown(const Comparison& comparison, const std::vector<RuleResult>& rules,
                            bool budgeted);

} // namespace zvstudy
