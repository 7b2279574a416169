// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "accounterworker.h"
#include "ledgerfile.h"
#include "ledgerformat.h"

#include <QByteArray>
#include <QList>
#include <QString>

class SignatureStrategy;

namespace AccountingPrivate {

class LedgerStore;

// One call of Accounter::recordTransaction(), as the worker receives it.
struct TransactionRequest
{
    QString rawTransactionLine;
    int taxableAmount = 0;
};

// How a request went: its status, the number the sale was given (0 when it
// got none) and the running total after it.
struct TransactionReport
{
    AccounterWorker::RecordingStatus status = AccounterWorker::Recorded;
    int transactionNumber = 0;
    int totalTaxable = 0;
};

// The recording engine behind AccounterWorker. It owns the two running
// counters and the lock on the ledger, and records through the store and
// the signer it is given. The constructor brings storage into a known state
// (backup file loaded or created, ledger file kept or started); afterwards
// each call of record() records its requests durably and says how each went.
class Recorder
{
public:
    using RecordingStatus = AccounterWorker::RecordingStatus;

    Recorder(SignatureStrategy& signer, LedgerStore& store, const QString& serialNumber, char separator,
             const QString& rawHeaders);
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // A batch shares one set of syncs: at most this many transaction lines
    // are written together, and a batch closes once its lines reach this
    // many bytes.
    static constexpr int maxBatchRequests = 128;
    static constexpr int maxBatchBytes = 256 * 1024;
    // Records the requests from the first on, as many as the bounds let
    // share one batch (at least one), and returns the report of each, in
    // order, once the batch is written: the caller hands the rest over again.
    // The files end up as recording them one at a time would leave them.
    QList<TransactionReport> recordBatch(const QList<TransactionRequest>& requests);

    void initAccounter();
    void createNewCSV();
    // Raises the counters and returns the signed transaction line.
    QString createTransactionLine(const QString& rawTransactionLine, int taxableAmount);
    // The integrity line for these counters, or "BAD INTEGRITY" (logged) when
    // it would not be exactly 56 bytes.
    QString createIntegrityLine(int totalTaxable, int transactionNumber);

    // Why start-up did not leave the ledger ready to record: a directory
    // another writer holds, the first file that could not be used, with the
    // system's reason, or a serial number no integrity line can hold. Empty
    // when it did.
    QString startUpError() const { return startUpFailure; }
    int currentTransactionNumber() const { return transactionNumber; }
    int currentTotalTaxable() const { return totalTaxable; }

private:
    bool rejected(const QString& rawTransactionLine, int taxableAmount);

    // What ends the ledger once the last line was checked and, if need be,
    // repaired: an integrity line that a transaction line may replace, a
    // report with no integrity line after it, or a write that failed.
    enum class LedgerEnd { IntegrityLine, NoIntegrityLine, Unwritable };

    void keepFilesInPlace();
    void openOrStartLedger();
    bool filesOpen();
    void writeFileStart();
    void restartLedgerFile();
    bool lastLineVerified();
    LedgerEnd prepareLedgerEnd();

    // The batch being gathered: the reports not returned yet and, of those,
    // the transactions whose lines wait to be written in one go.
    struct Batch
    {
        bool endChecked = false; // the ledger ends with an integrity line the lines may replace
        QList<TransactionReport> reports;
        int firstUnwritten = 0; // index in reports of the first line waiting
        int unwrittenLines = 0;
        QByteArray lines;
        int numberBefore = 0; // the counters before the first line waiting
        int totalBefore = 0;
    };
    void admit(const TransactionRequest& request, Batch& batch);
    void addToBatch(const TransactionRequest& request, Batch& batch);
    void recordAlone(const TransactionRequest& request, LedgerEnd ledgerEnd, Batch& batch);
    void writeBatch(Batch& batch);

    bool writeIntegrityLine(const QString& line);
    bool writeIntegrityLine(const QString& line, const QByteArray& encodedLine);
    void logStartUpFailure(const QString& message, const QString& where);
    bool acquireLedger();
    bool countersInRange();
    void reconcileCounters();
    qint64 fullTransactionNumber(const LedgerFormat::IntegrityFields& shown);
    bool endShows(const LedgerFile::End& end, const LedgerFormat::IntegrityFields& shown);
    bool transactionLineShows(const QString& line, const LedgerFormat::IntegrityFields& shown, qint64& number);
    qint64 nearestToBackup(qint64 shown) const;
    bool ledgerAvailable();
    void checkIntegrityLineFits();

    SignatureStrategy& signer;
    LedgerStore& store;
    bool ledgerHeldLogged = false;
    bool startedUp = false;
    bool countersLoaded = false; // from the backup file, or 0 for a new one
    bool backupTrusted = true;   // a valid backup file, found at start-up
    bool countersReconciled = false;
    QString tornStartFile; // started here, and its header not written whole
    QString serialNumber;
    char separator;
    QString headerLine;
    int totalTaxable = 0;
    int transactionNumber = 0;
    QString lastIntegrityLineWritten; // genuine: composed here, and written
    bool integrityLinesFit = true;    // the serial number leaves every integrity line its 56 bytes
    QString startUpFailure;
};

} // namespace AccountingPrivate
