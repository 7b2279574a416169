// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "accounterworker.h"

#include "filesmanager.h"
#include "ledgerformat.h"
#include "recorder.h"
#include "signaturestrategy1.h"

#include <QMetaType>

#include <utility>

using AccountingPrivate::LedgerFormat;
using AccountingPrivate::Recorder;
using AccountingPrivate::TransactionReport;
using AccountingPrivate::TransactionRequest;

// Passes ledger work on to a Recorder and turns the reports that come back into Qt signals. The
// signer and the file store are built first, because the Recorder is constructed from both.
// Requests go through recordBatch(), whose caller asks for a seal separately; the single-request
// slot does both steps itself.
AccounterWorker::AccounterWorker(const QString& csvDirectory, const QString& backupDirectory,
                                 const QString& serialNumber, char separator, const QString& rawHeaders,
                                 QObject* parent)
    : QObject(parent)
    , signatureStrategy(new SignatureStrategy1)
    , filesManager(new FilesManager(LedgerFormat::integrityLineSize, csvDirectory, backupDirectory))
{
    // A queued connection looks up the argument type by the name spelled in the signal, so the
    // qualified name is registered before anything can be emitted.
    qRegisterMetaType<AccounterWorker::RecordingStatus>("AccounterWorker::RecordingStatus");
    d = new Recorder(*signatureStrategy, filesManager->store(), serialNumber, separator, rawHeaders);
}

AccounterWorker::~AccounterWorker()
{
    // Reverse order of construction: the recorder was given the signer and the store, so it goes
    // before them.
    delete d;
    delete filesManager;
    delete signatureStrategy;
}

void AccounterWorker::initAccounter()
{
    d->initAccounter();
}

void AccounterWorker::createNewCSV()
{
    d->createNewCSV();
}

QString AccounterWorker::createTransactionLine(const QString& rawTransactionLine, int taxableAmount)
{
    return d->createTransactionLine(rawTransactionLine, taxableAmount);
}

QString AccounterWorker::createIntegrityLine(int totalTaxable, int transactionNumber)
{
    return d->createIntegrityLine(totalTaxable, transactionNumber);
}

QList<TransactionReport> AccounterWorker::recordBatch(const QList<TransactionRequest>& requests)
{
    QList<TransactionReport> reports = d->recordBatch(requests);
    // One signal per report, not per request: with 5 requests and 3 reports, three signals go out
    // and the last two requests remain with the caller.
    for (const TransactionReport& report : reports)
        Q_EMIT transactionRecorded(report.status);
    return reports;
}

QString AccounterWorker::startUpError() const
{
    return d->startUpError();
}

bool AccounterWorker::sealIfDue()
{
    return d->sealIfDue();
}

QString AccounterWorker::sealTag() const
{
    return d->sealTag();
}

void AccounterWorker::setSealListener(std::function<void(const QString& tag)> listener)
{
    d->setSealListener(std::move(listener));
}

const AccountingPrivate::StartUpState& AccounterWorker::startUpState() const
{
    return d->startUpState();
}

AccountingPrivate::Counters AccounterWorker::ledgerCounters() const
{
    return d->ledgerCounters();
}

// cppcheck-suppress passedByValue ; the slot's signature, as callers connect to it
void AccounterWorker::recordTransaction(QString rawTransactionLine, int taxableAmount)
{
    // The returned reports are dropped, so the outcome is told by the signal alone; one request
    // needs no second round, as a batch takes at least one.
    recordBatch({TransactionRequest{rawTransactionLine, taxableAmount}});
    d->sealIfDue();
}
