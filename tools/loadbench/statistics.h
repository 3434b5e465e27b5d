#pragma once

#include <vector>

namespace loadbench {

// Order statistics of a sample; both take a copy, so the caller's order stays. An empty
// sample gives 0.
double Median(std::vector<double> values);
// The nearest-rank percentile, p in [0, 100].
double Percentile(std::vector<double> values, double p);

} // namespace loadbench
