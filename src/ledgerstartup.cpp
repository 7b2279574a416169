// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerstartup.h"

#include "ledgerfile.h"
#include "ledgerformat.h"
#include "ledgerlines.h"
#include "ledgerreadback.h"
#include "ledgerstore.h"
#include "logmessages.h"

namespace AccountingPrivate {

namespace {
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
    store.openExistingErrorLog();
    if (acquireLedger()) {
        startedUp = true;
        startingUp = true;
        store.beginRetry();
        initAccounter();
        store.endRetry();
        startingUp = false;
    }
    checkIntegrityLinesFit();
    checkErrorLog();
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
    failure = {StartUpError::LedgerHeld, store.lockError(), store.lockHolder()};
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
        startingUp = true;
        failure = StartUpState();
        initAccounter();
        startingUp = false;
        checkIntegrityLinesFit();
        checkErrorLog();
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
    Counters backup;
    bool backupTrusted = false;
    if (existed) {
        // A rejected file is logged by the store, and so is one out of range
        // (also a record cut short, whose number may have been read whole).
        const bool valid = store.readBackupValues(backup.totalTaxable, backup.transactionNumber);
        const bool inRange = countersInRange(backup);
        backupTrusted = valid && inRange;
    }
    countersLoaded = true;
    takeCountersFromLedger(backup, backupTrusted, existed);
    openOrStartLedger();
}

// What the ledger holds decides the counters: the backup file is the
// cross-check, and their source only where the ledger holds nothing (a new
// ledger directory). A backup file that disagrees is logged with both
// values and rewritten to match: one behind the ledger (deleted, restored
// from an older copy, cut short, on a partition not mounted), and one ahead
// of it, as a power cut between the backup file's write and the lines'
// leaves it.
void LedgerStartUp::takeCountersFromLedger(const Counters& backup, bool backupTrusted, bool backupExisted)
{
    store.clearFailure();
    const QList<int> indexes = store.ledgerIndexesOnDisk();
    ledgerRead = store.ledgerDirectoryListable();
    const LedgerReadBack::Result ledger = LedgerReadBack(lines.signer(), lines.serialNumber())
                                              .read(store.ledgerDirectoryPath(), indexes, store.newestLedgerIndex(),
                                                    backupTrusted, backup.transactionNumber, backup.totalTaxable);
    if (!ledger.found || !LedgerFormat::fitsLedgerInteger(ledger.lastNumberUsed)
        || !LedgerFormat::countersInRange(ledger.lastNumberUsed, ledger.totalTaxable)) {
        // As read: a record cut short after its checks may still show the
        // number, which is then never given again. A backup file that was
        // missing or not trusted is written with the counters taken, which
        // the new ledger's first integrity line shows too.
        counters = backup;
        if (!backupTrusted || !backupExisted)
            checkStartUpWrite(store.writeBackupValues(counters.totalTaxable, counters.transactionNumber));
        return;
    }
    counters.transactionNumber = int(ledger.lastNumberUsed);
    counters.totalTaxable = int(ledger.totalTaxable);
    if (backupExisted && backup.transactionNumber == counters.transactionNumber
        && backup.totalTaxable == counters.totalTaxable)
        return;
    if (backupExisted || counters.transactionNumber != 0 || counters.totalTaxable != 0) {
        const QString& message =
            backup.transactionNumber > counters.transactionNumber ? LogMessages::backupAhead : LogMessages::ledgerAhead;
        store.logError(message.arg(store.backupPath())
                           .arg(backup.transactionNumber)
                           .arg(LedgerFormat::renderAmount(backup.totalTaxable))
                           .arg(counters.transactionNumber)
                           .arg(LedgerFormat::renderAmount(counters.totalTaxable)),
                       LogMessages::initAccounterWhere);
    }
    checkStartUpWrite(store.writeBackupValues(counters.totalTaxable, counters.transactionNumber));
}

// Numbers only ever rise from 0, and every total a request may reach has an
// integrity line: counters outside that come from no honest backup file
// (the integrity line could not even show them with their sign).
bool LedgerStartUp::countersInRange(Counters& backup)
{
    if (LedgerFormat::countersInRange(backup.transactionNumber, backup.totalTaxable))
        return true;
    const QString message = backup.transactionNumber < 0
        ? LogMessages::numberOutOfRange.arg(store.backupPath()).arg(backup.transactionNumber)
        : LogMessages::totalOutOfRange.arg(store.backupPath(), LedgerFormat::renderAmount(backup.totalTaxable));
    store.logError(message, LogMessages::initAccounterWhere);
    backup = Counters();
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
    if (store.openLedger()) {
        if (!store.ledgerHeaderIs(lines.header()))
            createNewCSV();
    } else if (store.ledgerIsNoFile()) {
        createNewCSV();
    } else {
        logStartUpFailure(LogMessages::csvOpenFailed.arg(store.ledgerPath()), LogMessages::initAccounterWhere);
    }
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
    store.clearFailure();
    if (!store.writeHeader(lines.header())) {
        tornStartFile = store.ledgerPath();
        checkStartUpWrite(false);
        return;
    }
    tornStartFile.clear();
    const QString integrityLine = lines.integrityLine(counters.totalTaxable, counters.transactionNumber);
    const QByteArray encoded = encodedIntegrityLine(integrityLine);
    checkStartUpWrite(store.writeIntegrityLineAfterHeader(lines.header(), encoded) || encoded.isEmpty());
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
            // A ledger directory that was missing or unlistable at start-up
            // may hold files now: they decide the counters.
            if (!ledgerRead)
                takeCountersFromLedger(counters, true, true);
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
    const QString reason = store.lastOpenFailure();
    keepFailure(reason.isEmpty() ? StartUpError::Other : startUpErrorFor(store.lastOpenError()),
                reason.isEmpty() ? message : QStringLiteral("%1: %2").arg(message, reason));
}

// The first failure is the one kept.
void LedgerStartUp::keepFailure(StartUpError error, const QString& text)
{
    if (failure.errorString.isEmpty())
        failure = {error, text, 0};
}

// Start-up's own writes, refused (logged by the store): the ledger is not
// ready, for the reason the file gave. A request's retry that fails to write
// is its own status's failure instead.
void LedgerStartUp::checkStartUpWrite(bool written)
{
    const Failure& refused = store.failure();
    if (!written && startingUp && !refused.isEmpty())
        keepFailure(refused.systemError == 0 ? StartUpError::Other : startUpErrorFor(refused.systemError),
                    refused.text);
}

// A log that cannot be used takes none of the failures it should keep: the
// host is told instead, while recording goes on.
void LedgerStartUp::checkErrorLog()
{
    if (!store.errorLogProblem().isEmpty())
        keepFailure(StartUpError::ErrorLogUnusable, store.errorLogProblem());
}

// A serial number the 56-byte integrity line cannot hold makes every
// integrity line invalid: recording goes on, but the host is told at once.
void LedgerStartUp::checkIntegrityLinesFit()
{
    if (!lines.integrityLinesFit())
        keepFailure(StartUpError::SerialNumberTooLong,
                    QStringLiteral("the serial number \"%1\" does not fit the integrity line (at most 15 ASCII "
                                   "characters): every integrity line will fail its check")
                        .arg(lines.serialNumber()));
}

} // namespace AccountingPrivate
