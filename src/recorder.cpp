// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "recorder.h"

#include "ledgerformat.h"
#include "ledgerlock.h"
#include "ledgerstore.h"
#include "signaturestrategy.h"

#include <QChar>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace AccountingPrivate {

namespace {
const QString initAccounterWhere = QStringLiteral("void AccounterWorker::initAccounter()");
const QString createNewCSVWhere = QStringLiteral("void AccounterWorker::createNewCSV()");
const QString recordTransactionWhere = QStringLiteral("void AccounterWorker::recordTransaction(QString, int)");
const QString acquireLedgerWhere = QStringLiteral("bool AccounterWorker::acquireLedger()");

const QString backupOpenFailedMessage = QStringLiteral("failed to open backup file %1");
const QString csvOpenFailedMessage = QStringLiteral("failed to open csv file %1");
const QString csvCreateFailedMessage = QStringLiteral("failed to create new csv file %1");
const QString emptyTransactionMessage = QStringLiteral("request to record an empty transaction");
const QString nullCharacterMessage = QStringLiteral("request to record a transaction containing a null character");
const QString lineFeedMessage = QStringLiteral("request to record a transaction containing a line feed");
const QString csvGoneMessage = QStringLiteral("csv file %1 was removed or replaced while open");
const QString backupGoneMessage = QStringLiteral("backup file %1 was removed or replaced while open");
const QString constructorWhere = QStringLiteral(
    "AccounterWorker::AccounterWorker(const QString&, const QString&, const QString&, char, const QString&, QObject*)");
const QString headerBreaksMessage = QStringLiteral("line feed or null character in the header replaced by a space");
const QString serialBreaksMessage =
    QStringLiteral("line feed or null character in the serial number replaced by a space");
const QString serialSeparatorMessage = QStringLiteral("\";\" in the serial number replaced by a space");
const QString overflowMessage = QStringLiteral("request would overflow the transaction counters");
const QString invalidIntegrityLineSizeMessage = QStringLiteral("invalid integrity line size");
const QString numberOutOfRangeMessage =
    QStringLiteral("backup file %1 holds transaction number %2, which no ledger can: counters taken as 0");
const QString totalOutOfRangeMessage =
    QStringLiteral("backup file %1 holds total %2, which no integrity line can show: counters taken as 0");
const QString ledgerAheadMessage =
    QStringLiteral("backup file %1 shows transaction %2, total %3, behind the ledger's end at transaction %4, total "
                   "%5: the ledger's counters are taken");
const QString badIntegrity = QStringLiteral("BAD INTEGRITY");

// The integrity line shows a transaction number by its last seven digits.
constexpr qint64 shownNumberWrap = 10000000;

// A line feed would split a ledger line in two on disk, a zero byte cut it
// short.
bool breaksLine(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

QString withoutLineBreaks(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QChar(0), QLatin1Char(' '));
}

} // namespace

Recorder::Recorder(SignatureStrategy& signer, LedgerStore& store, const QString& serialNumber, char separator,
                   const QString& rawHeaders)
    : signer(signer)
    , store(store)
    , serialNumber(serialNumber)
    , separator(separator)
    , headerLine(rawHeaders)
{
    headerLine = LedgerFormat::composeHeaderLine(headerLine, separator);
    // The header and the serial number are written into lines that must stay
    // whole; the same replacement at every start keeps the header matching.
    if (breaksLine(headerLine)) {
        store.logError(headerBreaksMessage, constructorWhere);
        headerLine = withoutLineBreaks(headerLine);
    }
    if (breaksLine(this->serialNumber)) {
        store.logError(serialBreaksMessage, constructorWhere);
        this->serialNumber = withoutLineBreaks(this->serialNumber);
    }
    // A ";" would make the serial number two fields, and every line of the
    // ledger would then split one field further than its header.
    if (this->serialNumber.contains(LedgerFormat::fieldSeparator)) {
        store.logError(serialSeparatorMessage, constructorWhere);
        this->serialNumber.replace(LedgerFormat::fieldSeparator, QStringLiteral(" "));
    }
    if (acquireLedger()) {
        startedUp = true;
        // As a first attempt: a request that retries and fails the same way
        // logs nothing new.
        store.beginRetry();
        initAccounter();
        store.endRetry();
    }
    checkIntegrityLineFits();
}

