// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "storagerates.h"

#include "accountercontender.h"
#include "ledgerscenario.h"
#include "posixledgerwriter.h"
#include "sidebyside.h"
#include "sqliteledger.h"
#include "statistics.h"

#include <QString>

StorageRates measureOnStorage(const QString& base, int transactions, int rounds, bool withPeer)
{
    using namespace LedgerScenario;
    AccounterContender accounter;
    PosixLedgerWriter floor(serialNumber, separator, rawHeaders);
    SqliteLedger sqliteWal(QStringLiteral("sqlite-wal"), "WAL");
    SqliteLedger sqliteRollback(QStringLiteral("sqlite-rollback"), "DELETE");
    std::vector<LedgerContender*> contenders = {&accounter, &floor};
    if (withPeer) {
        contenders.push_back(&sqliteWal);
        contenders.push_back(&sqliteRollback);
    }
    const std::vector<std::vector<double>> perRound = SideBySide::run(base, contenders, transactions, rounds);

    using namespace Statistics;
    StorageRates rates;
    rates.rounds = rounds;
    rates.transactions = transactions;
    rates.accounter = median(perRound[0]);
    rates.floor = median(perRound[1]);
    rates.accounterToFloor = medianRatio(perRound[0], perRound[1]);
    if (withPeer) {
        rates.sqliteWal = median(perRound[2]);
        rates.sqliteRollback = median(perRound[3]);
        rates.accounterToSqliteWal = medianRatio(perRound[0], perRound[2]);
        rates.accounterToSqliteRollback = medianRatio(perRound[0], perRound[3]);
    }
    return rates;
}
