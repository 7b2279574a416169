// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "failure.h"
#include "ledgerbackup.h"
#include "ledgererrorlog.h"
#include "ledgerfile.h"
#include "ledgerlock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace AccountingPrivate {

// The recording engine's only access to storage: the ledger files
// (accounting.csv, accounting1.csv, ...) and the error log in the ledger
// directory, the counter backup file in the backup directory, and the lock
// that keeps a second writer away from both. Every ledger line and every
// counter update is written in one call, then synced to the device before
// the write counts as done.
//
// The work is done by one class per job: LedgerDirectory names and finds the
// ledger files, LedgerFile reads and writes the current one, LedgerBackup the
// backup file, LedgerErrorLog the error log, LedgerLock the lock, and
// DurableIo makes the system calls under them. This class decides which
// ledger file is current, syncs a directory after a file was created in it,
// and logs every failure of its files with its "where" text (LogMessages).
//
// Its writes are the engine's steps, each placed where the ledger's layout
// puts it: a new file's start, a batch of transaction lines over the
// integrity line that ends the file, a repair of a damaged end. FilesManager
// reads and writes at a position instead, as it was released; the store
// keeps that position for it and for nothing else.
class LedgerStore
{
public:
    LedgerStore(int lineSize, const QString& ledgerDirectory, const QString& backupDirectory);
    ~LedgerStore();
    LedgerStore(const LedgerStore&) = delete;
    LedgerStore& operator=(const LedgerStore&) = delete;

    // One writer per ledger: takes the lock on both directories, without
    // waiting (see LedgerLock). The files close before the lock goes.
    LedgerLock::Result lockLedger();
    bool ledgerLocked() const;
    QString lockError() const;
    // The process holding the ledger when the last lockLedger() found it
    // held (0 when the system cannot tell).
    qint64 lockHolder() const;

    // ---- The ledger files
    QString ledgerDirectoryPath() const { return ledgerDirectory; }
    QString backupDirectoryPath() const { return backupDirectory; }
    // Every index the discovery rule finds on disk now, in ascending order,
    // and whether the directory could be listed at all.
    QList<int> ledgerIndexesOnDisk() const;
    bool ledgerDirectoryListable() const;
    // The index of the current ledger file, -1 when there is none.
    int newestLedgerIndex() const { return lastIndex; }

    // ---- The current ledger file
    QString ledgerPath() const;
    QString ledgerPathOf(int index) const;
    bool ledgerExists() const;
    // Creates the next ledger file and makes it current, closed. A name that
    // is taken is left as it is and the next index is tried.
    bool createNextLedgerFile();
    // Looks for the newest ledger file again, for a store that has none open
    // (its directory was missing or not listable at start-up).
    void findNewestLedgerFile();
    // Whether the last ledger file was closed because it could not grow.
    bool ledgerCannotGrow() const;
    bool openLedger();
    void closeLedger();
    bool isLedgerOpen() const;
    bool isLedgerEmpty();
    // Whether the open ledger file still has a name in some directory.
    bool ledgerStillNamed() const;

    // Whether the first line is exactly header, read no further than needed.
    bool ledgerHeaderIs(const QString& header);
    // The last line as located by its size, and whether it stands on a line
    // of its own (see LedgerFile::readLastLine()).
    QString readLastLine(bool& standsAlone);
    // The end of the current ledger file (filesBack 0), or of the one that
    // many files before it on disk, read without writing. An end with no
    // last line when there is no such file.
    LedgerFile::End readLedgerEnd(int filesBack);

