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
struct LedgerState;
} // namespace AccountingPrivate

// Runs an AccounterWorker in a thread of its own. The worker is created, and
// starts the ledger up, in the constructing thread; then the thread starts.
// Requests go to the worker through a queue of this class's, from any
// thread, in the order they arrive; their reports come back to the thread
// that owns this object through its event loop, with the ledger's state
// after each. The worker thread runs no Qt event loop, so recording needs
// neither a QCoreApplication nor an event dispatcher, and the queue tells
// exactly how many requests are still to be recorded.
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
    // another writer, left it ready, as the owning thread last heard.
    ACCOUNTING_NO_EXPORT QString startUpError() const;
    // Where reports go: delivery is called in the owning thread, for each
    // request in call order, while listening says that someone listens;
    // stateChanged each time the state the owning thread sees changed
    // (given the state before). Reports are kept until someone listens.
    ACCOUNTING_NO_EXPORT void
    deliverReportsTo(std::function<bool()> listening,
                     std::function<void(const AccountingPrivate::TransactionReport& report)> delivery,
                     std::function<void(const AccountingPrivate::LedgerState& before)> stateChanged);
    // Someone started listening: the reports kept go out when the owning
    // thread's event loop runs next. Any thread.
    ACCOUNTING_NO_EXPORT void listenerConnected();
    // In the owning thread: the ledger's state as it last heard of it, and
    // the report being delivered (nullptr between deliveries).
    ACCOUNTING_NO_EXPORT const AccountingPrivate::LedgerState& ledgerState() const;
    ACCOUNTING_NO_EXPORT const AccountingPrivate::TransactionReport* reportBeingDelivered() const;

    // Sealing: the latest seal's tag, and what is called in the owning
    // thread with each new one while listening says that someone listens.
    ACCOUNTING_NO_EXPORT QString sealTag() const;
    ACCOUNTING_NO_EXPORT void deliverSealTagsTo(std::function<bool()> listening,
                                                std::function<void(const QString& tag)> delivery);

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
