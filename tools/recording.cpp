#include "recording.h"

#include "ledgerreading.h"

#include <accounter.h>
#include <filesmanager.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

namespace {
// The counters the library starts from: those the backup file holds, or 0
// where it cannot use them.
bool countersBefore(const QString& backupPath, int& totalTaxable, int& transactionNumber, QString& error)
{
    LedgerReading::BackupReading backup;
    if (!LedgerReading::readBackupFile(backupPath, backup, error))
        return false;
    totalTaxable = backup.totalTaxable;
    transactionNumber = backup.transactionNumber;
    return true;
}

void recordAll(const LedgerSetup& setup, const QList<TransactionInput>& transactions)
{
    Accounter accounter(setup.ledgerDirectory, setup.backupDirectory, setup.serialNumber, setup.separator,
                        setup.rawHeaders);
    for (const TransactionInput& transaction : transactions)
        accounter.recordTransaction(transaction.rawText, transaction.taxableAmount);
    // ~Accounter records every request handed over before it returns.
}

QString errorLogHint(const LedgerSetup& setup)
{
    return QStringLiteral(" (see the error log in %1)").arg(setup.ledgerDirectory);
}

bool backupShowsAll(const LedgerSetup& setup, int expectedNumber, RecordingResult& result, QString& error)
{
    LedgerReading::BackupReading backup;
    if (!LedgerReading::readBackupFile(FilesManager::backupFilePath(setup.backupDirectory), backup, error))
        return false;
    if (!backup.exists || backup.content != BackupRecord::Content::Valid
        || backup.transactionNumber != expectedNumber) {
        error = QStringLiteral("the backup file does not show transaction %1 recorded").arg(expectedNumber)
            + errorLogHint(setup);
        return false;
    }
    result.lastTransactionNumber = backup.transactionNumber;
    result.totalTaxable = backup.totalTaxable;
    return true;
}

bool ledgerEndsWithCounters(const LedgerSetup& setup, RecordingResult& result, QString& error)
{
    const int index = FilesManager::lastCSVOnDisk(setup.ledgerDirectory);
    if (index < 0) {
        error = QStringLiteral("no ledger file was written in %1").arg(setup.ledgerDirectory) + errorLogHint(setup);
        return false;
    }
    result.ledgerFile = LedgerReading::ledgerFilePath(setup.ledgerDirectory, index);
    LedgerReading::LedgerFileContent content;
    if (!LedgerReading::readLedgerFile(result.ledgerFile, content, error)) {
        error += errorLogHint(setup);
        return false;
    }
    SignatureStrategy1 signer;
    const QString expected = LedgerFormat::composeIntegrityLine(signer, setup.serialNumber, result.totalTaxable,
                                                                result.lastTransactionNumber);
    if (!content.endsWithLineFeed || content.lines.isEmpty() || content.lines.last() != expected) {
        error = QStringLiteral("%1 does not end with the integrity line of transaction %2")
                    .arg(result.ledgerFile)
                    .arg(result.lastTransactionNumber)
            + errorLogHint(setup);
        return false;
    }
    return true;
}
} // namespace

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

bool recordTransactions(const LedgerSetup& setup, const QList<TransactionInput>& transactions, RecordingResult& result,
                        QString& error)
{
    int totalBefore = 0;
    int numberBefore = 0;
    if (!countersBefore(FilesManager::backupFilePath(setup.backupDirectory), totalBefore, numberBefore, error))
        return false;
    recordAll(setup, transactions);
    result.firstTransactionNumber = numberBefore + 1;
    return backupShowsAll(setup, numberBefore + int(transactions.size()), result, error)
        && ledgerEndsWithCounters(setup, result, error);
}