// Only a directory another writer holds keeps this one away. One that cannot
// be opened holds nothing either: start-up then goes on, to fail on it and
// log the file it could not use, and later requests take the lock once the
// directory is there. A held ledger is logged once, however many requests
// find it so.
bool Recorder::acquireLedger()
{
    if (store.lockLedger() != LedgerLock::Result::Held)
        return true;
    if (!ledgerHeldLogged) {
        store.logError(store.lockError(), acquireLedgerWhere);
        ledgerHeldLogged = true;
    }
    startUpFailure = store.lockError();
    return false;
}

// A writer that found the ledger held tries again at each request, and once
// the other writer is gone starts up then, from the counters it left. A host
// that builds its next Accounter before destroying the last one (the last one
// records what it was handed while it is destroyed) thereby loses nothing and
// uses no number twice.
bool Recorder::ledgerAvailable()
{
    if (store.ledgerLocked())
        return true;
    if (!acquireLedger())
        return false;
    if (!startedUp) {
        startedUp = true;
        startUpFailure.clear();
        initAccounter();
        checkIntegrityLineFits();
    }
    return true;
}

// Stage 1 loads or creates the counters, stage 2 keeps the newest ledger file
// when its header matches and starts a new one otherwise. The first failure
// is logged and ends start-up; requests are still answered afterwards.
void Recorder::initAccounter()
{
    if (store.backupExists()) {
        if (!store.openBackupFile()) {
            logStartUpFailure(backupOpenFailedMessage.arg(store.backupFilename()), initAccounterWhere);
            return;
        }
        // A rejected file is logged by the store; the counters then stay 0,
        // unless the ledger's own end shows them (reconcileCounters()).
        const bool valid = store.readBackupValues(totalTaxable, transactionNumber);
        // Also for a record cut short, whose number may have been read whole.
        const bool inRange = countersInRange();
        backupTrusted = valid && inRange;
        countersLoaded = true;
    } else {
        if (!store.openBackupFile()) {
            logStartUpFailure(backupOpenFailedMessage.arg(store.backupFilename()), initAccounterWhere);
            return;
        }
        totalTaxable = 0;
        transactionNumber = 0;
        store.writeBackupValues(totalTaxable, transactionNumber);
        countersLoaded = true;
        // A missing backup file next to a ledger (deleted, or its partition
        // not mounted) must not restart the numbering.
        backupTrusted = false;
    }

    openOrStartLedger();
}

// Numbers only ever rise from 0, and every total a request may reach has an
// integrity line: counters outside that come from no honest backup file
// (the integrity line could not even show them with their sign).
bool Recorder::countersInRange()
{
    if (LedgerFormat::countersInRange(transactionNumber, totalTaxable))
        return true;
    const QString message = transactionNumber < 0
        ? numberOutOfRangeMessage.arg(store.backupFilename()).arg(transactionNumber)
        : totalOutOfRangeMessage.arg(store.backupFilename(), LedgerFormat::renderAmount(totalTaxable));
    store.logError(message, initAccounterWhere);
    totalTaxable = 0;
    transactionNumber = 0;
    return false;
}

