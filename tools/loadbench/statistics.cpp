/*
 * Sorts its own copy of a sample and picks the median or a nearest-rank percentile from it.
 */
#include "statistics.h"

#include <algorithm>
#include <cmath>

namespace loadbench {

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(
        std::ceil(p / 100.0 * static_cast<double>(values.size())));
    // With p = 0 the rank is 0; the clamp raises it to 1 so that the index cannot wrap below zero.
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

} // namespace loadbench
