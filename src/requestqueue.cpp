// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "requestqueue.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <utility>

namespace AccountingPrivate {

RequestQueue::RequestQueue(QObject* context, const QString& ledgerState)
    : context(context)
    , state(ledgerState)
{
}

void RequestQueue::deliverTo(ListenerCheck listening, Delivery delivery)
{
    const std::lock_guard<std::mutex> lock(mutex);
    this->listening = std::move(listening);
    this->delivery = std::move(delivery);
}

void RequestQueue::handOver(const TransactionRequest& request)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        pending.enqueue(request);
        ++handedOver;
    }
    requestQueued.notify_one();
}

bool RequestQueue::takeBatch(QList<TransactionRequest>& batch, int maxRequests)
{
    batch.clear();
    std::unique_lock<std::mutex> lock(mutex);
    requestQueued.wait(lock, [this] { return stopping || !pending.isEmpty(); });
    while (!pending.isEmpty() && batch.size() < maxRequests)
        batch.append(pending.dequeue());
    return !batch.isEmpty();
}

// A report is posted to the owning thread only while someone listens for it,
// so that a host that never does accumulates nothing; nor while the queue
// stops, since the object it would reach is going. It is posted before its
// request counts as finished: once waitForFinished() returns, every report is
// waiting in the owning thread's event queue.
void RequestQueue::finish(const QList<TransactionReport>& reports, const QString& ledgerState)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        state = ledgerState;
        if (!stopping && listening && listening()) {
            for (const TransactionReport& report : reports)
                QMetaObject::invokeMethod(
                    context, [deliver = delivery, report] { deliver(report); }, Qt::QueuedConnection);
        }
        finished += quint64(reports.size());
    }
    requestFinished.notify_all();
}

bool RequestQueue::waitForFinished(int msecs)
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

void RequestQueue::stop()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    requestQueued.notify_one();
}

QString RequestQueue::ledgerState() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return state;
}

} // namespace AccountingPrivate
