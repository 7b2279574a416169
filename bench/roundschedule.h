// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <vector>

// Which contender runs when, and on which of its sets of files.
namespace RoundSchedule {

// The contenders' indexes in the order they run in round, count of them.
std::vector<int> orderOfRound(int round, int count);
// The placement every contender takes in round.
int placementOfRound(int round, int count);

} // namespace RoundSchedule
