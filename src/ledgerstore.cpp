// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerstore.h"

#include "durableio.h"
#include "ledgerdirectory.h"
#include "logmessages.h"

#include <QDir>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace AccountingPrivate {

LedgerStore::LedgerStore(int lineSize, const QString& ledgerDirectory, const QString& backupDirectory)
    : lineSize(lineSize)
    , ledgerDirectory(ledgerDirectory)
    , backupDirectory(backupDirectory)
    , lastIndex(LedgerDirectory::lastIndexOnDisk(ledgerDirectory))
    , lock(ledgerDirectory, backupDirectory)
    , errorLog(ledgerDirectory)
    , ledger(lineSize)
    , backup(backupDirectory, errorLog)
{
    if (lastIndex != -1)
        ledger.setFileName(ledgerPathOf(lastIndex));
}

LedgerStore::~LedgerStore() = default;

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

qint64 LedgerStore::lockHolder() const
{
    return qint64(lock.holderProcessId());
}

// ---------------------------------------------------------------------------
// The ledger files

QList<int> LedgerStore::ledgerIndexesOnDisk() const
{
    return LedgerDirectory::indexesOnDisk(ledgerDirectory);
}

bool LedgerStore::ledgerDirectoryListable() const
{
    return QDir(ledgerDirectory.isEmpty() ? QStringLiteral(".") : ledgerDirectory).isReadable();
}

// ---------------------------------------------------------------------------
// The current ledger file

QString LedgerStore::ledgerPath() const
{
    return ledger.fileName();
}

QString LedgerStore::ledgerPathOf(int index) const
{
    return LedgerDirectory::filePath(ledgerDirectory, index);
}

bool LedgerStore::ledgerExists() const
{
    return ledger.exists();
}

// A create that fails leaves the index where it was and the name set, so the
// next attempt tries the same file again. A new file never replaces one that
// exists: a name that is taken (a file the listing did not show, one made
// meanwhile) is left as it is and the next index tried. At the largest index
// there is no next one: the current file stays open, and recording goes on
// in it.
bool LedgerStore::createNextLedgerFile()
{
    for (;;) {
        if (lastIndex == std::numeric_limits<int>::max()) {
            noteOpenFailure(0, QString());
            const QString message = LogMessages::noIndexLeft.arg(ledger.fileName());
            noteFailure(0, message);
            logError(message, LogMessages::createNewCSVFileWhere);
            return false;
        }
        ledger.setFileName(ledgerPathOf(lastIndex + 1));
        integrityLineWritten.clear();
        const int error = ledger.create();
        if (error == EEXIST) {
            logError(LogMessages::nameTaken.arg(ledger.fileName()), LogMessages::createNewCSVFileWhere);
            ++lastIndex;
            continue;
        }
        if (error != 0) {
            noteOpenFailure(error, DurableIo::errorText(error));
            const QString message = LogMessages::cannotCreate.arg(ledger.fileName(), openFailure);
            noteFailure(error, message);
            logError(message, LogMessages::createNewCSVFileWhere);
            return false;
        }
        ++lastIndex;
        cannotGrow = false;
        // Without this a power loss can lose the new file's name while the
        // counters recorded into it survive in the backup file.
        syncDirectory(ledgerDirectory, LogMessages::createNewCSVFileWhere);
        return true;
    }
}

void LedgerStore::findNewestLedgerFile()
{
    if (ledger.isOpen())
        return;
    lastIndex = qMax(LedgerDirectory::lastIndexOnDisk(ledgerDirectory), lastIndex);
    if (lastIndex != -1)
        ledger.setFileName(ledgerPathOf(lastIndex));
}

bool LedgerStore::ledgerCannotGrow() const
{
    return cannotGrow;
}

bool LedgerStore::openLedger()
{
    position = 0;
    notAFile = false;
    if (ledger.open()) {
        cannotGrow = false;
        return true;
    }
    const int error = ledger.error();
    noteOpenFailure(error, ledger.errorString());
    notAFile = error == DurableIo::symbolicLinkError || error == DurableIo::notRegularFileError || error == EISDIR;
    const QString& message = notAFile ? LogMessages::notAFile : LogMessages::cannotOpen;
    noteFailure(error, message.arg(ledger.fileName(), openFailure));
    if (notAFile || !ledger.fileName().isEmpty())
        logError(lastFailure.text, LogMessages::openCSVWhere);
    ledger.clearError();
    return false;
}

bool LedgerStore::ledgerIsNoFile() const
{
    return notAFile;
}

void LedgerStore::closeLedger()
{
    position = 0;
    integrityLineWritten.clear();
    ledger.close();
}

