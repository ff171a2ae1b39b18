// The rules as JUnit XML, the test report CI systems show: a test suite per
// rule, a test case per model it covers, a failure with the numbers.
#pragma once

#include "tools/zivivev-study/budget_rules.h"

#include <string>
#include <vector>

namespace zvstudy {

std::string JunitXml(const std::vector<RuleResult>& rules);

} // namespace zvstudy
