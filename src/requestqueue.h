// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "recorder.h"

#include <QList>
#include <QQueue>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class QObject;

namespace AccountingPrivate {

// The ledger as a host sees it: the start-up state and the counters.
struct LedgerState
{
    StartUpState startUp;
    Counters counters;
};

// The hand-over between the thread that owns an Accounter and its worker
// thread: requests one way, from any thread, in the order they arrive; the
// reports of how they went the other way, in the same order, to the owning
// thread's event loop. There the ledger's state that goes with each report
// is published as the report is delivered.
//
// Reports wait in the queue until the owning thread delivers them, and it
// delivers them only while someone listens: a host that connects late gets
// every report made since construction, up to maxKeptReports of them (past
// that the oldest are dropped, and Qt's warning says so once). The state is
// published whether or not anyone listens.
class RequestQueue
{
public:
    // Whether anyone listens for reports (asked in either thread); what
    // delivers one, and what is told that the published state changed
    // (both called in the owning thread).
    using ListenerCheck = std::function<bool()>;
    using Delivery = std::function<void(const TransactionReport& report)>;
    using StateChange = std::function<void(const LedgerState& before)>;

    static constexpr int maxKeptReports = 4096;

    // context lives in the owning thread: deliveries are posted to it.
    RequestQueue(QObject* context, const LedgerState& state);
    RequestQueue(const RequestQueue&) = delete;
    RequestQueue& operator=(const RequestQueue&) = delete;

    // In the owning thread, before the first request, once.
    void deliverTo(ListenerCheck listening, Delivery delivery, StateChange stateChanged);

    void handOver(const TransactionRequest& request);
    // Blocks until a request is waiting or the queue stops, then takes as
    // many as one batch may hold. False once the queue stopped and nothing
    // is left.
    bool takeBatch(QList<TransactionRequest>& batch, int maxRequests);
    // The reports of the requests last taken, in order, and the start-up
    // state after them.
    void finish(const QList<TransactionReport>& reports, const StartUpState& startUp);
    // Whether every request handed over so far has finished, waiting at most
    // msecs (-1: no limit).
    bool waitForFinished(int msecs);
    // The worker takes what is still waiting, then stops; reports are no
    // longer delivered.
    void stop();
    // Someone started listening (in any thread): the reports kept until now
    // are delivered when the owning thread's event loop runs next.
    void listenerConnected();

    // In the owning thread: the state as last published, and the report
    // being delivered (nullptr between deliveries).
    const LedgerState& publishedState() const { return published; }
    const TransactionReport* reportBeingDelivered() const { return delivering; }

private:
    struct Outgoing
    {
        TransactionReport report;
        StartUpState startUp;
        quint64 sequence = 0;
    };
    void gatherBurstLocked(std::unique_lock<std::mutex>& lock, int maxRequests);
    void postDeliveryLocked();
    void dropOldestLocked();
    void deliverPending();
    bool takeNext(Outgoing& next, bool& stateOnly);
    void publish(const Outgoing& outgoing);

    QObject* const context;
    mutable std::mutex mutex;
    std::condition_variable requestQueued;
    std::condition_variable requestFinished;
    QQueue<TransactionRequest> pending;
    quint64 handedOver = 0;
    // When the latest request was handed over (steady clock, nanoseconds),
    // for a worker that waits for the rest of a burst without the mutex.
    std::atomic<qint64> lastArrival{0};
    quint64 finished = 0;
    bool stopping = false;
    // Set once, before the first request.
    ListenerCheck listening;
    Delivery delivery;
    StateChange stateChanged;
    // Reports not delivered yet, oldest first.
    std::deque<Outgoing> outbox;
    quint64 reportsMade = 0;
    bool deliveryPosted = false;
    bool droppedWarned = false;
    // The owning thread's.
    LedgerState published;
    quint64 publishedSequence = 0;
    const TransactionReport* delivering = nullptr;
    bool inDelivery = false;
};

} // namespace AccountingPrivate
