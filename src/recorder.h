// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "accounterworker.h"
#include "ledgerlines.h"
#include "ledgerstartup.h"
#include "ledgerstore.h"
#include "sealer.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>

#include <utility>

class SignatureStrategy;

namespace AccountingPrivate {

// One call of Accounter::recordTransaction(), as the worker receives it.
struct TransactionRequest
{
    QString rawTransactionLine;
    int taxableAmount = 0;
};

// How a request went: its status, the number the sale was given (0 when it
// got none) and the running total after it; why it was not recorded (empty
// for Recorded); and the ledger's counters after it, which the next sale
// follows on from.
struct TransactionReport
{
    AccounterWorker::RecordingStatus status = AccounterWorker::Recorded;
    int transactionNumber = 0;
    int totalTaxable = 0;
    Failure failure;
    Counters ledger;
};

// The recording engine behind AccounterWorker: it checks each request,
// gathers the ones that may share one set of syncs into a batch, and writes
// the batch through the store, the backup file first. It owns the two running
// counters; LedgerStartUp brings the storage into a known state at
// construction and keeps it there before each batch.
class Recorder
{
public:
    using RecordingStatus = AccounterWorker::RecordingStatus;

    // Starts the ledger up, in the constructing thread.
    Recorder(SignatureStrategy& signer, LedgerStore& store, const QString& serialNumber, char separator,
             const QString& rawHeaders);
    // Writes the shutdown seal when the ledger is sealed.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // A batch shares one set of syncs: at most this many transaction lines
    // are written together, and a batch closes once its lines reach this
    // many bytes.
    static constexpr int maxBatchRequests = 128;
    static constexpr int maxBatchBytes = 256 * 1024;
    // A burst of requests reaches the worker one by one, a few microseconds
    // apart, and the worker is often awake before the second: it then
    // waits for more while the queue still grows, that is while the last
    // request came in less than batchGatherQuiet ago, and for at most
    // batchGatherLimit in all, so that the burst shares one batch and one
    // set of syncs. A lone request waits no longer than batchGatherQuiet
    // after it came in, and one the worker finds queued for longer, alone
    // or at the end of a burst, not at all.
    static constexpr std::chrono::microseconds batchGatherQuiet{5};
    static constexpr std::chrono::microseconds batchGatherLimit{50};
    // Records the requests from the first on, as many as the bounds let
    // share one batch (at least one), and returns the report of each, in
    // order, once the batch is written: the caller hands the rest over again.
    // The files end up as recording them one at a time would leave them.
    QList<TransactionReport> recordBatch(const QList<TransactionRequest>& requests);

    // The worker's own steps, as it was released with them.
    void initAccounter() { startUp.initAccounter(); }
    void createNewCSV() { startUp.createNewCSV(); }
    // Raises the counters and returns the signed transaction line.
    QString createTransactionLine(const QString& rawTransactionLine, int taxableAmount);
    // The integrity line for these counters, or "BAD INTEGRITY" (logged) when
    // it would not be exactly 56 bytes.
    QString createIntegrityLine(int totalTaxable, int transactionNumber) const
    {
        return lines.integrityLine(totalTaxable, transactionNumber);
    }

    // Why start-up did not leave the ledger ready to record: a directory
    // another writer holds, the first file that could not be used, with the
    // system's reason, or a serial number no integrity line can hold. Empty
    // when it did.
    QString startUpError() const { return startUp.startUpError(); }
    const StartUpState& startUpState() const { return startUp.state(); }
    // The number last used and the total after it.
    Counters ledgerCounters() const { return counters; }

    // Sealing (Sealer): a seal once an epoch is due, called after a batch's
    // requests were answered, so that no sale waits for it; true when one
    // was written. The latest seal's tag, from any thread, and who hears of
    // each new one.
    bool sealIfDue() { return sealer.sealIfDue(counters); }
    QString sealTag() const { return sealer.latestTag(); }
    void setSealListener(Sealer::Listener listener) { sealer.setListener(std::move(listener)); }

private:
    // The batch being gathered: the reports not returned yet and, of those,
    // the transactions whose lines wait to be written in one go.
    struct Batch
    {
        bool endChecked = false; // the ledger ends with an integrity line the lines may replace
        QList<TransactionReport> reports;
        int firstUnwritten = 0; // index in reports of the first line waiting
        int unwrittenLines = 0;
        QByteArray lines;
        Counters before; // the counters before the first line waiting
    };
    void admit(const TransactionRequest& request, Batch& batch);
    bool rejected(const QString& rawTransactionLine, int taxableAmount, Failure& refusal);
    Failure writeFailure(const Failure& failure) const;
    void warnNearCap(const QString& where);
    void addToBatch(const TransactionRequest& request, Batch& batch);
    void writeBatch(Batch& batch);
    void settle(Batch& batch, const LedgerStore::LinesWritten& written);
    void recordAlone(const TransactionRequest& request, LedgerStartUp::End ledgerEnd, Batch& batch);

    LedgerStore& store;
    const LedgerLines lines;
    Counters counters;
    LedgerStartUp startUp;
    Sealer sealer;
    bool capWarned = false;
};

} // namespace AccountingPrivate
