// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "accountercontroller.h"

#include "accounter.h"

#include <QThread>

#include <chrono>

AccounterController::AccounterController(const QString& csvDirectory, const QString& backupDirectory,
                                         const QString& serialNumber, char separator, const QString& rawHeaders,
                                         QObject* parent)
    : QObject(parent)
    // Start-up file work happens here, in the constructing thread, before the
    // worker thread exists.
    , worker(new AccounterWorker(csvDirectory, backupDirectory, serialNumber, separator, rawHeaders))
    , startUpErrorText(worker->startUpError())
{
    workerThread = QThread::create([this] { recordRequests(); });
    workerThread->setParent(this);
    worker->moveToThread(workerThread);

    connect(this, &AccounterController::transactionRecordRequested, this, &AccounterController::enqueue,
            Qt::DirectConnection);
    connect(
        worker, &AccounterWorker::transactionRecorded, worker,
        [this](AccounterWorker::RecordingStatus status) { finishRequest(status); }, Qt::DirectConnection);

    workerThread->start();
}

// Every request queued before destruction began is a transaction the host
// has handed over: the worker thread records all of them before it ends, and
// deletes the worker, closing its files, before wait() returns.
AccounterController::~AccounterController()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    requestQueued.notify_one();
    workerThread->wait();
}

// cppcheck-suppress passedByValue ; the signature of the signal it emits
void AccounterController::recordTransaction(QString rawTransactionLine, int taxableAmount)
{
    Q_EMIT transactionRecordRequested(rawTransactionLine, taxableAmount);
}

void AccounterController::enqueue(const QString& rawTransactionLine, int taxableAmount)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        pending.enqueue({rawTransactionLine, taxableAmount});
        ++handedOver;
    }
    requestQueued.notify_one();
}

bool AccounterController::waitForFinished(int msecs)
{
    std::unique_lock<std::mutex> lock(mutex);
    const auto allFinished = [this] {
        return finished == handedOver;
    };
    if (msecs < 0) {
        requestFinished.wait(lock, allFinished);
        return true;
    }
    return requestFinished.wait_for(lock, std::chrono::milliseconds(msecs), allFinished);
}

QString AccounterController::startUpError() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return startUpErrorText;
}

// The worker thread's whole life, until the controller stops it and nothing
// is left: the requests already queued when the worker is free are recorded
// as one batch, in the order they were handed over. A lone request is a
// batch of one and is recorded at once; one that arrives while a batch is
// being written waits for the next.
void AccounterController::recordRequests()
{
    QList<AccounterWorker::Request> batch;
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex);
        requestQueued.wait(lock, [this] { return stopping || !pending.isEmpty(); });
        if (pending.isEmpty())
            break;
        batch.clear();
        while (!pending.isEmpty() && batch.size() < AccounterWorker::maxBatchRequests)
            batch.append(pending.dequeue());
        lock.unlock();
        worker->recordTransactions(batch);
    }
    delete worker;
    worker = nullptr;
}

// In the worker thread, right after the worker reported a request. A status
// is posted to the owning thread only while the host listens for it, so that
// a host that never does accumulates nothing; nor while the controller
// stops, since the Accounter it would reach is going. It is posted before the
// request counts as finished: once waitForFinished() returns, every status
// is waiting in the host's event queue.
void AccounterController::finishRequest(AccounterWorker::RecordingStatus status)
{
    const int numberGiven = worker->reportedTransactionNumber();
    const int total = worker->reportedTotalTaxable();
    const QString state = worker->startUpError();
    const auto* accounter = qobject_cast<const Accounter*>(parent());
    {
        const std::lock_guard<std::mutex> lock(mutex);
        startUpErrorText = state;
        if (!stopping && accounter && accounter->statusListened())
            QMetaObject::invokeMethod(
                this, [this, status, numberGiven, total] { deliver(status, numberGiven, total); },
                Qt::QueuedConnection);
        ++finished;
    }
    requestFinished.notify_all();
}

void AccounterController::deliver(AccounterWorker::RecordingStatus status, int transactionNumber, int totalTaxable)
{
    onTransactionRecorded(status);
    auto* accounter = qobject_cast<Accounter*>(parent());
    if (accounter)
        Q_EMIT accounter->transactionFinished(static_cast<Accounter::Status>(status), transactionNumber, totalTaxable);
}

bool AccounterController::onTransactionRecorded(AccounterWorker::RecordingStatus status)
{
    return status == AccounterWorker::Recorded;
}
