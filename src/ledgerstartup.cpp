// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerstartup.h"

#include "ledgerlines.h"
#include "ledgerstore.h"
#include "logmessages.h"

namespace AccountingPrivate {

namespace {
// The integrity line shows a transaction number by its last seven digits.
constexpr qint64 shownNumberWrap = 10000000;

QByteArray encodedIntegrityLine(const QString& line)
{
    return line == LedgerLines::badIntegrity ? QByteArray() : LedgerFile::encodeLine(line);
}
} // namespace

LedgerStartUp::LedgerStartUp(LedgerStore& store, const LedgerLines& lines, Counters& counters)
    : store(store)
    , lines(lines)
    , counters(counters)
{
}

void LedgerStartUp::startUp()
{
    if (acquireLedger()) {
        startedUp = true;
        store.beginRetry();
        initAccounter();
        store.endRetry();
    }
    checkIntegrityLinesFit();
}

// Only a directory another writer holds keeps this one away. One that cannot
// be opened holds nothing either: start-up then goes on, to fail on it and
// log the file it could not use, and later requests take the lock once the
// directory is there. A held ledger is logged once, however many requests
// find it so.
bool LedgerStartUp::acquireLedger()
{
    if (store.lockLedger() != LedgerLock::Result::Held)
        return true;
    if (!ledgerHeldLogged) {
        store.logError(store.lockError(), LogMessages::acquireLedgerWhere);
        ledgerHeldLogged = true;
    }
    failure = store.lockError();
    return false;
}

// A host that builds its next Accounter before destroying the last one (the
// last one records what it was handed while it is destroyed) thereby loses
// nothing and uses no number twice.
bool LedgerStartUp::ledgerAvailable()
{
    if (store.ledgerLocked())
        return true;
    if (!acquireLedger())
        return false;
    if (!startedUp) {
        startedUp = true;
        failure.clear();
        initAccounter();
        checkIntegrityLinesFit();
    }
    return true;
}

// The first failure is logged and ends start-up; requests are still
// answered afterwards.
void LedgerStartUp::initAccounter()
{
    const bool existed = store.backupExists();
    if (!store.openBackupFile()) {
        logStartUpFailure(LogMessages::backupOpenFailed.arg(store.backupPath()), LogMessages::initAccounterWhere);
        return;
    }
    if (existed) {
        // A rejected file is logged by the store; the counters then stay 0,
        // unless the ledger's own end shows them (reconcileCounters()).
        const bool valid = store.readBackupValues(counters.totalTaxable, counters.transactionNumber);
        // Also for a record cut short, whose number may have been read whole.
        const bool inRange = countersInRange();
        backupTrusted = valid && inRange;
    } else {
        counters = Counters();
        store.writeBackupValues(counters.totalTaxable, counters.transactionNumber);
        // A missing backup file next to a ledger (deleted, or its partition
        // not mounted) must not restart the numbering.
        backupTrusted = false;
    }
    countersLoaded = true;
    openOrStartLedger();
}

// Numbers only ever rise from 0, and every total a request may reach has an
// integrity line: counters outside that come from no honest backup file
// (the integrity line could not even show them with their sign).
bool LedgerStartUp::countersInRange()
{
    if (LedgerFormat::countersInRange(counters.transactionNumber, counters.totalTaxable))
        return true;
    const QString message = counters.transactionNumber < 0
        ? LogMessages::numberOutOfRange.arg(store.backupPath()).arg(counters.transactionNumber)
        : LogMessages::totalOutOfRange.arg(store.backupPath(), LedgerFormat::renderAmount(counters.totalTaxable));
    store.logError(message, LogMessages::initAccounterWhere);
    counters = Counters();
    return false;
}

// Stage 2: the newest ledger file when its header matches, a new one
// otherwise.
void LedgerStartUp::openOrStartLedger()
{
    if (!store.ledgerExists()) {
        createNewCSV();
        return;
    }
    if (!store.openLedger()) {
        logStartUpFailure(LogMessages::csvOpenFailed.arg(store.ledgerPath()), LogMessages::initAccounterWhere);
        return;
    }
    if (!countersReconciled) {
        countersReconciled = true;
        reconcileCounters();
    }
    if (!store.ledgerHeaderIs(lines.header()))
        createNewCSV();
}

// The backup file is checked against the newest ledger file's verified end,
// which holds both counters. A ledger ahead of the backup file (the file
// deleted, restored from an older copy, cut short, rejected, or on a
// partition not mounted) wins, and the disagreement is logged: a number the
// ledger holds is never handed out again. A backup file ahead of the ledger
// is kept, since failed requests use numbers up. With no verified end there
// is nothing to compare with.
void LedgerStartUp::reconcileCounters()
{
    bool standsAlone = false;
    const QString lastLine = store.readLastLine(standsAlone);
    LedgerFormat::IntegrityFields fields;
    if (!standsAlone || !LedgerFormat::integrityLineValid(lines.signer(), lastLine)
        || !LedgerFormat::parseIntegrityLine(lastLine, fields))
        return;
    const qint64 ledgerNumber = fullTransactionNumber(fields);
    if (!LedgerFormat::fitsLedgerInteger(ledgerNumber) || !LedgerFormat::fitsLedgerInteger(fields.totalTaxable))
        return;
    const bool ledgerAhead = ledgerNumber > counters.transactionNumber
        || (ledgerNumber == counters.transactionNumber && fields.totalTaxable != counters.totalTaxable);
    if (backupTrusted && !ledgerAhead)
        return;
    if (ledgerNumber == counters.transactionNumber && fields.totalTaxable == counters.totalTaxable)
        return;
    store.logError(LogMessages::ledgerAhead.arg(store.backupPath())
                       .arg(counters.transactionNumber)
                       .arg(LedgerFormat::renderAmount(counters.totalTaxable))
                       .arg(ledgerNumber)
                       .arg(LedgerFormat::renderAmount(int(fields.totalTaxable))),
                   LogMessages::initAccounterWhere);
    counters.transactionNumber = int(ledgerNumber);
    counters.totalTaxable = int(fields.totalTaxable);
    store.writeBackupValues(counters.totalTaxable, counters.transactionNumber);
}

// The integrity line shows a number past 9,999,999 by its last seven digits
// only. The number itself stands in the transaction line the integrity line
// was written after: the line above it, or, in a file that holds no
// transaction yet (its header, then the integrity line that carries the
// counters over), the last one of an earlier file that ends with the same
// counters. Where no such line can be read (a repaired end, a damaged line),
// the number with those digits nearest to a trusted backup file's is taken,
// or else the one shown.
qint64 LedgerStartUp::fullTransactionNumber(const LedgerFormat::IntegrityFields& shown)
{
    // The usual start: the end shows a trusted backup file's own counters,
    // and nothing more needs to be read.
    if (backupTrusted && shown.transactionNumber == counters.transactionNumber % shownNumberWrap
        && shown.totalTaxable == counters.totalTaxable)
        return counters.transactionNumber;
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
bool LedgerStartUp::endShows(const LedgerFile::End& end, const LedgerFormat::IntegrityFields& shown) const
{
    LedgerFormat::IntegrityFields fields;
    return end.standsAlone && LedgerFormat::integrityLineValid(lines.signer(), end.lastLine)
        && LedgerFormat::parseIntegrityLine(end.lastLine, fields) && fields.transactionNumber == shown.transactionNumber
        && fields.totalTaxable == shown.totalTaxable;
}

// Whether line is a genuine transaction line whose number ends in the digits
// shown and whose total is the one shown; number is then its own.
bool LedgerStartUp::transactionLineShows(const QString& line, const LedgerFormat::IntegrityFields& shown,
                                         qint64& number) const
{
    LedgerFormat::TransactionFields fields;
    qint64 total = 0;
    return LedgerFormat::parseTransactionLine(line, fields) && LedgerFormat::lineSignatureValid(lines.signer(), line)
        && LedgerFormat::parseCanonicalInteger(fields.transactionNumber, number)
        && LedgerFormat::parseCanonicalInteger(fields.totalTaxable, total) && number >= 0
        && number % shownNumberWrap == shown.transactionNumber && total == shown.totalTaxable;
}

qint64 LedgerStartUp::nearestToBackup(qint64 shown) const
{
    if (!backupTrusted || counters.transactionNumber < shownNumberWrap)
        return shown;
    const qint64 number = counters.transactionNumber;
    const qint64 base = number - number % shownNumberWrap;
    qint64 best = base + shown;
    for (const qint64 candidate : {base - shownNumberWrap + shown, base + shownNumberWrap + shown})
        if (qAbs(candidate - number) < qAbs(best - number))
            best = candidate;
    return best;
}

// The counters carry on into the new file; its integrity line repeats them.
void LedgerStartUp::createNewCSV()
{
    if (!store.createNextLedgerFile()) {
        logStartUpFailure(LogMessages::csvCreateFailed.arg(store.ledgerPath()), LogMessages::createNewCSVWhere);
        return;
    }
    if (!store.openLedger()) {
        logStartUpFailure(LogMessages::csvOpenFailed.arg(store.ledgerPath()), LogMessages::createNewCSVWhere);
        return;
    }
    writeFileStart();
}

// After a failed header write the file is not known to start with a whole
// header, so no integrity line is written; the next request starts the file
// again (restartLedgerFile).
void LedgerStartUp::writeFileStart()
{
    if (!store.writeHeader(lines.header())) {
        tornStartFile = store.ledgerPath();
        return;
    }
    tornStartFile.clear();
    const QString integrityLine = lines.integrityLine(counters.totalTaxable, counters.transactionNumber);
    store.writeIntegrityLineAfterHeader(lines.header(), encodedIntegrityLine(integrityLine));
}

// A file whose header could not be written when it was started holds no
// ledger yet. While it is empty it is started again in place; a torn start is
// left as it is and a new file begins after it.
//
// A file this writer started itself and whose header it could not write
// whole holds nothing but the first bytes of that same header: it is started
// again in place, those bytes written over with themselves. A fault that a
// new file cannot cure (a file size limit below the header's length, a full
// disk) thereby starts at most one new file, and the requests fail until the
// header fits.
void LedgerStartUp::restartLedgerFile()
{
    if (store.isLedgerEmpty() || store.ledgerPath() == tornStartFile)
        writeFileStart();
    else
        createNewCSV();
}

// As a retry: a request that fails the same way as the one before logs
// nothing new.
bool LedgerStartUp::filesReady()
{
    store.beginRetry();
    keepFilesInPlace();
    const bool open = filesOpen();
    store.endRetry();
    return open;
}

// Lines written into a file that no directory names any more are lost with
// the process. A ledger file that went is replaced by a new one, as at a
// start-up that finds none; a backup file that went is opened again, which
// creates it anew where its directory still is, and the next write stores
// the counters in it.
void LedgerStartUp::keepFilesInPlace()
{
    if (store.isLedgerOpen() && !store.ledgerStillNamed()) {
        store.logError(LogMessages::csvGone.arg(store.ledgerPath()), LogMessages::recordTransactionWhere);
        store.closeLedger();
        createNewCSV();
    }
    if (store.isBackupOpen() && !store.backupStillNamed()) {
        store.logError(LogMessages::backupGone.arg(store.backupPath()), LogMessages::recordTransactionWhere);
        store.closeBackupFile();
        if (!store.openBackupFile())
            store.logError(LogMessages::backupOpenFailed.arg(store.backupPath()), LogMessages::recordTransactionWhere);
    }
}

// A request that finds no backup or ledger file open tries again first, as
// a start-up would. A file that could not grow is followed by a new one; one
// that never opened is looked for again, since its directory may have been
// missing or unlistable until now.
bool LedgerStartUp::filesOpen()
{
    if (store.isBackupOpen() && store.isLedgerOpen())
        return true;
    if (!store.isBackupOpen() && countersLoaded) {
        // Lost after start-up: the counters held here are the ones to keep.
        if (!store.openBackupFile())
            store.logError(LogMessages::backupOpenFailed.arg(store.backupPath()), LogMessages::recordTransactionWhere);
    } else if (!store.isBackupOpen()) {
        store.findNewestLedgerFile();
        initAccounter();
        return store.isBackupOpen() && store.isLedgerOpen();
    }
    if (store.isBackupOpen() && !store.isLedgerOpen()) {
        if (store.ledgerCannotGrow() && store.ledgerPath() == tornStartFile) {
            if (store.openLedger())
                writeFileStart();
        } else if (store.ledgerCannotGrow()) {
            createNewCSV();
        } else {
            store.findNewestLedgerFile();
            openOrStartLedger();
        }
    }
    return store.isBackupOpen() && store.isLedgerOpen();
}

// The last line passes only as a genuine integrity line that stands on a line
// of its own and ends the file with its line feed: those 57 bytes are the
// only ones a transaction line may overwrite. The integrity line the store
// wrote last, read back unchanged, was verified when it was composed.
bool LedgerStartUp::lastLineVerified()
{
    bool standsAlone = false;
    const QString lastLine = store.readLastLine(standsAlone);
    if (!standsAlone)
        return false;
    const QString& written = store.lastIntegrityLineWritten();
    return (!written.isEmpty() && lastLine == written) || LedgerFormat::integrityLineValid(lines.signer(), lastLine);
}

// A last line that fails its check is left where it is, reported below and
// followed by a fresh integrity line. A file that never got its header is
// started again first.
LedgerStartUp::End LedgerStartUp::prepareEnd()
{
    if (lastLineVerified())
        return End::IntegrityLine;
    if (store.isLedgerOpen() && !store.ledgerHeaderIs(lines.header())) {
        restartLedgerFile();
        if (lastLineVerified())
            return End::IntegrityLine;
        if (!store.ledgerHeaderIs(lines.header()))
            return End::Unwritable;
    }
    const QString integrityLine = lines.integrityLine(counters.totalTaxable, counters.transactionNumber);
    switch (store.repairEnd(LedgerFormat::corruptionReport, encodedIntegrityLine(integrityLine))) {
    case LedgerStore::Repair::Failed:
        return End::Unwritable;
    case LedgerStore::Repair::NoIntegrityLine:
        return End::NoIntegrityLine;
    case LedgerStore::Repair::Done:
        break;
    }
    return End::IntegrityLine;
}

// Logs a failed open or create, and, the first time, keeps it with the
// system's reason as the start-up state.
void LedgerStartUp::logStartUpFailure(const QString& message, const QString& where)
{
    store.logError(message, where);
    if (!failure.isEmpty())
        return;
    const QString reason = store.lastOpenFailure();
    failure = reason.isEmpty() ? message : QStringLiteral("%1: %2").arg(message, reason);
}

// A serial number the 56-byte integrity line cannot hold makes every
// integrity line invalid: recording goes on, but the host is told at once.
void LedgerStartUp::checkIntegrityLinesFit()
{
    if (!lines.integrityLinesFit() && failure.isEmpty())
        failure = QStringLiteral("the serial number \"%1\" does not fit the integrity line (at most 15 ASCII "
                                 "characters): every integrity line will fail its check")
                      .arg(lines.serialNumber());
}

} // namespace AccountingPrivate
