// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "accountercontender.h"

#include "ledgerscenario.h"

#include <accounter.h>

AccounterContender::AccounterContender()
    : LedgerContender(QStringLiteral("accounter"))
{
}

AccounterContender::~AccounterContender() = default;

void AccounterContender::open(const LedgerDirectories& directories)
{
    accounter = std::make_unique<Accounter>(directories.ledger, directories.backup, LedgerScenario::serialNumber,
                                            LedgerScenario::separator, LedgerScenario::rawHeaders);
}

// Handed over, not yet written: how it went arrives later, by a signal.
bool AccounterContender::record(const QString& rawText, int taxableAmount)
{
    accounter->recordTransaction(rawText, taxableAmount);
    return true;
}

// As a till waits for a sale before it prints the receipt.
void AccounterContender::awaitRecorded()
{
    accounter->waitForFinished(-1);
}

// The destructor returns only once every transaction handed over is recorded
// and synced, so the time to record them all durably includes start-up and
// shut-down.
void AccounterContender::finish()
{
    accounter.reset();
}
