// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerstore.h"

#include "durableio.h"
#include "errorlog.h"
#include "ledgerdirectory.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <unistd.h>

namespace AccountingPrivate {

namespace {
// The "where" texts of this store's log entries. Readers of the log, and the
// tests, match them exactly, so each stays as it is wherever the code that
// fails now lives: a failed ledger sync, for one, is logged as met in
// writeToCSV.
const QString writeToCSVWhere = QStringLiteral("bool FilesManager::writeToCSV(const QString&)");
const QString writeBackupValuesWhere = QStringLiteral("bool FilesManager::writeBackupValues(int, int)");
const QString readBackupValuesWhere = QStringLiteral("bool FilesManager::readBackupValues(int&, int&)");
const QString createNewCSVFileWhere = QStringLiteral("bool FilesManager::createNewCSVFile()");
const QString openBackupFileWhere = QStringLiteral("bool FilesManager::openBackupFile()");
const QString openCSVWhere = QStringLiteral("bool FilesManager::openCSV()");
const QString badMagicMessage = QStringLiteral("bad magic");
const QString badVersionMessage = QStringLiteral("bad version");
const QString truncatedMessage = QStringLiteral("backup file %1 is shorter than 16 bytes");
const QString cannotOpenMessage = QStringLiteral("cannot open %1: %2");
const QString cannotCreateMessage = QStringLiteral("cannot create %1: %2");
const QString cannotWriteMessage = QStringLiteral("cannot write %1: %2");
const QString nameTakenMessage = QStringLiteral("%1 already exists: left as it is, the next free name is used");
const QString noIndexLeftMessage =
    QStringLiteral("no ledger file can follow %1 (its index is the largest there is): recording goes on in it");
const QString cannotGrowMessage =
    QStringLiteral("csv file %1 cannot grow any more: closed, the next request starts a new file");
} // namespace

LedgerStore::LedgerStore(int lineSize, const QString& csvDirectory, const QString& backupDirectory)
    : lineSize(lineSize)
    , csvDirectory(csvDirectory)
    , backupDirectory(backupDirectory)
    , lastCSVIndex(LedgerDirectory::lastIndexOnDisk(csvDirectory))
    , lock(csvDirectory, backupDirectory)
    , ledger(
          lineSize, [this](int error) { logError(DurableIo::errorText(error), writeToCSVWhere); },
          [this](int error) { ledgerWriteFailed(error); })
    , backup(
          BackupFile::path(backupDirectory),
          [this](int error) { logError(DurableIo::errorText(error), writeBackupValuesWhere); },
          [this](int error) {
              logError(cannotWriteMessage.arg(backup.fileName(), DurableIo::errorText(error)), writeBackupValuesWhere);
          })
{
    if (lastCSVIndex != -1)
        ledger.setFileName(createCSVFilename(lastCSVIndex));
}

LedgerStore::~LedgerStore() = default;

QString LedgerStore::CSVFilename() const
{
    return ledger.fileName();
}

QString LedgerStore::backupFilename() const
{
    return backup.fileName();
}

bool LedgerStore::CSVExists() const
{
    return ledger.exists();
}

bool LedgerStore::backupExists() const
{
    return backup.exists();
}

QString LedgerStore::createCSVFilename(int index) const
{
    return LedgerDirectory::filePath(csvDirectory, index);
}

LedgerLock::Result LedgerStore::lockLedger()
{
    return lock.tryLock();
}

bool LedgerStore::ledgerLocked() const
{
    return lock.isLocked();
}

QString LedgerStore::lockError() const
{
    return lock.errorString();
}

// A create that fails leaves the index where it was and the name set, so the
// next attempt tries the same file again.
// A new file never replaces one that exists: a name that is taken (a file
// the listing did not show, one made meanwhile) is left as it is and the next
// index tried. At the largest index there is no next one: the current file
// stays open, and recording goes on in it.
bool LedgerStore::createNewCSVFile()
{
    for (;;) {
        if (lastCSVIndex == std::numeric_limits<int>::max()) {
            logError(noIndexLeftMessage.arg(ledger.fileName()), createNewCSVFileWhere);
            return false;
        }
        ledger.setFileName(createCSVFilename(lastCSVIndex + 1));
        const int error = ledger.create();
        if (error == EEXIST) {
            logError(nameTakenMessage.arg(ledger.fileName()), createNewCSVFileWhere);
            ++lastCSVIndex;
            continue;
        }
        if (error != 0) {
            logError(cannotCreateMessage.arg(ledger.fileName(), DurableIo::errorText(error)), createNewCSVFileWhere);
            return false;
        }
        ++lastCSVIndex;
        ledgerCannotGrow = false;
        // Without this a power loss can lose the new file's name while the
        // counters recorded into it survive in the backup file.
        syncDirectory(csvDirectory, createNewCSVFileWhere);
        return true;
    }
}

void LedgerStore::findNewestCSV()
{
    if (ledger.isOpen())
        return;
    lastCSVIndex = qMax(LedgerDirectory::lastIndexOnDisk(csvDirectory), lastCSVIndex);
    if (lastCSVIndex != -1)
        ledger.setFileName(createCSVFilename(lastCSVIndex));
}

bool LedgerStore::CSVCannotGrow() const
{
    return ledgerCannotGrow;
}

// A file that refuses to grow (its size limit, the process's or the file
// system's) would fail every request from now on: it is closed, what its end
// holds is left as it is, and the next request starts the next file.
void LedgerStore::ledgerWriteFailed(int error)
{
    logError(cannotWriteMessage.arg(ledger.fileName(), DurableIo::errorText(error)), writeToCSVWhere);
    if (error == EFBIG) {
        logError(cannotGrowMessage.arg(ledger.fileName()), writeToCSVWhere);
        ledgerCannotGrow = true;
        ledger.close();
    }
}

bool LedgerStore::openCSV()
{
    if (ledger.open()) {
        ledgerCannotGrow = false;
        return true;
    }
    if (!ledger.fileName().isEmpty())
        logError(cannotOpenMessage.arg(ledger.fileName(), ledger.errorString()), openCSVWhere);
    return false;
}

void LedgerStore::closeCSV()
{
    ledger.close();
}

bool LedgerStore::isCSVOpen() const
{
    return ledger.isOpen();
}

bool LedgerStore::isCSVEmpty()
{
    return ledger.isEmpty();
}

bool LedgerStore::openBackupFile()
{
    const bool created = !backup.exists();
    if (!backup.open()) {
        logError(cannotOpenMessage.arg(backup.fileName(), backup.errorString()), openBackupFileWhere);
        return false;
    }
    if (created)
        syncDirectory(backupDirectory, openBackupFileWhere);
    return true;
}

void LedgerStore::closeBackupFile()
{
    backup.close();
}

bool LedgerStore::isBackupOpen() const
{
    return backup.isOpen();
}

bool LedgerStore::CSVStillNamed() const
{
    return ledger.stillNamed();
}

bool LedgerStore::backupStillNamed() const
{
    return backup.stillNamed();
}

bool LedgerStore::headersMatch(const QString& header)
{
    return ledger.headerMatches(header);
}

QString LedgerStore::readLastLine(bool& standsAlone)
{
    return ledger.readLastLine(standsAlone);
}

LedgerFile::End LedgerStore::readLedgerEnd(int filesBack)
{
    if (filesBack == 0)
        return ledger.readEnd();
    QList<int> earlier = LedgerDirectory::indexesOnDisk(csvDirectory);
    earlier.erase(std::remove_if(earlier.begin(), earlier.end(), [this](int index) { return index >= lastCSVIndex; }),
                  earlier.end());
    if (filesBack > earlier.size())
        return LedgerFile::End();
    const int fd = DurableIo::openRegularFileForReading(createCSVFilename(earlier.at(earlier.size() - filesBack)));
    QFile file;
    if (fd == -1 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd != -1)
            ::close(fd);
        return LedgerFile::End();
    }
    return LedgerFile::readEnd(file, lineSize);
}

