// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <vector>

namespace Statistics {

// The sample at fraction of the way from the smallest to the largest; 0 for
// no samples.
double percentile(std::vector<double> samples, double fraction);
// Of an even count, the mean of the two middle samples.
double median(const std::vector<double>& samples);
// The median of the round-by-round ratios: each ratio compares two runs made
// moments apart, so a burst from a neighbour spoils one round, not the figure.
double medianRatio(const std::vector<double>& numerators, const std::vector<double>& denominators);

} // namespace Statistics