// The backup file is checked against the newest ledger file's verified end,
// which holds both counters. A ledger ahead of the backup file (the file
// deleted, restored from an older copy, cut short, rejected, or on a
// partition not mounted) wins, and the disagreement is logged: a number the
// ledger holds is never handed out again. A backup file ahead of the ledger
// is kept, since failed requests use numbers up. With no verified end there
// is nothing to compare with.
void Recorder::reconcileCounters()
{
    bool standsAlone = false;
    const QString lastLine = store.readLastLine(standsAlone);
    LedgerFormat::IntegrityFields fields;
    if (!standsAlone || !LedgerFormat::integrityLineValid(signer, lastLine)
        || !LedgerFormat::parseIntegrityLine(lastLine, fields))
        return;
    const qint64 ledgerNumber = fullTransactionNumber(fields);
    if (!LedgerFormat::fitsLedgerInteger(ledgerNumber) || !LedgerFormat::fitsLedgerInteger(fields.totalTaxable))
        return;
    const bool ledgerAhead =
        ledgerNumber > transactionNumber || (ledgerNumber == transactionNumber && fields.totalTaxable != totalTaxable);
    if (backupTrusted && !ledgerAhead)
        return;
    if (ledgerNumber == transactionNumber && fields.totalTaxable == totalTaxable)
        return;
    store.logError(ledgerAheadMessage.arg(store.backupFilename())
                       .arg(transactionNumber)
                       .arg(LedgerFormat::renderAmount(totalTaxable))
                       .arg(ledgerNumber)
                       .arg(LedgerFormat::renderAmount(int(fields.totalTaxable))),
                   initAccounterWhere);
    transactionNumber = int(ledgerNumber);
    totalTaxable = int(fields.totalTaxable);
    store.writeBackupValues(totalTaxable, transactionNumber);
}

// The integrity line shows a number past 9,999,999 by its last seven digits
// only. The number itself stands in the transaction line the integrity line
// was written after: the line above it, or, in a file that holds no
// transaction yet (its header, then the integrity line that carries the
// counters over), the last one of an earlier file that ends with the same
// counters. Where no such line can be read (a repaired end, a damaged line),
// the number with those digits nearest to a trusted backup file's is taken,
// or else the one shown.
qint64 Recorder::fullTransactionNumber(const LedgerFormat::IntegrityFields& shown)
{
    // The usual start: the end shows a trusted backup file's own counters,
    // and nothing more needs to be read.
    if (backupTrusted && shown.transactionNumber == transactionNumber % shownNumberWrap
        && shown.totalTaxable == totalTaxable)
        return transactionNumber;
    for (int filesBack = 0;; ++filesBack) {
        const LedgerFile::End end = store.readLedgerEnd(filesBack);
        if (filesBack > 0 && !endShows(end, shown))
            break;
        qint64 number = 0;
        if (end.lineAboveRead && transactionLineShows(end.lineAbove, shown, number))
            return number;
        if (!end.lineAboveRead || !LedgerFormat::isHeaderLine(end.lineAbove))
            break;
    }
    return nearestToBackup(shown.transactionNumber);
}

// Whether a file ends with a genuine integrity line showing these counters.
bool Recorder::endShows(const LedgerFile::End& end, const LedgerFormat::IntegrityFields& shown)
{
    LedgerFormat::IntegrityFields fields;
    return end.standsAlone && LedgerFormat::integrityLineValid(signer, end.lastLine)
        && LedgerFormat::parseIntegrityLine(end.lastLine, fields) && fields.transactionNumber == shown.transactionNumber
        && fields.totalTaxable == shown.totalTaxable;
}

// Whether line is a genuine transaction line whose number ends in the digits
// shown and whose total is the one shown; number is then its own.
bool Recorder::transactionLineShows(const QString& line, const LedgerFormat::IntegrityFields& shown, qint64& number)
{
    LedgerFormat::TransactionFields fields;
    qint64 total = 0;
    return LedgerFormat::parseTransactionLine(line, fields) && LedgerFormat::lineSignatureValid(signer, line)
        && LedgerFormat::parseCanonicalInteger(fields.transactionNumber, number)
        && LedgerFormat::parseCanonicalInteger(fields.totalTaxable, total) && number >= 0
        && number % shownNumberWrap == shown.transactionNumber && total == shown.totalTaxable;
}

