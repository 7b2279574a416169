// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "accountercontroller.h"

#include "recorder.h"
#include "requestqueue.h"

#include <QThread>

#include <utility>

using AccountingPrivate::LedgerState;
using AccountingPrivate::Recorder;
using AccountingPrivate::RequestQueue;
using AccountingPrivate::TransactionReport;
using AccountingPrivate::TransactionRequest;

AccounterController::AccounterController(const QString& csvDirectory, const QString& backupDirectory,
                                         const QString& serialNumber, char separator, const QString& rawHeaders,
                                         QObject* parent)
    : QObject(parent)
    // Start-up file work happens here, in the constructing thread, before the
    // worker thread exists.
    , worker(new AccounterWorker(csvDirectory, backupDirectory, serialNumber, separator, rawHeaders))
    , queue(new RequestQueue(this, LedgerState{worker->startUpState(), worker->ledgerCounters()}))
{
    workerThread = QThread::create([this] { recordRequests(); });
    workerThread->setParent(this);
    worker->moveToThread(workerThread);

    connect(this, &AccounterController::transactionRecordRequested, this, &AccounterController::handOver,
            Qt::DirectConnection);
    // Called in the worker thread as each report is made; the reports reach
    // the owning thread through the queue.
    connect(worker, &AccounterWorker::transactionRecorded, this, &AccounterController::onTransactionRecorded,
            Qt::DirectConnection);

    workerThread->start();
}

// Every request queued before destruction began is a transaction the host
// has handed over: the worker thread records all of them before it ends, and
// deletes the worker, closing its files, before wait() returns.
AccounterController::~AccounterController()
{
    queue->stop();
    workerThread->wait();
    delete queue;
}

// Any thread: the signal's direct connection hands the request over in the
// calling thread, under the queue's mutex.
// cppcheck-suppress passedByValue ; the signature of the signal it emits
void AccounterController::recordTransaction(QString rawTransactionLine, int taxableAmount)
{
    Q_EMIT transactionRecordRequested(rawTransactionLine, taxableAmount);
}

void AccounterController::handOver(const QString& rawTransactionLine, int taxableAmount)
{
    queue->handOver({rawTransactionLine, taxableAmount});
}

bool AccounterController::waitForFinished(int msecs)
{
    return queue->waitForFinished(msecs);
}

QString AccounterController::startUpError() const
{
    return queue->publishedState().startUp.errorString;
}

void AccounterController::deliverReportsTo(std::function<bool()> listening,
                                           std::function<void(const TransactionReport& report)> delivery,
                                           std::function<void(const LedgerState& before)> stateChanged)
{
    queue->deliverTo(std::move(listening), std::move(delivery), std::move(stateChanged));
}

void AccounterController::listenerConnected()
{
    queue->listenerConnected();
}

const LedgerState& AccounterController::ledgerState() const
{
    return queue->publishedState();
}

const TransactionReport* AccounterController::reportBeingDelivered() const
{
    return queue->reportBeingDelivered();
}

QString AccounterController::sealTag() const
{
    return worker->sealTag();
}

// Posted to the owning thread; the tag reaches the host behind the statuses
// of the batch it seals.
void AccounterController::deliverSealTagsTo(std::function<bool()> listening,
                                            std::function<void(const QString& tag)> delivery)
{
    worker->setSealListener(
        [this, listening = std::move(listening), delivery = std::move(delivery)](const QString& tag) {
            if (listening())
                QMetaObject::invokeMethod(
                    this, [delivery, tag] { delivery(tag); }, Qt::QueuedConnection);
        });
}

// The worker thread's whole life, until the controller stops it and nothing
// is left: the requests already queued when the worker is free are recorded
// as one batch, in the order they were handed over. A lone request is a
// batch of one and is recorded at once; one that arrives while a batch is
// being written waits for the next.
void AccounterController::recordRequests()
{
    QList<TransactionRequest> requests;
    while (queue->takeBatch(requests, Recorder::maxBatchRequests)) {
        while (!requests.isEmpty()) {
            const QList<TransactionReport> reports = worker->recordBatch(requests);
            queue->finish(reports, worker->startUpState());
            requests.erase(requests.begin(), requests.begin() + reports.size());
            // Once the batch's requests are answered: no sale waits for a seal.
            worker->sealIfDue();
        }
    }
    delete worker;
    worker = nullptr;
}

bool AccounterController::onTransactionRecorded(AccounterWorker::RecordingStatus status)
{
    return status == AccounterWorker::Recorded;
}
