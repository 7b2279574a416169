// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "accountercontender.h"

#include "benchsupport.h"
#include "ledgerscenario.h"

#include <accounter.h>
#include <errorlog.h>
#include <sealchain.h>
#include <sealingstate.h>
#include <sealkey.h>

#include <QFile>

namespace {
QString nameOf(AccounterContender::Sealing sealing, AccounterContender::Life life)
{
    QString name = QStringLiteral("accounter");
    if (life == AccounterContender::Life::Kept)
        name += QStringLiteral("-kept");
    if (sealing == AccounterContender::Sealing::On)
        name += QStringLiteral("-sealed");
    return name;
}

// As accounting seal init commissions a device, at the default interval.
void commission(const QString& backupDirectory)
{
    using AccountingPrivate::SealingState;
    const QString path = SealingState::path(backupDirectory);
    if (QFile::exists(path))
        return;
    SealingState::State state;
    int error = 0;
    if (!AccountingPrivate::SealKey::generate(state.key, error))
        fail(QStringLiteral("no random key for the sealing state"));
    state.keyId = state.key.keyId();
    state.lastSealTime = AccountingPrivate::ErrorLog::systemClock() / 1000;
    state.chain = AccountingPrivate::SealChain::genesis();
    if (SealingState::create(path, state) != 0)
        fail(QStringLiteral("cannot commission %1 for seals").arg(backupDirectory));
}
} // namespace

AccounterContender::AccounterContender(Sealing sealing, Life life)
    : LedgerContender(nameOf(sealing, life))
    , sealing(sealing)
    , life(life)
{
}

AccounterContender::~AccounterContender() = default;

void AccounterContender::open(const LedgerDirectories& directories)
{
    if (sealing == Sealing::On)
        commission(directories.backup);
    const auto make = [&directories] {
        return std::make_unique<Accounter>(directories.ledger, directories.backup, LedgerScenario::serialNumber,
                                           LedgerScenario::separator, LedgerScenario::rawHeaders);
    };
    if (life == Life::PerRound) {
        accounter = make();
        current = accounter.get();
        return;
    }
    std::unique_ptr<Accounter>& slot = kept[directories.ledger];
    if (!slot)
        slot = make();
    current = slot.get();
}

// Handed over, not yet written: how it went arrives later, by a signal.
bool AccounterContender::record(const QString& rawText, int taxableAmount)
{
    current->recordTransaction(rawText, taxableAmount);
    return true;
}

// As a till waits for a sale before it prints the receipt.
void AccounterContender::awaitRecorded()
{
    current->waitForFinished(-1);
}

// The destructor returns only once every transaction handed over is recorded
// and synced, so the time to record them all durably includes start-up and
// shut-down. A kept Accounter is waited for instead, and stays.
void AccounterContender::finish()
{
    if (life == Life::Kept) {
        current->waitForFinished(-1);
        return;
    }
    accounter.reset();
    current = nullptr;
}
