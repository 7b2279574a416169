// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "requestqueue.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace AccountingPrivate {

RequestQueue::RequestQueue(QObject* context, const LedgerState& state)
    : context(context)
    , published(state)
{
}

// Set before the worker is handed its first request, and never again: the
// mutex that hands a request over makes them visible to the worker thread,
// which reads them without it.
void RequestQueue::deliverTo(ListenerCheck listening, Delivery delivery, StateChange stateChanged)
{
    const std::lock_guard<std::mutex> lock(mutex);
    this->listening = std::move(listening);
    this->delivery = std::move(delivery);
    this->stateChanged = std::move(stateChanged);
}

namespace {
using Clock = std::chrono::steady_clock;

qint64 nanosecondsNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}
} // namespace

void RequestQueue::handOver(const TransactionRequest& request)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        pending.enqueue(request);
        ++handedOver;
        lastArrival.store(nanosecondsNow(), std::memory_order_relaxed);
    }
    requestQueued.notify_one();
}

// The rest of a burst (Recorder::batchGatherQuiet): the wait is a spin, not
// a sleep, since a timed sleep of a few microseconds lasts as long as the
// kernel's timer slack, tens of them.
void RequestQueue::gatherBurstLocked(std::unique_lock<std::mutex>& lock, int maxRequests)
{
    const qint64 quiet = std::chrono::nanoseconds(Recorder::batchGatherQuiet).count();
    const qint64 limit = nanosecondsNow() + std::chrono::nanoseconds(Recorder::batchGatherLimit).count();
    while (!stopping && pending.size() < maxRequests) {
        const qint64 last = lastArrival.load(std::memory_order_relaxed);
        const qint64 until = std::min(last + quiet, limit);
        if (nanosecondsNow() >= until)
            return;
        lock.unlock();
        while (nanosecondsNow() < until && lastArrival.load(std::memory_order_relaxed) == last)
            std::this_thread::yield();
        lock.lock();
    }
}

bool RequestQueue::takeBatch(QList<TransactionRequest>& batch, int maxRequests)
{
    batch.clear();
    std::unique_lock<std::mutex> lock(mutex);
    requestQueued.wait(lock, [this] { return stopping || !pending.isEmpty(); });
    gatherBurstLocked(lock, maxRequests);
    while (!pending.isEmpty() && batch.size() < maxRequests)
        batch.append(pending.dequeue());
    return !batch.isEmpty();
}

// The reports wait for the owning thread, which is woken once for however
// many wait; none is kept while the queue stops, since the object they would
// reach is going. They wait before their requests count as finished: once
// waitForFinished() returns, every report is there to be delivered when the
// owning thread's event loop runs. Whether anyone listens is asked outside
// the mutex, which no code of Qt's may wait on.
void RequestQueue::finish(const QList<TransactionReport>& reports, const StartUpState& startUp)
{
    const bool heard = listening && listening();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!stopping) {
            for (const TransactionReport& report : reports)
                outbox.push_back({report, startUp, ++reportsMade});
            if (!heard)
                dropOldestLocked();
            postDeliveryLocked();
        }
        finished += quint64(reports.size());
    }
    requestFinished.notify_all();
}

// With nobody listening, the reports would wait for ever in a host that
// never connects: past the bound, the oldest go, and Qt's warning says so
// once. A listener's reports are never dropped.
void RequestQueue::dropOldestLocked()
{
    if (outbox.size() <= size_t(maxKeptReports))
        return;
    while (outbox.size() > size_t(maxKeptReports))
        outbox.pop_front();
    if (!droppedWarned) {
        droppedWarned = true;
        qWarning("Accounter: %d statuses wait for a connection to transactionFinished(); from now on the oldest "
                 "is dropped for each new one",
                 maxKeptReports);
    }
}

void RequestQueue::postDeliveryLocked()
{
    if (deliveryPosted || !delivery)
        return;
    deliveryPosted = true;
    QMetaObject::invokeMethod(
        context, [this] { deliverPending(); }, Qt::QueuedConnection);
}

void RequestQueue::listenerConnected()
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (!stopping && !outbox.empty())
        postDeliveryLocked();
}

// In the owning thread. The state that goes with a report is published
// before the report is delivered, and only when it is newer than what is
// published already: reports kept for a late listener carry states that are
// older. Without a listener, the newest state is published and the reports
// stay. A slot may destroy the Accounter, or run the event loop, which comes
// back here: the delivery under way then delivers what arrived meanwhile,
// in order.
void RequestQueue::deliverPending()
{
    if (inDelivery)
        return;
    const QPointer<QObject> alive(context);
    inDelivery = true;
    Outgoing next;
    bool stateOnly = false;
    while (takeNext(next, stateOnly)) {
        if (next.sequence > publishedSequence) {
            publish(next);
            if (!alive)
                return;
        }
        if (stateOnly)
            break;
        delivering = &next.report;
        delivery(next.report);
        if (!alive)
            return;
        delivering = nullptr;
    }
    inDelivery = false;
}

// The next report to deliver, or, with nobody listening, the newest one for
// its state alone (stateOnly). False when there is neither.
bool RequestQueue::takeNext(Outgoing& next, bool& stateOnly)
{
    const bool heard = listening();
    const std::lock_guard<std::mutex> lock(mutex);
    deliveryPosted = false;
    if (outbox.empty())
        return false;
    stateOnly = !heard;
    if (stateOnly) {
        next = outbox.back();
        return next.sequence > publishedSequence;
    }
    next = std::move(outbox.front());
    outbox.pop_front();
    return true;
}

void RequestQueue::publish(const Outgoing& outgoing)
{
    const LedgerState before = published;
    published = {outgoing.startUp, outgoing.report.ledger};
    publishedSequence = outgoing.sequence;
    stateChanged(before);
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

} // namespace AccountingPrivate