qint64 Recorder::nearestToBackup(qint64 shown) const
{
    if (!backupTrusted || transactionNumber < shownNumberWrap)
        return shown;
    const qint64 base = transactionNumber - transactionNumber % shownNumberWrap;
    qint64 best = base + shown;
    for (const qint64 candidate : {base - shownNumberWrap + shown, base + shownNumberWrap + shown})
        if (qAbs(candidate - transactionNumber) < qAbs(best - transactionNumber))
            best = candidate;
    return best;
}

// Stage 2 of start-up: the newest ledger file when its header matches, a new
// one otherwise.
void Recorder::openOrStartLedger()
{
    if (!store.CSVExists()) {
        createNewCSV();
        return;
    }
    if (!store.openCSV()) {
        logStartUpFailure(csvOpenFailedMessage.arg(store.CSVFilename()), initAccounterWhere);
        return;
    }
    if (!countersReconciled) {
        countersReconciled = true;
        reconcileCounters();
    }
    if (!store.headersMatch(headerLine))
        createNewCSV();
}

// A request that finds no backup or ledger file open tries again first, as
// a start-up would, so that a till recovers once the fault is cleared, with
// no restart. A file that could not grow is followed by a new one; one that
// never opened is looked for again, since its directory may have been
// missing or unlistable until now.
bool Recorder::filesOpen()
{
    if (store.isBackupOpen() && store.isCSVOpen())
        return true;
    if (!store.isBackupOpen() && countersLoaded) {
        // Lost after start-up: the counters held here are the ones to keep.
        if (!store.openBackupFile())
            store.logError(backupOpenFailedMessage.arg(store.backupFilename()), recordTransactionWhere);
    } else if (!store.isBackupOpen()) {
        store.findNewestCSV();
        initAccounter();
        return store.isBackupOpen() && store.isCSVOpen();
    }
    if (store.isBackupOpen() && !store.isCSVOpen()) {
        if (store.CSVCannotGrow() && store.CSVFilename() == tornStartFile) {
            if (store.openCSV())
                writeFileStart();
        } else if (store.CSVCannotGrow()) {
            createNewCSV();
        } else {
            store.findNewestCSV();
            openOrStartLedger();
        }
    }
    return store.isBackupOpen() && store.isCSVOpen();
}

// The counters carry on into the new file; its integrity line repeats them.
void Recorder::createNewCSV()
{
    if (!store.createNewCSVFile()) {
        logStartUpFailure(csvCreateFailedMessage.arg(store.CSVFilename()), createNewCSVWhere);
        return;
    }
    if (!store.openCSV()) {
        logStartUpFailure(csvOpenFailedMessage.arg(store.CSVFilename()), createNewCSVWhere);
        return;
    }
    writeFileStart();
}

// After a failed header write the position is not known to follow a whole
// header, so no integrity line is written; the next request starts the file
// again (restartLedgerFile).
void Recorder::writeFileStart()
{
    if (store.writeHeaders(headerLine)) {
        tornStartFile.clear();
        writeIntegrityLine(createIntegrityLine(totalTaxable, transactionNumber));
    } else {
        tornStartFile = store.CSVFilename();
    }
}

// A file whose header could not be written when it was started holds no
// ledger yet. While it is empty it is started again in place; a torn start is
// left as it is and a new file begins after it.
//
// A file this worker started itself and whose header it could not write
// whole holds nothing but the first bytes of that same header: it is started
// again in place, those bytes written over with themselves. A fault that a
// new file cannot cure (a file size limit below the header's length, a full
// disk) thereby starts at most one new file, and the requests fail until the
// header fits.
void Recorder::restartLedgerFile()
{
    if (store.isCSVEmpty() || store.CSVFilename() == tornStartFile)
        writeFileStart();
    else
        createNewCSV();
}

// Logs a failed open or create, and, the first time, keeps it with the
// system's reason as the start-up state. errno is read before logging, which
// makes calls of its own.
void Recorder::logStartUpFailure(const QString& message, const QString& where)
{
    const int error = errno;
    store.logError(message, where);
    if (startUpFailure.isEmpty())
        startUpFailure = QStringLiteral("%1: %2").arg(message, QString::fromLocal8Bit(std::strerror(error)));
}

