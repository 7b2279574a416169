// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "sidebyside.h"

class BlockDevice;
class QString;

// The Accounter with and without seals, side by side in the same rounds:
// kept open across rounds, as a till's is all day, in bursts of 1, 10 and
// 100 (a burst of 1 is a till that waits for each sale); and started and
// stopped each round, whose stop then writes its shutdown seal.
class SealingRates
{
public:
    // In the order of the lineup: each without seals, then with them.
    enum class Contender {
        KeptBurst1,
        KeptSealedBurst1,
        KeptBurst10,
        KeptSealedBurst10,
        KeptBurst100,
        KeptSealedBurst100,
        StartedAndStopped,
        StartedAndStoppedSealed,
    };
    static constexpr int burstSizes[] = {1, 10, 100};

    SealingRates(const QString& base, int transactions, int rounds, const BlockDevice* device);

    int rounds() const { return roundCount; }
    int transactions() const { return transactionCount; }
    double rate(Contender contender) const;
    // The median of the rounds' ratios of the sealed rate to the unsealed.
    double sealedRatio(Contender unsealed) const;
    double flushesPerTransaction(Contender contender) const;
    bool hasDeviceFigures() const { return deviceFigures; }

private:
    const SideBySide::Rounds& of(Contender contender) const;

    SideBySide::Result result;
    int roundCount = 0;
    int transactionCount = 0;
    bool deviceFigures = false;
};
