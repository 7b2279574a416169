// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "backupfile.h"
#include "failure.h"

#include <QString>

namespace AccountingPrivate {

class LedgerErrorLog;

// The counter backup file as the store keeps it: created when it is missing,
// with its directory synced so that the new name survives a power loss, and
// every failure logged into the ledger directory's error log with its "where"
// text. Why the last open or write failed is kept as a value for the store
// to pass on to the host.
class LedgerBackup
{
public:
    LedgerBackup(const QString& backupDirectory, LedgerErrorLog& errorLog);

    QString path() const { return backup.fileName(); }
    bool exists() const { return backup.exists(); }
    bool open();
    void close() { backup.close(); }
    bool isOpen() const { return backup.isOpen(); }
    bool stillNamed() const { return backup.stillNamed(); }
    bool write(int totalTaxable, int transactionNumber);
    // Logs a record that is rejected.
    bool read(int& totalTaxable, int& transactionNumber);

    // The last failed open: the system's reason and its errno.
    QString openFailure() const { return openReason; }
    int openError() const { return openErrno; }
    // The last failed open or write, as the host is told.
    const Failure& failure() const { return lastFailure; }

private:
    void logWriteFailure();

    const QString directory;
    LedgerErrorLog& errorLog;
    BackupFile backup;
    QString openReason;
    int openErrno = 0;
    Failure lastFailure;
};

} // namespace AccountingPrivate
