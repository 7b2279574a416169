// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "accounter.h"

#include "accountercontroller.h"
#include "requestqueue.h"

#include <QMetaMethod>
#include <QThread>

using AccountingPrivate::LedgerState;
using AccountingPrivate::RequestQueue;
using AccountingPrivate::StartUpError;
using AccountingPrivate::TransactionReport;

namespace {
// The version and the release's date are the project's (CMakeLists.txt).
const QString libraryName = QStringLiteral("Accounting");
// QStringLiteral pastes the u prefix onto its argument, so the build has to define both macros as
// quoted string literals; a bare 1.0.2 would not compile.
const QString libraryVersion = QStringLiteral(ACCOUNTING_VERSION_TEXT);
const QString buildDate = QStringLiteral(ACCOUNTING_RELEASE_DATE_TEXT);

// Every member but recordTransaction() and libVersion() belongs to the
// thread the Accounter lives in: the state it reads is published there.
void assertOwningThread(const QObject* accounter, const char* member)
{
    // Q_ASSERT_X expands to no check where assertions are compiled out, so a release build lets a
    // call from the wrong thread through unnoticed.
    Q_ASSERT_X(QThread::currentThread() == accounter->thread(), member,
               "called outside the thread the Accounter lives in (only recordTransaction() may be)");
    // With the assertion compiled out neither parameter is used, and these lines keep the compiler
    // quiet about it.
    Q_UNUSED(accounter)
    Q_UNUSED(member)
}

// The cast compiles for any value, so its meaning rests on the pairs asserted below: a value added
// to one enum needs its twin in the other and a new line there.
Accounter::Error errorOf(StartUpError error)
{
    return static_cast<Accounter::Error>(error);
}

// Each property's NOTIFY signal, emitted only for a value that changed.
void emitChanges(Accounter& accounter, const LedgerState& before, const LedgerState& now)
{
    const AccountingPrivate::StartUpState& was = before.startUp;
    const AccountingPrivate::StartUpState& is = now.startUp;
    // Readiness is not stored but follows from the error, so it flips only when None is entered or
    // left. From LedgerHeld to None both readyChanged(true) and errorChanged() go out; from
    // NotWritable to NoSpace only errorChanged() does.
    if ((was.error == StartUpError::None) != (is.error == StartUpError::None))
        Q_EMIT accounter.readyChanged(is.error == StartUpError::None);
    if (was.error != is.error)
        Q_EMIT accounter.errorChanged(errorOf(is.error));
    // Compared apart from the error kind, since the text can name another file or reason while the
    // kind stays the same.
    if (was.errorString != is.errorString)
        Q_EMIT accounter.errorStringChanged(is.errorString);
    if (before.counters.transactionNumber != now.counters.transactionNumber)
        Q_EMIT accounter.transactionNumberChanged(now.counters.transactionNumber);
    if (before.counters.totalTaxable != now.counters.totalTaxable)
        Q_EMIT accounter.totalTaxableChanged(now.counters.totalTaxable);
    if (was.holderProcessId != is.holderProcessId)
        Q_EMIT accounter.holderProcessIdChanged(is.holderProcessId);
}
} // namespace

static_assert(int(Accounter::NoError) == int(StartUpError::None)
                  && int(Accounter::LedgerHeldError) == int(StartUpError::LedgerHeld)
                  && int(Accounter::DirectoryMissingError) == int(StartUpError::DirectoryMissing)
                  && int(Accounter::NotWritableError) == int(StartUpError::NotWritable)
                  && int(Accounter::NoSpaceError) == int(StartUpError::NoSpace)
                  && int(Accounter::SerialNumberTooLongError) == int(StartUpError::SerialNumberTooLong)
                  && int(Accounter::NotARegularFileError) == int(StartUpError::NotARegularFile)
                  && int(Accounter::ErrorLogUnusableError) == int(StartUpError::ErrorLogUnusable)
                  && int(Accounter::OtherError) == int(StartUpError::Other),
              "a start-up error keeps its value from the engine to the host");
// The public header spells the number out instead of including the queue's header, so the two
// constants have to be changed together.
static_assert(Accounter::maxKeptStatuses == RequestQueue::maxKeptReports, "the documented bound is the queue's");

