// The broken rules as SARIF 2.1.0, for code-scanning alerts: a rule per
// budget rule, a result per breaking model or subset located at the model's
// file relative to the source root, with fingerprints that stay the same
// from run to run so that a known problem is not new again.
#pragma once

#include "tools/zivivev-study/budget_rules.h"

#include <string>
#include <vector>

namespace zvstudy {

// sourceRoot: an absolute, normalised folder.
std::string SarifLog(const std::vector<RuleResult>& rules, const std::string& sourceRoot);

} // namespace zvstudy
