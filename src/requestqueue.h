// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "recorder.h"

#include <QList>
#include <QQueue>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>

class QObject;

namespace AccountingPrivate {

// The hand-over between the thread that owns an Accounter and its worker
// thread: requests one way, in call order; the reports of how they went the
// other way, posted to the owning thread's event loop. It also carries the
// ledger's state as the worker last saw it, for the owning thread to read.
class RequestQueue
{
public:
    // Whether anyone listens for reports (asked in the worker thread), and
    // what delivers one (called in the owning thread).
    using ListenerCheck = std::function<bool()>;
    using Delivery = std::function<void(const TransactionReport& report)>;

    // context lives in the owning thread: reports are posted to it.
    RequestQueue(QObject* context, const QString& ledgerState);
    RequestQueue(const RequestQueue&) = delete;
    RequestQueue& operator=(const RequestQueue&) = delete;

    void deliverTo(ListenerCheck listening, Delivery delivery);

    void handOver(const TransactionRequest& request);
    // Blocks until a request is waiting or the queue stops, then takes as
    // many as one batch may hold. False once the queue stopped and nothing
    // is left.
    bool takeBatch(QList<TransactionRequest>& batch, int maxRequests);
    // The reports of the requests last taken, in order, and the ledger's
    // state after them.
    void finish(const QList<TransactionReport>& reports, const QString& ledgerState);
    // Whether every request handed over so far has finished, waiting at most
    // msecs (-1: no limit).
    bool waitForFinished(int msecs);
    // The worker takes what is still waiting, then stops; reports are no
    // longer delivered.
    void stop();

    QString ledgerState() const;

private:
    QObject* const context;
    mutable std::mutex mutex;
    std::condition_variable requestQueued;
    std::condition_variable requestFinished;
    QQueue<TransactionRequest> pending;
    quint64 handedOver = 0;
    quint64 finished = 0;
    bool stopping = false;
    QString state;
    ListenerCheck listening;
    Delivery delivery;
};

} // namespace AccountingPrivate
