// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

namespace AccountingPrivate {

// Every entry the library writes to its error log, in one table: the
// "where" texts, each naming the operation that meets the failure by the
// signature it was released with, and the messages, %1, %2, ... for what
// QString::arg() fills in. Auditors read them in stored logs and scripts
// match them, so they stay as they are, byte for byte, wherever the code
// that fails now lives: a failed ledger sync, for one, is logged as met in
// FilesManager::writeToCSV().
class LogMessages
{
public:
    LogMessages() = delete;

    // Where.
    static const QString workerConstructorWhere;
    static const QString initAccounterWhere;
    static const QString createNewCSVWhere;
    static const QString recordTransactionWhere;
    static const QString acquireLedgerWhere;
    static const QString writeToCSVWhere;
    static const QString writeBackupValuesWhere;
    static const QString readBackupValuesWhere;
    static const QString createNewCSVFileWhere;
    static const QString openBackupFileWhere;
    static const QString openCSVWhere;
    static const QString sealerStartUpWhere;
    static const QString writeSealWhere;
    static const QString writeSealingStateWhere;
    // The integrity line composer's entry has none: its brackets enclose two
    // spaces.
    static const QString noWhere;

    // Start-up, and a request that takes a file up again.
    static const QString backupOpenFailed; // %1 the backup file
    static const QString csvOpenFailed;    // %1 the ledger file
    static const QString csvCreateFailed;  // %1 the ledger file it tried to create
    static const QString csvGone;          // %1 the ledger file
    static const QString backupGone;       // %1 the backup file
    static const QString headerBreaks;
    static const QString serialBreaks;
    static const QString serialSeparator;
    static const QString numberOutOfRange; // %1 the backup file, %2 the number
    static const QString totalOutOfRange;  // %1 the backup file, %2 the total as the integrity line shows it
    // %1 the backup file, %2 and %3 its counters, %4 and %5 the ledger's.
    static const QString ledgerAhead;
    static const QString backupAhead;

    // Requests.
    static const QString emptyTransaction;
    static const QString nullCharacter;
    static const QString lineFeed;
    static const QString overflow;
    static const QString invalidIntegrityLineSize;
    // Once per start, when the running total has passed 90% of the largest
    // one the ledger can carry. %1 the total, %2 that largest total.
    static const QString totalNearCap;

    // The store.
    static const QString badMagic;
    static const QString badVersion;
    static const QString backupTruncated; // %1 the backup file
    static const QString cannotOpen;      // %1 the file, %2 the system's reason
    static const QString cannotCreate;    // %1 the file, %2 the system's reason
    static const QString cannotWrite;     // %1 the file, %2 the system's reason
    static const QString nameTaken;       // %1 the file left as it is
    static const QString notAFile;        // %1 the entry under the newest ledger name, %2 what it is
    static const QString noIndexLeft;     // %1 the ledger file with the largest index
    static const QString cannotGrow;      // %1 the ledger file
    // Sealing (docs/seals.md).
    static const QString sealingStateUnusable; // %1 the sealing state, %2 the system's reason
    static const QString sealingStateDamaged;  // %1 the sealing state
    static const QString sealFileMissing;      // %1 the seal file, %2 the sealing state, %3 its epoch
    static const QString sealFileAstray;       // %1 the seal file, %2 the epoch, %3 the sealing state
    static const QString sealTakenUp;          // %1 the epoch, %2 the seal file, %3 the sealing state
    static const QString ledgerBehindSeal;     // %1 the ledger file, %2 the byte offset
    static const QString sealNotWritten;       // %1 the epoch, %2 why
    static const QString sealNameNotSynced;    // the why of sealNotWritten after a failed directory sync
    static const QString sealWithoutLineFeed;  // %1 the epoch, %2 the seal file, %3 the write's failure
    static const QString sealSyncFailed;       // %1 the epoch, %2 the seal file
    static const QString sealingStateNotMoved; // %1 the sealing state, %2 the epoch, %3 why
    static const QString sealingStateNotWiped; // %1 the sealing state, %2 why
    static const QString sealFileGone;         // %1 the seal file
    static const QString sealingStateGone;     // %1 the sealing state
    static const QString syncFailedReason;     // the why after a failed sync, which is logged before
    // Never logged, since the log cannot take it: the host's start-up state.
    static const QString errorLogUnusable; // %1 the log, %2 the system's reason
    // Never logged: what a host is told of a failed sync (the log has the
    // system's text alone), and of a write that failed without the system
    // giving a reason (the file not open).
    static const QString cannotSync; // %1 the file, %2 the system's reason
    static const QString notWritten; // %1 the file

    // The lock, also the start-up state a host reads. %1 the directory's
    // role (ledgerDirectoryRole, backupDirectoryRole), %2 its path.
    static const QString directoryHeld;        // %3 " (process N)" when the holder is known
    static const QString directoryNotLockable; // %3 the system's reason for the open
    static const QString directoryLockFailed;  // %3 the system's reason for the lock
    static const QString holdingProcess;       // %1 the process id
    static const QString ledgerDirectoryRole;
    static const QString backupDirectoryRole;
};

} // namespace AccountingPrivate
