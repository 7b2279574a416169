// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerbackup.h"

#include "durableio.h"
#include "ledgererrorlog.h"
#include "logmessages.h"

namespace AccountingPrivate {

// Puts the store's calls through to the backup file and turns failures into log entries and, for
// open() and write(), into a value that failure() hands out. Both copy the file's error and then
// clear it, so that the next call starts without it. A success leaves the kept failure as it was,
// so failure() tells something only after a call that returned false. The error log is held by
// reference and must outlive this object.
LedgerBackup::LedgerBackup(const QString& backupDirectory, LedgerErrorLog& errorLog)
    : directory(backupDirectory)
    , errorLog(errorLog)
    , backup(BackupFile::path(backupDirectory))
{
}

bool LedgerBackup::open()
{
    // Asked before the open, which creates a missing file: afterwards the answer would be yes
    // either way.
    const bool created = !backup.exists();
    if (!backup.open()) {
        openErrno = backup.error();
        openReason = backup.errorString();
        lastFailure = {openErrno, LogMessages::cannotOpen.arg(backup.fileName(), openReason)};
        errorLog.log(lastFailure.text, LogMessages::openBackupFileWhere);
        backup.clearError();
        return false;
    }
    if (created) {
        // A directory that cannot be synced is logged, but open() still succeeds: the file is
        // open, and only its new name may be lost with the power.
        const int error = DurableIo::syncDirectory(directory);
        if (error != 0)
            errorLog.log(DurableIo::errorText(error), LogMessages::openBackupFileWhere);
    }
    return true;
}

bool LedgerBackup::write(int totalTaxable, int transactionNumber)
{
    if (backup.write(totalTaxable, transactionNumber))
        return true;
    logWriteFailure();
    return false;
}

// A failed sync is logged by the system's text alone, a refused write with
// the file's name. A record refused before any system call (a value the
// format cannot hold) has no errno and logs nothing.
void LedgerBackup::logWriteFailure()
{
    const int error = backup.error();
    backup.clearError();
    if (error == 0) {
        lastFailure = {0, LogMessages::notWritten.arg(backup.fileName())};
        return;
    }
    const QString reason = DurableIo::errorText(error);
    // The host's text names the file in both branches; only the log entry differs.
    if (backup.syncFailed()) {
        lastFailure = {error, LogMessages::cannotSync.arg(backup.fileName(), reason)};
        errorLog.log(reason, LogMessages::writeBackupValuesWhere);
    } else {
        lastFailure = {error, LogMessages::cannotWrite.arg(backup.fileName(), reason)};
        errorLog.log(lastFailure.text, LogMessages::writeBackupValuesWhere);
    }
}

bool LedgerBackup::read(int& totalTaxable, int& transactionNumber)
{
    switch (backup.read(totalTaxable, transactionNumber)) {
    case BackupRecord::Content::Valid:
        return true;
    case BackupRecord::Content::BadMagic:
        errorLog.log(LogMessages::badMagic, LogMessages::readBackupValuesWhere);
        return false;
    case BackupRecord::Content::BadVersion:
        errorLog.log(LogMessages::badVersion, LogMessages::readBackupValuesWhere);
        return false;
    case BackupRecord::Content::Truncated:
        errorLog.log(LogMessages::backupTruncated.arg(backup.fileName()), LogMessages::readBackupValuesWhere);
        return false;
    }
    // Reached only by a value that no case names: rejected without a log entry.
    return false;
}

} // namespace AccountingPrivate
