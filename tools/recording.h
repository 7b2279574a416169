// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "transactioninput.h"

#include <accounter.h>

#include <QList>
#include <QString>

#include <functional>

// The five things an Accounter is built from.
struct LedgerSetup
{
    QString ledgerDirectory;
    QString backupDirectory;
    QString serialNumber;
    char separator = '|';
    QString rawHeaders;
};

// How one request went, as the library reported it.
struct RequestOutcome
{
    int inputLine = 0; // the caller's numbering of its input
    Accounter::Status status = Accounter::WriteFailed;
    int transactionNumber = 0; // 0 when the request was given none
    int totalTaxable = 0;
};

struct RecordingResult
{
    QString startUpError;           // empty when the Accounter started ready
    QList<RequestOutcome> outcomes; // one per request, in input order
    QString ledgerFile;             // the newest ledger file afterwards
    int recorded() const;
};

// Yields the next transaction and its input line; false when there is none
// (or the caller wants to stop).
using TransactionSource = std::function<bool(TransactionInput& transaction, int& inputLine)>;

// Whether the library can write integrity lines for this serial number, and
// a reader take its lines apart: at most 15 ASCII characters, no ";".
bool serialNumberUsable(const QString& serialNumber, QString& reason);

// Records what next yields through one Accounter, each as soon as it is
// yielded, with a bounded number handed over and not yet finished, and
// returns once every request has finished, with the library's status for
// each.
void recordTransactions(const LedgerSetup& setup, const TransactionSource& next, RecordingResult& result);
void recordTransactions(const LedgerSetup& setup, const QList<TransactionInput>& transactions, RecordingResult& result);

QString statusName(Accounter::Status status);
