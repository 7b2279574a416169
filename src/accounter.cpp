// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "accounter.h"

#include "accountercontroller.h"

#include <QMetaMethod>

namespace {
// The version and the release's date are the project's (CMakeLists.txt).
const QString libraryName = QStringLiteral("Accounting");
const QString libraryVersion = QStringLiteral(ACCOUNTING_VERSION_TEXT);
const QString buildDate = QStringLiteral(ACCOUNTING_RELEASE_DATE_TEXT);
} // namespace

Accounter::Accounter(const QString& csvDirectory, const QString& backupDirectory, const QString& serialNumber,
                     char separator, const QString& rawHeaders, QObject* parent)
    : QObject(parent)
{
    // For hosts that connect to transactionFinished() by signature across
    // threads; pointer-to-member connections register it themselves.
    qRegisterMetaType<Accounter::Status>("Accounter::Status");
    controller = new AccounterController(csvDirectory, backupDirectory, serialNumber, separator, rawHeaders, this);
    static_assert(int(Recorded) == int(AccounterWorker::Recorded)
                      && int(EmptyTransaction) == int(AccounterWorker::EmptyTransaction)
                      && int(WriteFailed) == int(AccounterWorker::WriteFailed)
                      && int(Rejected) == int(AccounterWorker::Rejected)
                      && int(LedgerUnavailable) == int(AccounterWorker::LedgerUnavailable)
                      && int(OutcomeUnknown) == int(AccounterWorker::OutcomeUnknown),
                  "a status keeps its value from the worker to the host");
    // Statuses are posted only while something is connected to
    // transactionFinished(), so that a host that never connects accumulates
    // nothing.
    controller->deliverReportsTo(
        [this] { return isSignalConnected(QMetaMethod::fromSignal(&Accounter::transactionFinished)); },
        [this](AccounterWorker::RecordingStatus status, int transactionNumber, int totalTaxable) {
            Q_EMIT transactionFinished(static_cast<Status>(status), transactionNumber, totalTaxable);
        });
}

// The controller goes first, while this object is still whole: it records
// what was handed over, and its thread may ask whether anyone listens until
// then.
Accounter::~Accounter()
{
    delete controller;
}

void Accounter::recordTransaction(const QString& rawTransactionLine, int taxableAmount)
{
    controller->recordTransaction(rawTransactionLine, taxableAmount);
}

bool Accounter::waitForFinished(int msecs)
{
    return controller->waitForFinished(msecs);
}

bool Accounter::isReady() const
{
    return controller->startUpError().isEmpty();
}

QString Accounter::errorString() const
{
    return controller->startUpError();
}

QString Accounter::libVersion()
{
    return libraryName + QStringLiteral(" v") + libraryVersion + QStringLiteral(" [") + buildDate + QStringLiteral("]");
}
