// Each model's figures as OpenMetrics text, for a CI metrics report: the
// start-view quad efficiency, overshading and triangles as gauges labelled
// with the model, and the rules' counts.
#pragma once

#include "tools/zivivev-study/budget_rules.h"

#include <string>
#include <vector>

namespace zvstudy {

std::string OpenMetricsText(const Comparison& comparison, const std::vector<RuleResult>& rules);

} // namespace zvstudy
