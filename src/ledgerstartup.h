// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "failure.h"

#include <QString>

namespace AccountingPrivate {

class LedgerLines;
class LedgerStore;

// The two running counters: the number of the last recorded transaction and
// the total after it, in hundredths.
struct Counters
{
    int transactionNumber = 0;
    int totalTaxable = 0;
};

// The start-up state a host reads: why start-up did not leave the ledger
// ready (StartUpError::None and an empty text when it did), and the process
// that holds a ledger another writer holds.
struct StartUpState
{
    StartUpError error = StartUpError::None;
    QString errorString;
    qint64 holderProcessId = 0;
};

// Brings a writer's storage into a known state and keeps it there: takes the
// ledger from any other writer, loads or creates the backup file, takes the
// counters from what the ledger holds (LedgerReadBack) with the backup file
// as the cross-check, finds the newest ledger file and keeps it when its
// header matches or starts the next one, and checks, and when damaged
// repairs, the ledger's end before a request writes. A request
// that finds a file gone, or never opened, takes it up again here, so that a
// till recovers once the fault is cleared, with no restart.
//
// The first failure of start-up is logged and ends it; it is kept, with the
// system's reason and what kind of failure it is, as the state a host reads
// (state()). So is a write of start-up's own (the backup file's counters, a
// new file's start) that the file refused: the ledger is then not ready
// either.
class LedgerStartUp
{
public:
    LedgerStartUp(LedgerStore& store, const LedgerLines& lines, Counters& counters);
    LedgerStartUp(const LedgerStartUp&) = delete;
    LedgerStartUp& operator=(const LedgerStartUp&) = delete;

    // The worker's start-up: takes the ledger, then initAccounter(). Logged
    // as a first attempt, so that a request that retries and fails the same
    // way logs nothing new.
    void startUp();
    // Stage 1 loads or creates the counters, stage 2 keeps the newest ledger
    // file when its header matches and starts a new one otherwise.
    void initAccounter();
    // The next ledger file, its header and an integrity line carrying the
    // counters over.
    void createNewCSV();

    // A request's first step: whether this writer holds the ledger. One that
    // found it held tries again, and once the other writer is gone starts up
    // then, from the counters it left.
    bool ledgerAvailable();
    // The backup and ledger files open and still named, taken up again where
    // they are not.
    bool filesReady();

    // What ends the ledger once its last line was checked and, if need be,
    // repaired: an integrity line that a transaction line may replace, a
    // report with no integrity line after it, or a write that failed.
    enum class End { IntegrityLine, NoIntegrityLine, Unwritable };
    End prepareEnd();

    // Empty when start-up left the ledger ready, else why not.
    QString startUpError() const { return failure.errorString; }
    const StartUpState& state() const { return failure; }

private:
    bool acquireLedger();
    bool countersInRange(Counters& backup);
    void takeCountersFromLedger(const Counters& backup, bool backupTrusted, bool backupExisted);
    void openOrStartLedger();
    void keepFilesInPlace();
    bool filesOpen();
    void writeFileStart();
    void restartLedgerFile();
    bool lastLineVerified();
    void logStartUpFailure(const QString& message, const QString& where);
    void keepFailure(StartUpError error, const QString& text);
    void checkStartUpWrite(bool written);
    void checkIntegrityLinesFit();
    void checkErrorLog();

    LedgerStore& store;
    const LedgerLines& lines;
    Counters& counters;
    bool ledgerHeldLogged = false;
    bool startedUp = false;
    bool startingUp = false;     // in startUp(), or in a take-over's start-up
    bool countersLoaded = false; // start-up set them
    bool ledgerRead = false;     // from a ledger directory that could be listed
    QString tornStartFile;       // started here, and its header not written whole
    StartUpState failure;
};

} // namespace AccountingPrivate