    // ---- The engine's writes. Each is synced, and its failure logged.
    // A file's start: its header at offset 0, then the integrity line right
    // after that header (none when it is empty).
    bool writeHeader(const QString& header);
    bool writeIntegrityLineAfterHeader(const QString& header, const QByteArray& integrityLine);
    // How far transaction lines got: how many of their bytes, from the
    // first, reached the file, whether those bytes were synced, and whether
    // the integrity line after them was written and synced too. A write that
    // the file refused part way is synced as far as it got. failure says why
    // not every byte is on the device, syncFailure why the bytes that
    // reached the file are not.
    struct LinesWritten
    {
        qint64 bytes = 0;
        bool synced = false;
        bool integrityLine = false;
        Failure failure;
        Failure syncFailure;
    };
    // Transaction lines written over the integrity line that ends the file,
    // which only a caller that verified it may do, then, once they are on
    // the device, the new integrity line right after them.
    LinesWritten writeOverIntegrityLine(const QByteArray& lines, const QByteArray& integrityLine);
    // A transaction line appended at the end instead, for an end that no
    // line may replace, then the integrity line after it.
    LinesWritten appendTransactionLine(const QString& line, const QByteArray& integrityLine);
    // A damaged end, left as it is: the report line appended below it, then
    // the integrity line after the report (none when it is empty).
    enum class Repair { Failed, NoIntegrityLine, Done };
    Repair repairEnd(const QString& report, const QByteArray& integrityLine);
    // The integrity line the last of these writes left at the end of the
    // file, empty when that write failed. Read back unchanged, it needs no
    // check of its signature: it was composed and verified here.
    const QString& lastIntegrityLineWritten() const { return integrityLineWritten; }
    // Whether the last openLedger() failed on an entry that is no ledger
    // file: a directory, a symbolic link, a FIFO, a device or a socket under
    // the newest ledger name. It is passed over as a taken name is.
    bool ledgerIsNoFile() const;
    // The system's reason for the last open or create of a file that failed,
    // and its errno.
    QString lastOpenFailure() const { return openFailure; }
    int lastOpenError() const { return openError; }

    // ---- Why the last operation that failed did: the file it was refused
    // and the system's reason, as the host is told. Noted whether or not the
    // error log takes the entry (a full disk may refuse the log as well), and
    // kept until cleared.
    const Failure& failure() const { return lastFailure; }
    void clearFailure() { lastFailure = Failure(); }

    // ---- FilesManager's positioned reads and writes: each works at the
    // position where the last of them ended.
    QString readLine();
    QString headers();
    QString readIntegrityLine();
    bool writeLine(const QString& text);
    bool writeHeaders(const QString& header);
    bool writeTransactionLine(const QString& line);
    bool writeIntegrityLine(const QString& line);
    bool writeError(const QString& text);

    // ---- The backup file
    QString backupPath() const { return backup.path(); }
    bool backupExists() const { return backup.exists(); }
    // Creates the file when it is missing.
    bool openBackupFile();
    void closeBackupFile() { backup.close(); }
    bool isBackupOpen() const { return backup.isOpen(); }
    bool backupStillNamed() const { return backup.stillNamed(); }
    bool writeBackupValues(int totalTaxable, int transactionNumber);
    // Logs a record that is rejected.
    bool readBackupValues(int& totalTaxable, int& transactionNumber)
    {
        return backup.read(totalTaxable, transactionNumber);
    }

    // ---- The error log, in the ledger directory, opened at the first
    // entry, or at start-up when the directory holds one already (where
    // something other than a regular file of that name makes it unusable).
    void logError(const QString& message, const QString& where);
    void openExistingErrorLog();
    // Why the log cannot be used (its path and the system's reason), empty
    // while it can: an entry that did not reach it has nowhere else to go,
    // so the host hears of it instead.
    QString errorLogProblem() const { return errorLog.problem(); }
    // Between these, entries that this attempt or the one before logged
    // already are left out: a failure that stays the same is logged once,
    // not per attempt.
    void beginRetry();
    void endRetry();

private:
    bool writeEngineIntegrityLine(qint64 offset, const QByteArray& line);
    LinesWritten writeLines(qint64 offset, const QByteArray& lines, const QByteArray& integrityLine);
    bool writeLedger(qint64 offset, const QByteArray& bytes, qint64& end);
    bool writeLedgerIntegrityLine(qint64 offset, const QByteArray& line, qint64& end);
    bool appendToLedger(const QString& text, qint64& end);
    Failure logLedgerFailure(bool syncFailed);
    Failure logLedgerFailure(int error, bool syncFailed);
    void noteOpenFailure(int error, const QString& reason);
    void noteFailure(int error, const QString& text);
    void syncDirectory(const QString& directory, const QString& where);

    const int lineSize;
    const QString ledgerDirectory;
    const QString backupDirectory;
    int lastIndex;
    LedgerLock lock;         // before the files, which close before it goes
    LedgerErrorLog errorLog; // before the files, which log into it
    LedgerFile ledger;
    LedgerBackup backup;
    bool cannotGrow = false;
    bool notAFile = false;
    qint64 position = 0; // FilesManager's
    QString integrityLineWritten;
    QString openFailure;
    int openError = 0;
    Failure lastFailure;
};

} // namespace AccountingPrivate
