// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "storagerates.h"

#include "accountercontender.h"
#include "benchsupport.h"
#include "blockdevice.h"
#include "burstcontender.h"
#include "durableappendwriter.h"
#include "ledgerscenario.h"
#include "posixledgerwriter.h"
#include "sqliteledger.h"
#include "statistics.h"

#include <QString>

#include <memory>

namespace {

// Makes a new instance on each call, so the plain contender and each burst size own one apiece
// with the same settings.
std::unique_ptr<LedgerContender> sqliteWalFull()
{
    return std::make_unique<SqliteLedger>(QStringLiteral("sqlite-wal-full"), "WAL", "FULL");
}

// In the order of Contender.
std::vector<std::unique_ptr<LedgerContender>> lineUp(StorageRates::Lineup lineup)
{
    using namespace LedgerScenario;
    std::vector<std::unique_ptr<LedgerContender>> contenders;
    contenders.push_back(std::make_unique<AccounterContender>());
    contenders.push_back(std::make_unique<PosixLedgerWriter>(serialNumber, separator, rawHeaders));
    // The short lineup is the first two enumerators, so their indices hold in both lineups.
    if (lineup == StorageRates::Lineup::AccounterAndProtocolFloor)
        return contenders;
    contenders.push_back(std::make_unique<DurableAppendWriter>(serialNumber, separator));
    contenders.push_back(sqliteWalFull());
    contenders.push_back(std::make_unique<SqliteLedger>(QStringLiteral("sqlite-rollback-full"), "DELETE", "FULL"));
    contenders.push_back(std::make_unique<SqliteLedger>(QStringLiteral("sqlite-wal-normal"), "WAL", "NORMAL"));
    // These land at indices 6 to 8 and the SQLite ones at 9 to 11, so burstSizes and the
    // enumerators must change together.
    for (const int size : burstSizes)
        contenders.push_back(std::make_unique<BurstContender>(std::make_unique<AccounterContender>(), size));
    for (const int size : burstSizes)
        contenders.push_back(std::make_unique<BurstContender>(sqliteWalFull(), size));
    return contenders;
}

} // namespace

// Runs the whole benchmark before it returns; the accessors only summarise the stored result.
StorageRates::StorageRates(const QString& base, int transactions, int rounds, Lineup lineup, const BlockDevice* device)
    : roundCount(rounds)
    , transactionCount(transactions)
    , recordBytes(DurableAppendWriter(LedgerScenario::serialNumber, LedgerScenario::separator).recordBytes())
    , deviceFigures(device && device->found())
{
    const std::vector<std::unique_ptr<LedgerContender>> contenders = lineUp(lineup);
    // Borrowed pointers: contenders keeps ownership and must outlive the run.
    std::vector<LedgerContender*> running;
    for (const std::unique_ptr<LedgerContender>& contender : contenders)
        running.push_back(contender.get());
    result = SideBySide::run(base, running, transactions, rounds, device);
}

double StorageRates::rate(Contender contender) const
{
    return Statistics::median(of(contender).rates);
}

double StorageRates::rateRatio(Contender numerator, Contender denominator) const
{
    // Pairs the rates by round before taking the median. Rates 100, 200, 300 against 100, 50, 200
    // give ratios 1, 4, 1.5 and so 1.5, where dividing the two medians would give 2.
    return Statistics::medianRatio(of(numerator).rates, of(denominator).rates);
}

double StorageRates::timeRatio(Contender numerator, Contender denominator) const
{
    // Time per transaction is the inverse of the rate, so the operands swap: 100 against 400 per
    // second gives 4.
    return Statistics::medianRatio(of(denominator).rates, of(numerator).rates);
}

double StorageRates::bytesPerTransaction(Contender contender) const
{
    return Statistics::median(of(contender).bytesPerTransaction);
}

double StorageRates::flushesPerTransaction(Contender contender) const
{
    return Statistics::median(of(contender).flushesPerTransaction);
}

double StorageRates::quietBytesPerTransaction(double fraction) const
{
    // Picks a sample by nearest rank without interpolating, so fraction must lie within 0 to 1: of
    // five samples, 0.9 gives rank lround(3.6) = 4, the largest.
    return Statistics::percentile(result.quiet.bytesPerTransaction, fraction);
}

double StorageRates::quietFlushesPerTransaction(double fraction) const
{
    return Statistics::percentile(result.quiet.flushesPerTransaction, fraction);
}

const SideBySide::Rounds& StorageRates::of(Contender contender) const
{
    const auto index = static_cast<size_t>(contender);
    // Catches a contender outside the short lineup, such as SqliteWalFull at index 3 when two ran.
    if (index >= result.contenders.size())
        fail(QStringLiteral("a figure of a contender that did not run was asked for"));
    return result.contenders[index];
}
