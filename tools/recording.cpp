// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "recording.h"

#include <ledgerdirectory.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaEnum>
#include <QQueue>

using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;

namespace {
// Requests handed over and not yet answered, at most: an input of a million
// lines then holds a thousand of them in memory, not a million.
constexpr int window = 1000;
} // namespace

int RecordingResult::recorded() const
{
    int count = 0;
    for (const RequestOutcome& outcome : outcomes)
        count += outcome.status == Accounter::Recorded ? 1 : 0;
    return count;
}

bool serialNumberUsable(const QString& serialNumber, QString& reason)
{
    SignatureStrategy1 signer;
    if (!LedgerFormat::hasIntegrityLineSize(LedgerFormat::composeIntegrityLine(signer, serialNumber, 0, 0))) {
        reason = QStringLiteral("serial number \"%1\" is longer than 15 ASCII characters").arg(serialNumber);
        return false;
    }
    if (serialNumber.contains(LedgerFormat::fieldSeparator)) {
        reason = QStringLiteral("serial number \"%1\" contains \"%2\"").arg(serialNumber, LedgerFormat::fieldSeparator);
        return false;
    }
    return true;
}

// The statuses arrive through this thread's event loop, one per request in
// call order, so the n-th status belongs to the n-th input line handed over.
void recordTransactions(const LedgerSetup& setup, const TransactionSource& next, RecordingResult& result)
{
    result = RecordingResult();
    Accounter accounter(setup.ledgerDirectory, setup.backupDirectory, setup.serialNumber, setup.separator,
                        setup.rawHeaders);
    result.startUpError = accounter.errorString();
    QQueue<int> pendingLines;
    QObject::connect(&accounter, &Accounter::transactionFinished,
                     [&](Accounter::Status status, int transactionNumber, int totalTaxable) {
                         result.outcomes.append({pendingLines.dequeue(), status, transactionNumber, totalTaxable});
                     });
    TransactionInput transaction;
    int inputLine = 0;
    while (next(transaction, inputLine)) {
        pendingLines.enqueue(inputLine);
        accounter.recordTransaction(transaction.rawText, transaction.taxableAmount);
        while (pendingLines.size() >= window)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    accounter.waitForFinished(-1);
    // Every status was posted before waitForFinished() returned.
    while (!pendingLines.isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const int index = LedgerDirectory::lastIndexOnDisk(setup.ledgerDirectory);
    if (index >= 0)
        result.ledgerFile = LedgerDirectory::filePath(setup.ledgerDirectory, index);
}

void recordTransactions(const LedgerSetup& setup, const QList<TransactionInput>& transactions, RecordingResult& result)
{
    int index = 0;
    recordTransactions(
        setup,
        [&](TransactionInput& transaction, int& inputLine) {
            if (index == transactions.size())
                return false;
            transaction = transactions.at(index);
            inputLine = ++index;
            return true;
        },
        result);
}

QString statusName(Accounter::Status status)
{
    return QString::fromLatin1(QMetaEnum::fromType<Accounter::Status>().valueToKey(status));
}