Accounter::Accounter(const QString& csvDirectory, const QString& backupDirectory, const QString& serialNumber,
                     char separator, const QString& rawHeaders, QObject* parent)
    : QObject(parent)
{
    // For hosts that connect to transactionFinished() by signature across
    // threads; pointer-to-member connections register it themselves.
    qRegisterMetaType<Accounter::Status>("Accounter::Status");
    // errorChanged() carries this type, so a queued connection made by signature needs it
    // registered as well.
    qRegisterMetaType<Accounter::Error>("Accounter::Error");
    // Assigned before the callbacks below are installed, because the one that reports state
    // changes reads the new state through this pointer. Until then it is null, which
    // connectNotify() allows for.
    controller = new AccounterController(csvDirectory, backupDirectory, serialNumber, separator, rawHeaders, this);
    static_assert(int(Recorded) == int(AccounterWorker::Recorded)
                      && int(EmptyTransaction) == int(AccounterWorker::EmptyTransaction)
                      && int(WriteFailed) == int(AccounterWorker::WriteFailed)
                      && int(Rejected) == int(AccounterWorker::Rejected)
                      && int(LedgerUnavailable) == int(AccounterWorker::LedgerUnavailable)
                      && int(OutcomeUnknown) == int(AccounterWorker::OutcomeUnknown),
                  "a status keeps its value from the worker to the host");
    // Statuses are delivered only while something is connected to
    // transactionFinished(); until then they are kept (connectNotify()).
    controller->deliverReportsTo(
        [this] { return isSignalConnected(QMetaMethod::fromSignal(&Accounter::transactionFinished)); },
        [this](const TransactionReport& report) {
            // The cast relies on the assertion above that both status enums share their values.
            Q_EMIT transactionFinished(static_cast<Status>(report.status), report.transactionNumber,
                                       report.totalTaxable);
        },
        [this](const LedgerState& before) { emitChanges(*this, before, controller->ledgerState()); });
    // Tags have their own pair of callbacks, one asking for a listener and one emitting, because
    // the tag is no part of the LedgerState that emitChanges() compares.
    controller->deliverSealTagsTo(
        [this] { return isSignalConnected(QMetaMethod::fromSignal(&Accounter::sealTagChanged)); },
        [this](const QString& tag) { Q_EMIT sealTagChanged(tag); });
}

// The controller goes first, while this object is still whole: it records
// what was handed over, and its thread may ask whether anyone listens until
// then.
Accounter::~Accounter()
{
    assertOwningThread(this, "Accounter::~Accounter()");
    // The callbacks installed by the constructor capture this object, so none of them may run once
    // this body has ended.
    delete controller;
}

void Accounter::recordTransaction(const QString& rawTransactionLine, int taxableAmount)
{
    // No thread assertion here, as any thread may call. Only the controller pointer is read, and
    // it stays the same from the constructor's end until destruction.
    controller->recordTransaction(rawTransactionLine, taxableAmount);
}

bool Accounter::waitForFinished(int msecs)
{
    assertOwningThread(this, "Accounter::waitForFinished()");
    // The thread blocked here is the one that delivers statuses, so even after true the getters
    // show the old values until its event loop has run.
    return controller->waitForFinished(msecs);
}

bool Accounter::isReady() const
{
    assertOwningThread(this, "Accounter::isReady()");
    // The same test as in emitChanges(), so the getter and readyChanged() cannot disagree on what
    // ready means.
    return controller->ledgerState().startUp.error == StartUpError::None;
}

Accounter::Error Accounter::error() const
{
    assertOwningThread(this, "Accounter::error()");
    return errorOf(controller->ledgerState().startUp.error);
}

QString Accounter::errorString() const
{
    assertOwningThread(this, "Accounter::errorString()");
    return controller->ledgerState().startUp.errorString;
}

int Accounter::transactionNumber() const
{
    assertOwningThread(this, "Accounter::transactionNumber()");
    // This is the state as last delivered, not as last requested: with the ledger at 7 and three
    // sales whose statuses still wait, it returns 7.
    return controller->ledgerState().counters.transactionNumber;
}

int Accounter::totalTaxable() const
{
    assertOwningThread(this, "Accounter::totalTaxable()");
    // Comes from the same counters as transactionNumber(), so the two read one after the other in
    // a slot describe the same point in the ledger.
    return controller->ledgerState().counters.totalTaxable;
}

qint64 Accounter::holderProcessId() const
{
    assertOwningThread(this, "Accounter::holderProcessId()");
    return controller->ledgerState().startUp.holderProcessId;
}

QString Accounter::failureReason() const
{
    assertOwningThread(this, "Accounter::failureReason()");
    // The pointer is null unless a status is being delivered, hence the test before it is used.
    // The text is returned by value, so a host may keep it after its slot returns.
    const TransactionReport* report = controller->reportBeingDelivered();
    return report ? report->failure.text : QString();
}

int Accounter::failureError() const
{
    assertOwningThread(this, "Accounter::failureError()");
    const TransactionReport* report = controller->reportBeingDelivered();
    // 0 also stands for a refusal by the library itself; a slot tells that from success by its
    // status or by a non-empty failureReason().
    return report ? report->failure.systemError : 0;
}

QString Accounter::sealTag() const
{
    assertOwningThread(this, "Accounter::sealTag()");
    // Kept by the controller outside ledgerState(), so a change is announced through the callbacks
    // of deliverSealTagsTo() and not by emitChanges().
    return controller->sealTag();
}

QString Accounter::libVersion()
{
    // Version 1.0.2 with the date Oct 19 2021 gives "Accounting v1.0.2 [Oct 19 2021]".
    return libraryName + QStringLiteral(" v") + libraryVersion + QStringLiteral(" [") + buildDate + QStringLiteral("]");
}

// Called in the thread that connects, which may be any.
void Accounter::connectNotify(const QMetaMethod& signal)
{
    QObject::connectNotify(signal);
    // The controller is still null if a connection is made while the constructor is creating it.
    // Connections to other signals must not release the kept statuses, as nobody would receive
    // them.
    if (controller && signal == QMetaMethod::fromSignal(&Accounter::transactionFinished))
        controller->listenerConnected();
}