QString LedgerStore::readLine()
{
    return ledger.readLine();
}

QString LedgerStore::headers()
{
    return ledger.header();
}

QString LedgerStore::readIntegrityLine()
{
    bool standsAlone = false;
    return ledger.readLastLine(standsAlone);
}

bool LedgerStore::writeLine(const QString& text)
{
    return ledger.writeLine(text);
}

bool LedgerStore::writeTransactionLine(const QString& line)
{
    return ledger.writeTransactionLine(line);
}

bool LedgerStore::writeIntegrityLine(const QString& line)
{
    return ledger.writeIntegrityLine(line);
}

bool LedgerStore::writeHeaders(const QString& header)
{
    return ledger.writeHeader(header);
}

bool LedgerStore::appendTransactionLine(const QString& line)
{
    return ledger.append(line);
}

bool LedgerStore::writeError(const QString& text)
{
    return ledger.append(text);
}

QByteArray LedgerStore::encodeLine(const QString& line)
{
    return LedgerFile::encodeLine(line);
}

// Overwrites the integrity line that ends the file. Only a caller that has
// verified those bytes as an integrity line may use it; anything else is
// appended with appendTransactionLine, so no stored line is overwritten.
bool LedgerStore::writeTransactionLine(const QByteArray& encodedLine)
{
    return ledger.writeTransactionLine(encodedLine);
}

bool LedgerStore::writeIntegrityLine(const QByteArray& encodedLine)
{
    return ledger.writeIntegrityLine(encodedLine);
}

bool LedgerStore::writeBackupValues(int totalTaxable, int transactionNumber)
{
    return backup.write(totalTaxable, transactionNumber);
}

bool LedgerStore::readBackupValues(int& totalTaxable, int& transactionNumber)
{
    switch (backup.read(totalTaxable, transactionNumber)) {
    case BackupContent::Valid:
        return true;
    case BackupContent::BadMagic:
        logError(badMagicMessage, readBackupValuesWhere);
        return false;
    case BackupContent::BadVersion:
        logError(badVersionMessage, readBackupValuesWhere);
        return false;
    case BackupContent::Truncated:
        logError(truncatedMessage.arg(backup.fileName()), readBackupValuesWhere);
        return false;
    }
    return false;
}

void LedgerStore::syncDirectory(const QString& directory, const QString& where)
{
    const int error = DurableIo::syncDirectory(directory);
    if (error != 0)
        logError(DurableIo::errorText(error), where);
}

// One log per process, in the ledger directory of the first store that
// logs. A failure to log has nowhere to be reported.
// A retry that fails as the one before did says nothing new: a till whose
// storage is gone would otherwise log the same lines for every sale.
void LedgerStore::logError(const QString& message, const QString& where)
{
    if (retrying) {
        const QString entry = where + QLatin1Char('\n') + message;
        const bool logged = retryEntries.contains(entry) || previousRetryEntries.contains(entry);
        retryEntries.append(entry);
        if (logged)
            return;
    }
    ErrorLog::processLog(csvDirectory).write(message, where);
}

void LedgerStore::beginRetry()
{
    retrying = true;
    retryEntries.clear();
}

void LedgerStore::endRetry()
{
    retrying = false;
    previousRetryEntries = retryEntries;
}

} // namespace AccountingPrivate
