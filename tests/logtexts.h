// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

// The texts the library logs, each entry "[ where ] : message"
// (TestSupport::logEntry), and the report it writes into a ledger. Stored
// logs and ledgers, and the people and programs that read them, rely on these
// texts byte for byte. They are stated here once, by the tests themselves,
// and never taken from the library's own constants: a text changed there
// would then pass unnoticed.
//
// A path is put into a message as it is given, so that a table row can keep
// "%1" in it for the directory it only knows when it runs.
namespace LogTexts {

// --- Where: the function an entry names --------------------------------------

inline const QString workerConstructorWhere = QStringLiteral(
    "AccounterWorker::AccounterWorker(const QString&, const QString&, const QString&, char, const QString&, QObject*)");
inline const QString initAccounterWhere = QStringLiteral("void AccounterWorker::initAccounter()");
inline const QString createNewCSVWhere = QStringLiteral("void AccounterWorker::createNewCSV()");
inline const QString recordTransactionWhere = QStringLiteral("void AccounterWorker::recordTransaction(QString, int)");
inline const QString acquireLedgerWhere = QStringLiteral("bool AccounterWorker::acquireLedger()");
inline const QString openCSVWhere = QStringLiteral("bool FilesManager::openCSV()");
inline const QString createNewCSVFileWhere = QStringLiteral("bool FilesManager::createNewCSVFile()");
inline const QString writeToCSVWhere = QStringLiteral("bool FilesManager::writeToCSV(const QString&)");
inline const QString openBackupFileWhere = QStringLiteral("bool FilesManager::openBackupFile()");
inline const QString readBackupValuesWhere = QStringLiteral("bool FilesManager::readBackupValues(int&, int&)");
inline const QString writeBackupValuesWhere = QStringLiteral("bool FilesManager::writeBackupValues(int, int)");
inline const QString sealerStartUpWhere = QStringLiteral("void Sealer::startUp()");
inline const QString writeSealWhere = QStringLiteral("bool Sealer::writeSeal()");
inline const QString writeSealingStateWhere = QStringLiteral("bool Sealer::writeSealingState()");

// --- Requests that are refused ------------------------------------------------

inline const QString emptyTransaction = QStringLiteral("request to record an empty transaction");
inline const QString nullCharacter = QStringLiteral("request to record a transaction containing a null character");
inline const QString lineFeed = QStringLiteral("request to record a transaction containing a line feed");
inline const QString counterOverflow = QStringLiteral("request would overflow the transaction counters");
// Logged with an empty where.
inline const QString invalidIntegrityLineSize = QStringLiteral("invalid integrity line size");
// Once per start, past 90% of the cap; the total as the integrity line shows it.
inline QString totalNearCap(const QString& total)
{
    return QStringLiteral("the running total %1 has passed 90% of 21474836,47, the largest total the ledger can carry: "
                          "once a sale would take it past that, every sale is refused")
        .arg(total);
}

// --- The serial number, mended at construction ---------------------------------

inline const QString serialSeparatorReplaced = QStringLiteral("\";\" in the serial number replaced by a space");
inline const QString serialLineBreakReplaced =
    QStringLiteral("line feed or null character in the serial number replaced by a space");

// --- The backup file's content ------------------------------------------------

inline const QString badMagic = QStringLiteral("bad magic");
inline const QString badVersion = QStringLiteral("bad version");

inline QString backupTooShort(const QString& path)
{
    return QStringLiteral("backup file %1 is shorter than 16 bytes").arg(path);
}

inline QString backupNumberOutOfRange(const QString& path, int number)
{
    return QStringLiteral("backup file %1 holds transaction number %2, which no ledger can: counters taken as 0")
        .arg(path, QString::number(number));
}

// The total as the ledger shows it ("-10000000,00").
inline QString backupTotalOutOfRange(const QString& path, const QString& total)
{
    return QStringLiteral("backup file %1 holds total %2, which no integrity line can show: counters taken as 0")
        .arg(path, total);
}

// The totals as the ledger shows them ("5,00").
inline QString backupBehindLedger(const QString& path, int backupNumber, const QString& backupTotal, int ledgerNumber,
                                  const QString& ledgerTotal)
{
    return QStringLiteral("backup file %1 shows transaction %2, total %3, behind the ledger's end at transaction %4, "
                          "total %5: the ledger's counters are taken")
        .arg(path, QString::number(backupNumber), backupTotal, QString::number(ledgerNumber), ledgerTotal);
}

inline QString backupAheadOfLedger(const QString& path, int backupNumber, const QString& backupTotal, int ledgerNumber,
                                   const QString& ledgerTotal)
{
    return QStringLiteral("backup file %1 shows transaction %2, total %3, ahead of the ledger's end at transaction %4, "
                          "total %5: the ledger's counters are taken")
        .arg(path, QString::number(backupNumber), backupTotal, QString::number(ledgerNumber), ledgerTotal);
}

// --- Files that cannot be used; reason is the system's text --------------------

inline QString cannotOpen(const QString& path, const QString& reason)
{
    return QStringLiteral("cannot open %1: %2").arg(path, reason);
}

inline QString cannotCreate(const QString& path, const QString& reason)
{
    return QStringLiteral("cannot create %1: %2").arg(path, reason);
}

// What a host is told of a failed sync; the log has the reason alone.
inline QString cannotSync(const QString& path, const QString& reason)
{
    return QStringLiteral("cannot sync %1: %2").arg(path, reason);
}

inline QString cannotWrite(const QString& path, const QString& reason)
{
    return QStringLiteral("cannot write %1: %2").arg(path, reason);
}

inline QString backupOpenFailed(const QString& path)
{
    return QStringLiteral("failed to open backup file %1").arg(path);
}

inline QString csvOpenFailed(const QString& path)
{
    return QStringLiteral("failed to open csv file %1").arg(path);
}

inline QString csvCreateFailed(const QString& path)
{
    return QStringLiteral("failed to create new csv file %1").arg(path);
}

inline QString csvGone(const QString& path)
{
    return QStringLiteral("csv file %1 was removed or replaced while open").arg(path);
}

inline QString backupGone(const QString& path)
{
    return QStringLiteral("backup file %1 was removed or replaced while open").arg(path);
}

inline QString csvCannotGrow(const QString& path)
{
    return QStringLiteral("csv file %1 cannot grow any more: closed, the next request starts a new file").arg(path);
}

inline QString nameTaken(const QString& path)
{
    return QStringLiteral("%1 already exists: left as it is, the next free name is used").arg(path);
}

inline QString notAFile(const QString& path, const QString& what)
{
    return QStringLiteral("%1 is no ledger file (%2): left as it is, the next free name is used").arg(path, what);
}

inline QString errorLogUnusable(const QString& path, const QString& reason)
{
    return QStringLiteral("error log %1 cannot be used: %2").arg(path, reason);
}

inline QString noIndexLeft(const QString& path)
{
    return QStringLiteral("no ledger file can follow %1 (its index is the largest there is): recording goes on in it")
        .arg(path);
}

// Also the start-up error a second writer is given.
inline QString ledgerDirectoryHeld(const QString& directory, qint64 processId)
{
    return QStringLiteral("ledger directory %1 is held by another writer (process %2)")
        .arg(directory, QString::number(processId));
}

// --- In the ledger ---------------------------------------------------------------

// The line the library writes, on a line of its own, after a last line that
// failed its check.
inline const QString corruptionReport = QStringLiteral("Last integrity line corrupted");

} // namespace LogTexts