// A serial number the 56-byte integrity line cannot hold makes every
// integrity line invalid: recording goes on, but the host is told at once.
void Recorder::checkIntegrityLineFits()
{
    const QString line = LedgerFormat::composeIntegrityLine(signer, serialNumber, 0, 0);
    integrityLinesFit = LedgerFormat::hasIntegrityLineSize(line);
    if (!integrityLinesFit && startUpFailure.isEmpty())
        startUpFailure = QStringLiteral("the serial number \"%1\" does not fit the integrity line (at most 15 ASCII "
                                        "characters): every integrity line will fail its check")
                             .arg(serialNumber);
}

QString Recorder::createTransactionLine(const QString& rawTransactionLine, int taxableAmount)
{
    totalTaxable += taxableAmount;
    transactionNumber += 1;
    return LedgerFormat::composeTransactionLine(signer, serialNumber, transactionNumber, rawTransactionLine, separator,
                                                taxableAmount, totalTaxable);
}

QString Recorder::createIntegrityLine(int totalTaxable, int transactionNumber)
{
    QString line = LedgerFormat::composeIntegrityLine(signer, serialNumber, totalTaxable, transactionNumber);
    if (!LedgerFormat::hasIntegrityLineSize(line)) {
        store.logError(invalidIntegrityLineSizeMessage, QString());
        return badIntegrity;
    }
    return line;
}

// Refuses, before anything is written, a text that a zero byte would cut
// short or a line feed split on disk, and an amount that would take a
// counter out of what the ledger can carry: out of int range, or a total no
// integrity line can show. What counts is what reaches the line: the host's
// separator becomes ";" there, so a separator that is itself a line feed or
// a zero character breaks nothing, in texts as in the header.
bool Recorder::rejected(const QString& rawTransactionLine, int taxableAmount)
{
    const auto reachesLine = [&](QChar character) {
        return character != QLatin1Char(separator) && rawTransactionLine.contains(character);
    };
    if (reachesLine(QChar(0))) {
        store.logError(nullCharacterMessage, recordTransactionWhere);
        return true;
    }
    if (reachesLine(QLatin1Char('\n'))) {
        store.logError(lineFeedMessage, recordTransactionWhere);
        return true;
    }
    if (!LedgerFormat::countersInRange(qint64(transactionNumber) + 1, qint64(totalTaxable) + taxableAmount)) {
        store.logError(overflowMessage, recordTransactionWhere);
        return true;
    }
    return false;
}

// Lines written into a file that no directory names any more are lost with
// the process. A ledger file that went is replaced by a new one, as at a
// start-up that finds none; a backup file that went is opened again, which
// creates it anew where its directory still is, and the next write stores
// the counters in it.
void Recorder::keepFilesInPlace()
{
    if (store.isCSVOpen() && !store.CSVStillNamed()) {
        store.logError(csvGoneMessage.arg(store.CSVFilename()), recordTransactionWhere);
        store.closeCSV();
        createNewCSV();
    }
    if (store.isBackupOpen() && !store.backupStillNamed()) {
        store.logError(backupGoneMessage.arg(store.backupFilename()), recordTransactionWhere);
        store.closeBackupFile();
        if (!store.openBackupFile())
            store.logError(backupOpenFailedMessage.arg(store.backupFilename()), recordTransactionWhere);
    }
}

// The last line passes only as a genuine integrity line that stands on a line
// of its own and ends the file with its line feed: those 57 bytes are the
// only ones a transaction line may overwrite.
bool Recorder::lastLineVerified()
{
    bool standsAlone = false;
    const QString lastLine = store.readLastLine(standsAlone);
    if (!standsAlone)
        return false;
    // The line this worker wrote last, read back unchanged, was verified when
    // it was composed.
    return (!lastIntegrityLineWritten.isEmpty() && lastLine == lastIntegrityLineWritten)
        || LedgerFormat::integrityLineValid(signer, lastLine);
}

