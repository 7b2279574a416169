// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "accounting_export.h"

#include <QString>

namespace AccountingPrivate {
class LedgerStore;
}

// The recording engine's store: the ledger files accounting.csv,
// accounting1.csv, ... and the error log in one directory, the counter
// backup file secureBackup.bin in another. Every line and every counter
// update is written in one call, then synced to the device before the write
// counts as done; a failed sync is logged.
//
// An AccounterWorker owns one and records through it. Its operations work on
// the current ledger file by position, as the ledger's layout places each
// line: the header at offset 0, a transaction line over the integrity line
// that ends the file, an integrity line where the last write ended, an error
// report at the end. Not thread-safe: one thread at a time.
class ACCOUNTING_EXPORT FilesManager
{
public:
    // lineSize is the integrity line's length without its line feed (56).
    // Finds the newest ledger file in csvDirectory; opens nothing.
    FilesManager(int lineSize, const QString& csvDirectory, const QString& backupDirectory);
    ~FilesManager();
    FilesManager(const FilesManager&) = delete;
    FilesManager& operator=(const FilesManager&) = delete;

    // The current ledger file's and the backup file's paths (empty when no
    // ledger file is known yet), and whether those files exist.
    QString CSVFilename() const;
    QString backupFilename() const;
    bool CSVExists() const;
    bool backupExists() const;
    // The ledger file of an index: accounting.csv for 0, accountingN.csv else.
    QString createCSVFilename(int index) const;
    // The index of the newest ledger file in directory, -1 when it has none.
    static int lastCSVOnDisk(const QString& directory);

    // Creates the next ledger file and makes it the current one, closed. A
    // name that is taken is left as it is and the next index is used.
    bool createNewCSVFile();
    bool openCSV();
    void closeCSV();
    // Creates the backup file when it is missing.
    bool openBackupFile();
    void closeBackupFile();

    // A line from where the last read or write ended, the first line, and
    // the last line as located by lineSize; empty when there is none.
    QString readCSVLine();
    QString headers();
    QString readIntegrityLine();

    // Durable writes: true once all bytes reached the file and were synced.
    // writeToCSV() writes at the position, writeHeaders() at offset 0,
    // writeTransactionLine() over the integrity line that ends the file,
    // writeIntegrityLine() (exactly lineSize ASCII characters) at the
    // position and writeError() at the end.
    bool writeToCSV(const QString& text);
    bool writeHeaders(const QString& header);
    bool writeTransactionLine(const QString& line);
    bool writeIntegrityLine(const QString& line);
    bool writeError(const QString& text);

    // The 16-byte record of the backup file: the transaction number is
    // stored first, then the total.
    bool writeBackupValues(int totalTaxable, int transactionNumber);
    bool readBackupValues(int& totalTaxable, int& transactionNumber);

    // One timestamped line in the error log.
    void logError(const QString& message, const QString& where);

    // The store behind these operations, for the worker that records
    // through it.
    ACCOUNTING_NO_EXPORT AccountingPrivate::LedgerStore& store();

private:
    AccountingPrivate::LedgerStore* d;
};
