// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "sidebyside.h"

#include <array>
#include <vector>

class BlockDevice;
class QString;

// Who records on one storage, side by side in the same rounds.
enum class Contender {
    // The round's transactions handed over back to back, then one wait.
    Accounter,
    ProtocolFloor,
    PhysicalFloor,
    SqliteWalFull,
    SqliteRollbackFull,
    SqliteWalNormal,
    AccounterBurst1,
    AccounterBurst10,
    AccounterBurst100,
    SqliteWalFullBurst1,
    SqliteWalFullBurst10,
    SqliteWalFullBurst100,
};

// The bursts, in the order of the contenders above.
constexpr std::array<int, 3> burstSizes = {1, 10, 100};

// Medians over the rounds of one side-by-side run: each contender's rate in
// transactions per second and what its device wrote per transaction, and
// medians of round-by-round ratios.
class StorageRates
{
public:
    enum class Lineup {
        // Every contender above.
        Everyone,
        // The Accounter and the protocol floor alone: the library's own work.
        AccounterAndProtocolFloor,
    };

    // The lineup side by side under base; device figures when device is
    // found (it may be null).
    StorageRates(const QString& base, int transactions, int rounds, Lineup lineup, const BlockDevice* device);

    int rounds() const { return roundCount; }
    int transactions() const { return transactionCount; }
    int physicalRecordBytes() const { return recordBytes; }
    bool hasDeviceFigures() const { return deviceFigures; }

    double rate(Contender contender) const;
    // The median of the rounds' ratios of one's rate to the other's.
    double rateRatio(Contender numerator, Contender denominator) const;
    // The median of the rounds' ratios of one's time per transaction to the
    // other's.
    double timeRatio(Contender numerator, Contender denominator) const;
    double bytesPerTransaction(Contender contender) const;
    double flushesPerTransaction(Contender contender) const;
    // The quiet intervals' device writes, per transaction of the
    // Accounter's run of the same length.
    double quietBytesPerTransaction(double fraction) const;
    double quietFlushesPerTransaction(double fraction) const;

private:
    const SideBySide::Rounds& of(Contender contender) const;

    SideBySide::Result result;
    int roundCount = 0;
    int transactionCount = 0;
    int recordBytes = 0;
    bool deviceFigures = false;
};