bool LedgerStore::isLedgerOpen() const
{
    return ledger.isOpen();
}

bool LedgerStore::isLedgerEmpty()
{
    return ledger.isEmpty();
}

bool LedgerStore::ledgerStillNamed() const
{
    return ledger.stillNamed();
}

bool LedgerStore::ledgerHeaderIs(const QString& header)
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
    QList<int> earlier = LedgerDirectory::indexesOnDisk(ledgerDirectory);
    earlier.erase(std::remove_if(earlier.begin(), earlier.end(), [this](int index) { return index >= lastIndex; }),
                  earlier.end());
    if (filesBack > earlier.size())
        return LedgerFile::End();
    return LedgerFile::readEndOf(ledgerPathOf(earlier.at(earlier.size() - filesBack)), lineSize);
}

// ---------------------------------------------------------------------------
// The engine's writes

bool LedgerStore::writeHeader(const QString& header)
{
    qint64 end = 0;
    integrityLineWritten.clear();
    return !header.isEmpty() && writeLedger(0, LedgerFile::encodeLine(header), end);
}

bool LedgerStore::writeIntegrityLineAfterHeader(const QString& header, const QByteArray& integrityLine)
{
    return writeEngineIntegrityLine(LedgerFile::encodeLine(header).size(), integrityLine);
}

LedgerStore::LinesWritten LedgerStore::writeOverIntegrityLine(const QByteArray& lines, const QByteArray& integrityLine)
{
    return writeLines(ledger.integrityLineOffset(), lines, integrityLine);
}

// A torn tail is closed with a line feed first, in the same write, so that
// the line never merges with it.
LedgerStore::LinesWritten LedgerStore::appendTransactionLine(const QString& line, const QByteArray& integrityLine)
{
    const bool lineFeedFirst = ledger.isOpen() && !ledger.endsWithLineFeed();
    QByteArray bytes = LedgerFile::encodeLine(line);
    if (lineFeedFirst)
        bytes.prepend('\n');
    LinesWritten written = writeLines(ledger.endOffset(), bytes, integrityLine);
    if (lineFeedFirst)
        written.bytes = qMax<qint64>(written.bytes - 1, 0);
    return written;
}

// Whole lines that reached the file before it refused the rest are synced
// as well, before a file that cannot grow is closed: they are the ledger's,
// and the caller reports them as such. The write's failure stays the one
// logged; the host hears of both.
LedgerStore::LinesWritten LedgerStore::writeLines(qint64 offset, const QByteArray& lines,
                                                  const QByteArray& integrityLine)
{
    integrityLineWritten.clear();
    LinesWritten written;
    qint64 end = offset;
    if (ledger.write(offset, lines, end)) {
        written.bytes = end - offset;
        written.synced = true;
        written.integrityLine = writeEngineIntegrityLine(end, integrityLine);
        return written;
    }
    written.bytes = qMax<qint64>(end - offset, 0);
    const bool syncFailed = ledger.syncFailed();
    const int refusal = ledger.error();
    ledger.clearError();
    if (written.bytes > 0 && !syncFailed) {
        written.synced = ledger.sync();
        if (!written.synced)
            written.syncFailure = {
                ledger.error(), LogMessages::cannotSync.arg(ledger.fileName(), DurableIo::errorText(ledger.error()))};
        ledger.clearError();
    }
    written.failure = logLedgerFailure(refusal, syncFailed);
    if (syncFailed)
        written.syncFailure = written.failure;
    return written;
}

LedgerStore::Repair LedgerStore::repairEnd(const QString& report, const QByteArray& integrityLine)
{
    qint64 end = 0;
    integrityLineWritten.clear();
    if (!appendToLedger(report, end))
        return Repair::Failed;
    if (integrityLine.isEmpty())
        return Repair::NoIntegrityLine;
    return writeEngineIntegrityLine(end, integrityLine) ? Repair::Done : Repair::Failed;
}

bool LedgerStore::writeEngineIntegrityLine(qint64 offset, const QByteArray& line)
{
    qint64 end = 0;
    if (!writeLedgerIntegrityLine(offset, line, end))
        return false;
    integrityLineWritten = QString::fromLatin1(line.constData(), int(line.size()) - 1);
    return true;
}

// ---------------------------------------------------------------------------
// FilesManager's positioned reads and writes

QString LedgerStore::readLine()
{
    return ledger.readLineAt(position, &position);
}

QString LedgerStore::headers()
{
    position = 0;
    return ledger.isOpen() ? readLine() : QString();
}

// The end is where the position is left: the line read is the last one.
QString LedgerStore::readIntegrityLine()
{
    bool standsAlone = false;
    QString line = ledger.readLastLine(standsAlone);
    if (ledger.isOpen())
        position = ledger.endOffset();
    return line;
}

