// The median of a benchmark's runs: NaN when there are none.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace zvbench {

inline double Median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

} // namespace zvbench
