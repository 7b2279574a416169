// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "accounterworker.h"
#include "accounting_export.h"

#include <QObject>
#include <QString>

#include <functional>

class QThread;

namespace AccountingPrivate {
class RequestQueue;
} // namespace AccountingPrivate

// Runs an AccounterWorker in a thread of its own. The worker is created, and
// starts the ledger up, in the constructing thread; then the thread starts.
// Requests go to the worker through a queue of this class's, in call order;
// their reports come back to the thread that owns this object as queued
// calls. The worker thread runs no Qt event loop, so recording needs neither
// a QCoreApplication nor an event dispatcher, and the queue tells exactly
// how many requests are still to be recorded.
class ACCOUNTING_EXPORT AccounterController : public QObject
{
    Q_OBJECT

public:
    AccounterController(const QString& csvDirectory, const QString& backupDirectory, const QString& serialNumber,
                        char separator, const QString& rawHeaders, QObject* parent);
    // Records every request handed over, then stops the thread, which
    // deletes the worker and closes its files before this returns.
    ~AccounterController() override;

    void recordTransaction(QString rawTransactionLine, int taxableAmount);

    // Whether every request handed over so far has finished, waiting at most
    // msecs (-1: no limit).
    ACCOUNTING_NO_EXPORT bool waitForFinished(int msecs);
    // Empty when start-up, or the request that took the ledger over from
    // another writer, left it ready.
    ACCOUNTING_NO_EXPORT QString startUpError() const;
    // Where reports go: delivery is called in the owning thread, for each
    // request in call order, while listening says that someone listens.
    ACCOUNTING_NO_EXPORT void deliverReportsTo(
        std::function<bool()> listening,
        std::function<void(AccounterWorker::RecordingStatus status, int transactionNumber, int totalTaxable)> delivery);

Q_SIGNALS:
    void transactionRecordRequested(QString rawTransactionLine, int taxableAmount);

private Q_SLOTS:
    bool onTransactionRecorded(AccounterWorker::RecordingStatus status);

private:
    ACCOUNTING_NO_EXPORT void handOver(const QString& rawTransactionLine, int taxableAmount);
    ACCOUNTING_NO_EXPORT void recordRequests();

    QThread* workerThread;
    AccounterWorker* worker;
    AccountingPrivate::RequestQueue* queue;
};