bool LedgerStore::writeLine(const QString& text)
{
    integrityLineWritten.clear();
    return writeLedger(position, LedgerFile::encodeLine(text), position);
}

bool LedgerStore::writeHeaders(const QString& header)
{
    integrityLineWritten.clear();
    return !header.isEmpty() && writeLedger(0, LedgerFile::encodeLine(header), position);
}

bool LedgerStore::writeTransactionLine(const QString& line)
{
    integrityLineWritten.clear();
    return writeLedger(ledger.integrityLineOffset(), LedgerFile::encodeLine(line), position);
}

// Its size counts in characters as well as in bytes: only an ASCII line of
// lineSize passes.
bool LedgerStore::writeIntegrityLine(const QString& line)
{
    integrityLineWritten.clear();
    return line.size() == lineSize && writeLedgerIntegrityLine(position, LedgerFile::encodeLine(line), position);
}

bool LedgerStore::writeError(const QString& text)
{
    integrityLineWritten.clear();
    return appendToLedger(text, position);
}

// ---------------------------------------------------------------------------
// Every ledger write goes through these, and every failure is logged.

bool LedgerStore::writeLedger(qint64 offset, const QByteArray& bytes, qint64& end)
{
    if (ledger.write(offset, bytes, end))
        return true;
    logLedgerFailure(ledger.syncFailed());
    return false;
}

bool LedgerStore::writeLedgerIntegrityLine(qint64 offset, const QByteArray& line, qint64& end)
{
    if (ledger.writeIntegrityLine(offset, line, end))
        return true;
    logLedgerFailure(ledger.syncFailed());
    return false;
}

bool LedgerStore::appendToLedger(const QString& text, qint64& end)
{
    if (ledger.append(text, end))
        return true;
    logLedgerFailure(ledger.syncFailed());
    return false;
}

Failure LedgerStore::logLedgerFailure(bool syncFailed)
{
    const int error = ledger.error();
    ledger.clearError();
    return logLedgerFailure(error, syncFailed);
}

// A failed sync is logged by the system's text alone, a refused write with
// the file's name; the host is told the file either way. A file that
// refuses to grow (its size limit, the process's or the file system's)
// would fail every request from now on: it is closed, what its end holds is
// left as it is, and the next request starts the next file. A write refused
// for its own bytes (a zero byte, a line of the wrong size) has no errno and
// logs nothing.
Failure LedgerStore::logLedgerFailure(int error, bool syncFailed)
{
    if (error == 0)
        return Failure();
    const QString reason = DurableIo::errorText(error);
    if (syncFailed) {
        noteFailure(error, LogMessages::cannotSync.arg(ledger.fileName(), reason));
        logError(reason, LogMessages::writeToCSVWhere);
        return lastFailure;
    }
    noteFailure(error, LogMessages::cannotWrite.arg(ledger.fileName(), reason));
    logError(lastFailure.text, LogMessages::writeToCSVWhere);
    Failure noted = lastFailure;
    if (error == EFBIG) {
        logError(LogMessages::cannotGrow.arg(ledger.fileName()), LogMessages::writeToCSVWhere);
        cannotGrow = true;
        closeLedger();
    }
    return noted;
}

// ---------------------------------------------------------------------------
// The backup file

bool LedgerStore::openBackupFile()
{
    if (backup.open())
        return true;
    noteOpenFailure(backup.openError(), backup.openFailure());
    lastFailure = backup.failure();
    return false;
}

bool LedgerStore::writeBackupValues(int totalTaxable, int transactionNumber)
{
    if (backup.write(totalTaxable, transactionNumber))
        return true;
    lastFailure = backup.failure();
    return false;
}

void LedgerStore::noteOpenFailure(int error, const QString& reason)
{
    openError = error;
    openFailure = reason;
}

void LedgerStore::noteFailure(int error, const QString& text)
{
    lastFailure = {error, text};
}

// ---------------------------------------------------------------------------
// The error log

// Without this a power loss can lose a new file's name.
void LedgerStore::syncDirectory(const QString& directory, const QString& where)
{
    const int error = DurableIo::syncDirectory(directory);
    if (error != 0)
        logError(DurableIo::errorText(error), where);
}

void LedgerStore::logError(const QString& message, const QString& where)
{
    errorLog.log(message, where);
}

void LedgerStore::openExistingErrorLog()
{
    errorLog.openExisting();
}

void LedgerStore::beginRetry()
{
    errorLog.beginRetry();
}

void LedgerStore::endRetry()
{
    errorLog.endRetry();
}

} // namespace AccountingPrivate
