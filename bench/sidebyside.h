// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <vector>

class LedgerContender;
class QString;

namespace SideBySide {

// Each contender's rates, in transactions per second, one per round, in the
// order the contenders are given.
std::vector<std::vector<double>> run(const QString& base, const std::vector<LedgerContender*>& contenders,
                                     int transactions, int rounds);

} // namespace SideBySide
