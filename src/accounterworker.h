// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "accounting_export.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class FilesManager;
class SignatureStrategy;

namespace AccountingPrivate {
class Recorder;
struct Counters;
struct StartUpState;
struct TransactionReport;
struct TransactionRequest;
} // namespace AccountingPrivate

// Records transactions into the ledger. It owns the signer and the store it
// records with, and the two running counters; the constructor brings storage
// into a known state (backup file loaded or created, ledger file kept or
// started), in the constructing thread. Each recordTransaction() call then
// records one transaction, durably, and transactionRecorded() says how it
// went. An Accounter runs one in a thread of its own.
class ACCOUNTING_EXPORT AccounterWorker : public QObject
{
    Q_OBJECT

public:
    // The outcome of one request; the values are stable.
    enum RecordingStatus {
        Recorded = 0,          // the line was written whole and synced
        EmptyTransaction = 1,  // the raw line was empty; nothing was recorded
        WriteFailed = 2,       // no whole line of it is in the ledger
        Rejected = 3,          // refused before anything was written
        LedgerUnavailable = 4, // another writer holds the ledger: no file was touched
        OutcomeUnknown = 5,    // the line reached the file whole, but its sync failed
    };
    Q_ENUM(RecordingStatus)

    AccounterWorker(const QString& csvDirectory, const QString& backupDirectory, const QString& serialNumber,
                    char separator, const QString& rawHeaders, QObject* parent = nullptr);
    ~AccounterWorker() override;

    // Start-up, run by the constructor: loads or creates the backup file,
    // then keeps the newest ledger file when its header matches and starts a
    // new one otherwise.
    void initAccounter();
    // Starts the next ledger file: its header, then an integrity line with
    // the counters carried over.
    void createNewCSV();
    // Raises the counters and returns the signed transaction line.
    QString createTransactionLine(const QString& rawTransactionLine, int taxableAmount);
    // The integrity line for these counters, or "BAD INTEGRITY" (logged) when
    // it would not be exactly 56 bytes.
    QString createIntegrityLine(int totalTaxable, int transactionNumber);

    // Records the requests from the first on, as many as one batch takes (at
    // least one), emits transactionRecorded() for each once the batch is
    // written and returns their reports: the caller hands the rest over again.
    ACCOUNTING_NO_EXPORT QList<AccountingPrivate::TransactionReport>
    recordBatch(const QList<AccountingPrivate::TransactionRequest>& requests);
    // Empty when start-up (or the request that took the ledger over from
    // another writer) left the ledger ready; else why not.
    ACCOUNTING_NO_EXPORT QString startUpError() const;
    // The same with what kind of failure it is; and the ledger's counters,
    // the number last used and the total after it.
    ACCOUNTING_NO_EXPORT const AccountingPrivate::StartUpState& startUpState() const;
    ACCOUNTING_NO_EXPORT AccountingPrivate::Counters ledgerCounters() const;
    // Sealing: a seal when an epoch is due, the latest seal's tag (from any
    // thread), and what is called, in this worker's thread, with each new
    // one.
    ACCOUNTING_NO_EXPORT bool sealIfDue();
    ACCOUNTING_NO_EXPORT QString sealTag() const;
    ACCOUNTING_NO_EXPORT void setSealListener(std::function<void(const QString& tag)> listener);

public Q_SLOTS:
    // A batch of one.
    void recordTransaction(QString rawTransactionLine, int taxableAmount);

Q_SIGNALS:
    void transactionRecorded(AccounterWorker::RecordingStatus status);

private:
    SignatureStrategy* signatureStrategy;
    FilesManager* filesManager;
    AccountingPrivate::Recorder* d;
};