bool Recorder::writeIntegrityLine(const QString& line)
{
    return writeIntegrityLine(line, LedgerStore::encodeLine(line));
}

bool Recorder::writeIntegrityLine(const QString& line, const QByteArray& encodedLine)
{
    const bool written = line != badIntegrity && store.writeIntegrityLine(encodedLine);
    lastIntegrityLineWritten = written ? line : QString();
    return written;
}

// Checks the last line and, when it fails, leaves it where it is, reports it
// below and closes the file with a fresh integrity line. A file that never
// got its header is started again first.
Recorder::LedgerEnd Recorder::prepareLedgerEnd()
{
    if (lastLineVerified())
        return LedgerEnd::IntegrityLine;
    if (store.isCSVOpen() && !store.headersMatch(headerLine)) {
        restartLedgerFile();
        if (lastLineVerified())
            return LedgerEnd::IntegrityLine;
        if (!store.headersMatch(headerLine))
            return LedgerEnd::Unwritable;
    }
    const QString integrityLine = createIntegrityLine(totalTaxable, transactionNumber);
    if (!store.writeError(LedgerFormat::corruptionReport))
        return LedgerEnd::Unwritable;
    if (integrityLine == badIntegrity)
        return LedgerEnd::NoIntegrityLine;
    return writeIntegrityLine(integrityLine) ? LedgerEnd::IntegrityLine : LedgerEnd::Unwritable;
}

// A batch is gathered request by request, with the checks one at a time
// would make, in the same order: whether the ledger is available, whether
// the request is refused, the files and the end of the ledger, an empty
// text. The end is checked (and repaired) once per batch; once it is an
// integrity line the lines may replace, every transaction after it waits,
// and the batch is written with one set of syncs:
// - the backup file, with the counters after the batch's last transaction;
// - the transaction lines, in one write over the verified integrity line;
// - the integrity line for those counters.
// Only then is each request reported, in order. With no fault, the files end
// up byte for byte as recording the requests one at a time leaves them: that
// would write each line over the integrity line before it, and the last
// integrity line is the batch's.
//
// An end the lines may not replace (a report with no integrity line after
// it, a serial number too long for any integrity line) takes each
// transaction alone, as before, and the next request checks the end again.
// So does the next request after a batch was written.
QList<TransactionReport> Recorder::recordBatch(const QList<TransactionRequest>& requests)
{
    Batch batch;
    for (const TransactionRequest& request : requests) {
        if (batch.unwrittenLines >= maxBatchRequests || batch.lines.size() >= maxBatchBytes)
            break;
        admit(request, batch);
    }
    writeBatch(batch);
    return batch.reports;
}

void Recorder::admit(const TransactionRequest& request, Batch& batch)
{
    const auto report = [&](RecordingStatus status) {
        batch.reports.append({status, 0, totalTaxable});
    };
    if (!ledgerAvailable())
        return report(AccounterWorker::LedgerUnavailable);
    const QString& text = request.rawTransactionLine;
    if (!text.isEmpty() && rejected(text, request.taxableAmount))
        return report(AccounterWorker::Rejected);

    // A sale that reaches no ledger gets no number and adds nothing to the
    // total: the counters move only for a line the ledger is to hold.
    LedgerEnd ledgerEnd = LedgerEnd::IntegrityLine;
    if (!batch.endChecked) {
        store.beginRetry();
        keepFilesInPlace();
        const bool open = filesOpen();
        store.endRetry();
        ledgerEnd = open ? prepareLedgerEnd() : LedgerEnd::Unwritable;
        batch.endChecked = ledgerEnd == LedgerEnd::IntegrityLine && integrityLinesFit && store.isCSVOpen();
    }
    if (text.isEmpty()) {
        store.logError(emptyTransactionMessage, recordTransactionWhere);
        return report(AccounterWorker::EmptyTransaction);
    }
    if (batch.endChecked)
        return addToBatch(request, batch);
    if (ledgerEnd == LedgerEnd::Unwritable || !store.isCSVOpen())
        return report(AccounterWorker::WriteFailed);
    recordAlone(request, ledgerEnd, batch);
}

