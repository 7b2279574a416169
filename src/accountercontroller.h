// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "accounting_export.h"

#include "accounterworker.h"

#include <QObject>
#include <QQueue>
#include <QString>

#include <condition_variable>
#include <mutex>

class QThread;

// Runs the recording worker in a thread of its own: requests go to it
// through a queue of this class's, statuses come back to the owning thread
// as queued calls. The worker thread runs no Qt event loop, so recording
// needs neither a QCoreApplication nor an event dispatcher, and the queue
// tells exactly how many requests are still to be recorded.
class ACCOUNTING_EXPORT AccounterController : public QObject
{
    Q_OBJECT

public:
    AccounterController(const QString& csvDirectory, const QString& backupDirectory, const QString& serialNumber,
                        char separator, const QString& rawHeaders, QObject* parent);
    ~AccounterController() override;

    void recordTransaction(QString rawTransactionLine, int taxableAmount);
    // Whether every request handed over so far has finished, waiting at most
    // msecs (-1: no limit).
    bool waitForFinished(int msecs);
    // Empty when start-up, or the request that took the ledger over from
    // another writer, left it ready.
    QString startUpError() const;

Q_SIGNALS:
    void transactionRecordRequested(QString rawTransactionLine, int taxableAmount);

private Q_SLOTS:
    bool onTransactionRecorded(AccounterWorker::RecordingStatus status);

private:
    void enqueue(const QString& rawTransactionLine, int taxableAmount);
    void recordRequests();
    void finishRequest(AccounterWorker::RecordingStatus status);
    void deliver(AccounterWorker::RecordingStatus status, int transactionNumber, int totalTaxable);

    QThread* workerThread;
    AccounterWorker* worker;

    // std::mutex rather than QMutex: ThreadSanitizer sees its locking.
    mutable std::mutex mutex;
    QString startUpErrorText;
    std::condition_variable requestQueued;
    std::condition_variable requestFinished;
    QQueue<AccounterWorker::Request> pending;
    quint64 handedOver = 0;
    quint64 finished = 0;
    bool stopping = false;
};
