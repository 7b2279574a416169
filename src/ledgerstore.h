// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "backupfile.h"
#include "backuprecord.h"
#include "ledgerfile.h"
#include "ledgerlock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace AccountingPrivate {

// The recording engine's only access to storage: the ledger files
// (accounting.csv, accounting1.csv, ...), the counter backup file and the
// error log. Every ledger line and every counter update is written in one
// call, then synced to the device before the write counts as done.
//
// The work is done by one class per job: LedgerDirectory names and finds the
// ledger files, LedgerFile reads and writes the current one, BackupFile the
// backup file, ErrorLog keeps the process's log, and DurableIo makes the
// system calls under them. This class decides which ledger file is current,
// syncs a directory after a file was created in it, and logs every failure
// with its "where" text.
class LedgerStore
{
public:
    using BackupContent = BackupRecord::Content;

    LedgerStore(int lineSize, const QString& csvDirectory, const QString& backupDirectory);
    ~LedgerStore();
    LedgerStore(const LedgerStore&) = delete;
    LedgerStore& operator=(const LedgerStore&) = delete;

    QString CSVFilename() const;
    QString backupFilename() const;
    bool CSVExists() const;
    bool backupExists() const;
    QString createCSVFilename(int index) const;

    // One writer per ledger: takes the lock on both directories, without
    // waiting (see LedgerLock). Files are closed before the lock goes.
    LedgerLock::Result lockLedger();
    bool ledgerLocked() const;
    QString lockError() const;

    bool createNewCSVFile();
    // Looks for the newest ledger file again, for a store that has none open
    // (its directory was missing or not listable at start-up).
    void findNewestCSV();
    // Whether the last ledger file was closed because it could not grow.
    bool CSVCannotGrow() const;
    bool openCSV();
    void closeCSV();
    bool isCSVOpen() const;
    bool isCSVEmpty();
    bool openBackupFile();
    void closeBackupFile();
    bool isBackupOpen() const;
    // Whether the open ledger or backup file still has a name in some
    // directory. One removed, or replaced by another file or a directory,
    // while open has none, and takes every later write with it.
    bool CSVStillNamed() const;
    bool backupStillNamed() const;

    // Whether the first line is exactly header, read no further than needed.
    bool headersMatch(const QString& header);
    // The last line as located by its size, and whether it stands on a line
    // of its own (see LedgerFile::readLastLine()).
    QString readLastLine(bool& standsAlone);
    // The end of the current ledger file (filesBack 0), or of the one that
    // many files before it on disk, read without writing. An end with no
    // last line when there is no such file.
    LedgerFile::End readLedgerEnd(int filesBack);

    // Reads and writes by position, as FilesManager's callers know them: a
    // line from where the last read or write ended, the first line, the last
    // line located by its size, and a durable write at the position.
    QString readLine();
    QString headers();
    QString readIntegrityLine();
    bool writeLine(const QString& text);
    bool writeTransactionLine(const QString& line);
    bool writeIntegrityLine(const QString& line);

    bool writeHeaders(const QString& header);
    bool appendTransactionLine(const QString& line);
    bool writeError(const QString& text);
    // A line as the ledger stores it: UTF-8, then its line feed.
    static QByteArray encodeLine(const QString& line);
    // Writes of lines encoded ahead: a request encodes its lines before its
    // first write, so that nothing but the write itself stands between one
    // sync and the next.
    bool writeTransactionLine(const QByteArray& encodedLine);
    bool writeIntegrityLine(const QByteArray& encodedLine);

    bool writeBackupValues(int totalTaxable, int transactionNumber);
    bool readBackupValues(int& totalTaxable, int& transactionNumber);

    void logError(const QString& message, const QString& where);
    // Between these, entries that this attempt or the one before logged
    // already are left out: a failure that stays the same is logged once,
    // not per attempt.
    void beginRetry();
    void endRetry();

private:
    void syncDirectory(const QString& directory, const QString& where);
    void ledgerWriteFailed(int error);

    const int lineSize;
    const QString csvDirectory;
    const QString backupDirectory;
    int lastCSVIndex;
    LedgerLock lock; // before the files, which close before it goes
    LedgerFile ledger;
    BackupFile backup;
    bool ledgerCannotGrow = false;
    bool retrying = false;
    QStringList retryEntries;
    QStringList previousRetryEntries;
};

} // namespace AccountingPrivate