// The line is composed now, so that the counters it raises are the ones the
// next request of the batch is checked against.
void Recorder::addToBatch(const TransactionRequest& request, Batch& batch)
{
    if (batch.unwrittenLines == 0) {
        batch.firstUnwritten = int(batch.reports.size());
        batch.numberBefore = transactionNumber;
        batch.totalBefore = totalTaxable;
    }
    batch.lines += LedgerStore::encodeLine(createTransactionLine(request.rawTransactionLine, request.taxableAmount));
    ++batch.unwrittenLines;
    batch.reports.append({AccounterWorker::Recorded, transactionNumber, totalTaxable});
}

// Only a request whose line and the integrity line after it were synced is
// recorded. A failed backup write leaves nothing in the ledger, and the
// counters go back to what they were; once the ledger write was attempted
// they stay raised, whatever part of the lines reached the file: those
// numbers are never used twice. Either way the next request checks the end
// again, from what the file holds.
void Recorder::writeBatch(Batch& batch)
{
    if (batch.unwrittenLines == 0)
        return;
    const QString integrityLine = createIntegrityLine(totalTaxable, transactionNumber);
    const QByteArray encodedIntegrity = LedgerStore::encodeLine(integrityLine);
    bool written = false;
    const bool backupWritten = store.writeBackupValues(totalTaxable, transactionNumber);
    if (backupWritten) {
        written = store.writeTransactionLine(batch.lines) && writeIntegrityLine(integrityLine, encodedIntegrity);
    } else {
        transactionNumber = batch.numberBefore;
        totalTaxable = batch.totalBefore;
    }
    for (int k = batch.firstUnwritten; k < batch.reports.size(); ++k) {
        TransactionReport& report = batch.reports[k];
        if (report.status != AccounterWorker::Recorded)
            continue;
        report.status = written ? AccounterWorker::Recorded : AccounterWorker::WriteFailed;
        if (!backupWritten) {
            report.transactionNumber = 0;
            report.totalTaxable = totalTaxable;
        }
    }
    batch.lines.clear();
    batch.unwrittenLines = 0;
    batch.endChecked = false;
}

// A transaction that cannot share a batch is written as soon as it comes:
// appended when the end is not an integrity line it may replace, so that no
// stored line is overwritten.
//
// Both lines are composed and encoded before the first write: between one
// sync and the next there is only the next write, and the code that runs
// right after a sync runs on cold caches.
void Recorder::recordAlone(const TransactionRequest& request, LedgerEnd ledgerEnd, Batch& batch)
{
    const int previousTotal = totalTaxable;
    const int previousNumber = transactionNumber;
    const QString transactionLine = createTransactionLine(request.rawTransactionLine, request.taxableAmount);
    const QString integrityLine = createIntegrityLine(totalTaxable, transactionNumber);
    const QByteArray encodedTransaction = LedgerStore::encodeLine(transactionLine);
    const QByteArray encodedIntegrity = LedgerStore::encodeLine(integrityLine);
    if (!store.writeBackupValues(totalTaxable, transactionNumber)) {
        totalTaxable = previousTotal;
        transactionNumber = previousNumber;
        batch.reports.append({AccounterWorker::WriteFailed, 0, totalTaxable});
        return;
    }
    const bool overwrite = ledgerEnd == LedgerEnd::IntegrityLine && integrityLine != badIntegrity;
    const bool written =
        (overwrite ? store.writeTransactionLine(encodedTransaction) : store.appendTransactionLine(transactionLine))
        && writeIntegrityLine(integrityLine, encodedIntegrity);
    batch.reports.append(
        {written ? AccounterWorker::Recorded : AccounterWorker::WriteFailed, transactionNumber, totalTaxable});
}

} // namespace AccountingPrivate
