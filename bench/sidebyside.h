// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <vector>

class BlockDevice;
class LedgerContender;
class QString;

namespace SideBySide {

// One contender's figures, one per round: transactions per second and, when
// the device under its files was found, what the device wrote meanwhile per
// transaction.
struct Rounds
{
    std::vector<double> rates;
    std::vector<double> bytesPerTransaction;
    std::vector<double> flushesPerTransaction;
};

// The contenders' rounds, in the order the contenders are given, and the
// device's writes in quiet intervals (one after each round, as long as the
// first contender's run in it, with nothing running), per transaction of
// that contender's run: what the device wrote for others in that time.
struct Result
{
    std::vector<Rounds> contenders;
    Rounds quiet;
};

// device may be null, or not found: then no device figures.
Result run(const QString& base, const std::vector<LedgerContender*>& contenders, int transactions, int rounds,
           const BlockDevice* device);

} // namespace SideBySide
