#pragma once

#include "transactioninput.h"

#include <QList>
#include <QString>

// The five things an Accounter is built from.
struct LedgerSetup
{
    QString ledgerDirectory;
    QString backupDirectory;
    QString serialNumber;
    char separator = '|';
    QString rawHeaders;
};

// Where the recorded transactions went, read back from the files.
struct RecordingResult
{
    QString ledgerFile;
    int firstTransactionNumber = 0;
    int lastTransactionNumber = 0;
    int totalTaxable = 0;
};

// Whether the library can write integrity lines for this serial number, and
// a reader take its lines apart: at most 15 ASCII characters, no ";".
bool serialNumberUsable(const QString& serialNumber, QString& reason);

// Records every transaction through an Accounter and returns once all are on
// disk. The library reports nothing back, so the files are checked
// afterwards: the backup counters must have risen by one per transaction and
// the newest ledger file must end with the integrity line for them.
bool recordTransactions(const LedgerSetup& setup, const QList<TransactionInput>& transactions, RecordingResult& result,
                        QString& error);
