// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "accounter.h"

#include "accountercontroller.h"

#include <QMetaMethod>

namespace {
const QString libraryName = QStringLiteral("Accounting");
const QString libraryVersion = QStringLiteral("1.0.2");
const QString buildDate = QStringLiteral("Oct 19 2021");
} // namespace

Accounter::Accounter(const QString& csvDirectory, const QString& backupDirectory, const QString& serialNumber,
                     char separator, const QString& rawHeaders, QObject* parent)
    : QObject(parent)
{
    // For hosts that connect to transactionFinished() by signature across
    // threads; pointer-to-member connections register it themselves.
    qRegisterMetaType<Accounter::Status>("Accounter::Status");
    controller = new AccounterController(csvDirectory, backupDirectory, serialNumber, separator, rawHeaders, this);
}

// The controller goes first, while this object is still whole: it records
// what was handed over, and its thread may ask statusListened() until then.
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

bool Accounter::statusListened() const
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&Accounter::transactionFinished);
    return isSignalConnected(signal);
}
