// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "statistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace Statistics {

double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    const auto rank = static_cast<std::ptrdiff_t>(std::lround(fraction * static_cast<double>(samples.size() - 1)));
    std::nth_element(samples.begin(), samples.begin() + rank, samples.end());
    return samples[size_t(rank)];
}

// Of an even count, halfway between the two middle samples: the median of
// ratios then agrees with the median of their inverses.
double median(const std::vector<double>& samples)
{
    const size_t count = samples.size();
    if (count == 0 || count % 2 == 1)
        return percentile(samples, 0.5);
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    return (sorted[count / 2 - 1] + sorted[count / 2]) / 2;
}

double medianRatio(const std::vector<double>& numerators, const std::vector<double>& denominators)
{
    std::vector<double> ratios;
    for (size_t round = 0; round < numerators.size() && round < denominators.size(); ++round)
        ratios.push_back(numerators[round] / denominators[round]);
    return median(ratios);
}

} // namespace Statistics
